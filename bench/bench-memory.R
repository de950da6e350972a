# Peak memory and time of one linear fit on a random graph (average degree
# 10), p = 10: rnc(X, y, network = A, lambda = 1, penalty = 0.1), one fit per
# fresh process. The graph, X and y are made once per size and kept under
# /tmp (bench/graph_data.R's scale_graph(), seed 1).
#   Rscript bench/bench-memory.R make <n>          # writes /tmp/tw_mem_<n>.rds
#   R_LIBS=<lib> Rscript bench/bench-memory.R fit <n> <out.rds>
#   R_LIBS=<lib> Rscript bench/bench-memory.R fit-laplacian <n> <out.rds>
# Prints the peak resident memory (VmHWM, GB), the fit's seconds and the
# memory held before the fit, and saves the coefficients to <out.rds>.
args <- commandArgs(trailingOnly = TRUE)
n <- as.numeric(args[2])
data_file <- sprintf("/tmp/tw_mem_%g.rds", n)
vm <- function(what) {
  s <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep(what, s, value = TRUE))) / 2^20
}
if (args[1] == "make") {
  source("bench/graph_data.R")
  set.seed(1)
  A <- scale_graph(n)
  X <- matrix(rnorm(n * 10), n, 10)
  y <- drop(X %*% seq(0.1, 1, by = 0.1)) + rnorm(n)
  saveRDS(list(A = A, X = X, y = y), data_file, compress = FALSE)
} else {
  library(tarnwick)
  d <- readRDS(data_file)
  type <- "auto"
  if (args[1] == "fit-laplacian") {
    # The same network given as its Laplacian with every diagonal entry
    # stored (an isolated node's as an explicit zero); the adjacency dropped.
    L <- Matrix::Diagonal(x = Matrix::rowSums(d$A) + 1) - d$A
    L <- methods::as(L, "generalMatrix")
    dg <- L@i + 1L == rep(seq_len(n), diff(L@p))
    L@x[dg] <- L@x[dg] - 1
    d$A <- L
    type <- "laplacian"
    rm(L, dg)
    invisible(gc())
  }
  before <- vm("VmRSS")
  t <- system.time(fit <- rnc(d$X, d$y, network = d$A, lambda = 1,
                              penalty = 0.1, type = type))[["elapsed"]]
  cat(sprintf("RESULT n=%g peak_gb=%.3f seconds=%.2f held_before_gb=%.3f\n",
              n, vm("VmHWM"), t, before))
  saveRDS(list(beta = coef(fit), alpha = fit$intercepts), args[3])
}

# The log-determinant of the node system against one fit: node_logdet()
# (method "auto") and one Gaussian rnc() fit (p = 10, one observation per
# node) at the same lambda, on the random graph of the large-scale
# benchmarks (degree about 10 plus a ring; lambda = 1, where the solve and
# the log-determinant take conjugate gradients and the quadrature) and on a
# square lattice (lambda = 100, where both take the sparse factor), each in
# a fresh Rscript. OMP_NUM_THREADS is passed on as set.
#
#   Rscript bench/bench-logdet.R [sizes] [repetitions]   (default 1e5,1e6 1)
args <- commandArgs(TRUE)

if (length(args) >= 1 && args[1] == "--case") {
  what <- args[2]
  graph <- args[3]
  n <- as.numeric(args[4])
  suppressPackageStartupMessages({
    library(tarnwick)
    library(Matrix)
  })
  source("bench/graph_data.R")
  set.seed(1)
  A <- if (graph == "random") scale_graph(n, ring = TRUE) else {
    s <- round(sqrt(n))
    igraph::as_adjacency_matrix(igraph::make_lattice(c(s, s)), sparse = TRUE)
  }
  n <- nrow(A)
  p <- 10
  X <- matrix(rnorm(n * p), n)
  y <- drop(X %*% rnorm(p)) + rnorm(n)
  L <- graph_laplacian(A)
  lambda <- if (graph == "random") 1 else 100
  invisible(gc())
  t0 <- proc.time()[["elapsed"]]
  r <- switch(what,
    fit = rnc(X, y, A, lambda = lambda, penalty = 0.1),
    logdet = node_logdet(rep(1, n), L, lambda = lambda))
  seconds <- proc.time()[["elapsed"]] - t0
  saveRDS(list(seconds = seconds, n = n,
               method = if (what == "logdet") r$method else NA,
               se = if (what == "logdet") r$se else NA,
               load = strsplit(readLines("/proc/loadavg"), " ")[[1]][1]),
          args[5])
  quit(save = "no")
}

sizes <- if (length(args) >= 1) as.numeric(strsplit(args[1], ",")[[1]]) else c(1e5, 1e6)
reps <- if (length(args) >= 2) as.integer(args[2]) else 1L
threads <- Sys.getenv("OMP_NUM_THREADS", "unset")
cat(sprintf("cores: %d, OMP_NUM_THREADS=%s\n", parallel::detectCores(), threads))
rows <- list()
for (graph in c("random", "lattice")) for (n in sizes) for (what in c("fit", "logdet")) {
  for (r in seq_len(reps)) {
    out <- tempfile(fileext = ".rds")
    status <- system2("Rscript", c("bench/bench-logdet.R", "--case", what, graph, n, out))
    if (status != 0) stop("the case ", what, " ", graph, " ", n, " failed")
    res <- readRDS(out)
    rows[[length(rows) + 1]] <- data.frame(graph = graph, n = res$n, what = what,
                                           seconds = res$seconds, method = res$method,
                                           se = res$se, load = res$load)
  }
}
tab <- do.call(rbind, rows)
print(tab, row.names = FALSE)
agg <- aggregate(seconds ~ graph + n + what, tab, median)
w <- reshape(agg, idvar = c("graph", "n"), timevar = "what", direction = "wide")
w$ratio <- w$seconds.logdet / w$seconds.fit
cat("\nnode_logdet time over one fit:\n")
print(w, row.names = FALSE)

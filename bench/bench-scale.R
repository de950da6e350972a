# Growth with size: rnc() on random graphs of 10^5, 10^6 and 10^7 nodes
# (average degree 10, p = 10, lambda = 1, ridge 0.1), each in a fresh
# Rscript, with the time of the fit, its peak resident memory (inputs
# included) and the log-log slope of time against n.
#
#   Rscript bench/bench-scale.R [sizes...]       (default 1e5 1e6 1e7)
args <- commandArgs(TRUE)

if (length(args) >= 1 && args[1] == "--case") {
  suppressPackageStartupMessages({
    library(tarnwick)
    library(Matrix)
  })
  source("bench/graph_data.R")
  n <- as.numeric(args[2])
  p <- 10
  set.seed(1)
  t0 <- proc.time()[["elapsed"]]
  A <- scale_graph(n)
  X <- matrix(rnorm(n * p), n)
  y <- drop(X %*% rnorm(p)) + rnorm(n)
  invisible(gc())
  build <- proc.time()[["elapsed"]] - t0
  writeLines("5", "/proc/self/clear_refs")
  t0 <- proc.time()[["elapsed"]]
  fit <- rnc(X, y, A, lambda = 1, penalty = 0.1)
  seconds <- proc.time()[["elapsed"]] - t0
  hwm <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
  saveRDS(list(n = n, edges = length(A@x) / 2, build = build, seconds = seconds,
               peak_gb = as.numeric(gsub("[^0-9]", "", hwm)) / 2^20,
               load = strsplit(readLines("/proc/loadavg"), " ")[[1]][1]),
          args[3])
  quit(save = "no")
}

source("bench/common.R")
sizes <- if (length(args)) as.numeric(args) else c(1e5, 1e6, 1e7)
load_start <- readLines("/proc/loadavg")
rows <- do.call(rbind, lapply(sizes, function(n) {
  f <- tempfile(fileext = ".rds")
  status <- system2("Rscript", c("bench/bench-scale.R", "--case", format(n, scientific = FALSE), f))
  if (status != 0 || !file.exists(f)) {
    return(data.frame(n = n, edges = NA, build_s = NA, fit_s = NA, peak_gb = NA, load = NA))
  }
  r <- readRDS(f)
  data.frame(n = r$n, edges = r$edges, build_s = round(r$build, 1), fit_s = round(r$seconds, 2),
             peak_gb = round(r$peak_gb, 2), load = r$load)
}))
ok <- is.finite(rows$fit_s)
slope <- if (sum(ok) >= 2) coef(lm(log10(fit_s) ~ log10(n), rows[ok, ]))[[2]] else NA
bench_report("scale", rows, notes = c(
  "rnc(X, y, A, lambda = 1, penalty = 0.1): A the adjacency matrix (dgCMatrix) of a random graph with 5n edges drawn uniformly (self-loops and repeats dropped), X n x 10 standard normal, y linear in X plus noise.",
  "Each size in a fresh Rscript; build_s is drawing the graph and the data in R, fit_s the rnc() call alone (reading the network, the model frame, the checks, the solve and the fitted object); peak_gb is VmHWM reset just before the fit, so the inputs count; load is the 1-minute load average at the end of the fit (a shared machine).",
  sprintf("Log-log slope of fit time against n: %.3f.", slope),
  sprintf("Load average (1, 5, 15 min) before the run: %s; after it: %s.",
          paste(strsplit(load_start, " ")[[1]][1:3], collapse = ", "),
          paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = ", "))))

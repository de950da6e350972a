# The million-node fits through the interface: rnc(), rnc_path() with 100
# penalties and a binomial rnc(), on a random graph of 10^6 nodes (5 x 10^6
# edges drawn, plus a ring through all nodes so that none is isolated),
# p = 10, each in a fresh Rscript, with its peak resident memory. With
# TARNWICK_BENCH_REF_LIB set to a library holding another build, every case
# runs with both builds, alternating, for a side-by-side ratio.
#
#   Rscript bench/bench-million.R [n] [repetitions]     (default 1e6 2)
args <- commandArgs(TRUE)

if (length(args) >= 1 && args[1] == "--case") {
  what <- args[2]
  n <- as.numeric(args[3])
  lib <- args[5]
  suppressPackageStartupMessages({
    library(tarnwick, lib.loc = if (nzchar(lib)) lib)
    library(Matrix)
  })
  source("bench/graph_data.R")
  p <- 10
  set.seed(1)
  A <- scale_graph(n, ring = TRUE)
  X <- matrix(rnorm(n * p), n)
  y <- if (what == "binomial") rbinom(n, 1, plogis(X[, 1] - X[, 2]))
       else drop(X %*% rnorm(p)) + rnorm(n)
  invisible(gc())
  writeLines("5", "/proc/self/clear_refs")
  t0 <- proc.time()[["elapsed"]]
  fit <- switch(what,
    fit = rnc(X, y, A, lambda = 1, penalty = 0.1),
    path = rnc_path(X, y, A, lambda = 1, penalties = 10^seq(-2, 2, length.out = 100)),
    binomial = rnc(X, y, A, lambda = 1, penalty = 0.1, family = binomial()))
  seconds <- proc.time()[["elapsed"]] - t0
  hwm <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
  saveRDS(list(seconds = seconds, peak_gb = as.numeric(gsub("[^0-9]", "", hwm)) / 2^20,
               iter = if (what == "binomial") fit$iter else NA,
               beta = if (what == "path") fit$beta[, 50] else coef(fit)[seq_len(p)],
               load = strsplit(readLines("/proc/loadavg"), " ")[[1]][1]),
          args[4])
  quit(save = "no")
}

source("bench/common.R")
n <- if (length(args) >= 1) as.numeric(args[1]) else 1e6
reps <- if (length(args) >= 2) as.integer(args[2]) else 2
ref <- Sys.getenv("TARNWICK_BENCH_REF_LIB", "")
builds <- c(this = "", if (nzchar(ref)) c(reference = ref))
load_start <- readLines("/proc/loadavg")

run_case <- function(what, lib) {
  f <- tempfile(fileext = ".rds")
  status <- system2("Rscript", c("bench/bench-million.R", "--case", what,
                                 format(n, scientific = FALSE), f, shQuote(lib)))
  if (status != 0 || !file.exists(f)) return(NULL)
  readRDS(f)
}

rows <- list()
for (what in c("fit", "path", "binomial")) {
  got <- list()
  # the first run of a pair tends to be the slower (1.3-3.4 s against 1.6-2.2
  # for the path on 15 cores, whichever build), so the order alternates
  for (r in seq_len(reps)) {
    for (b in if (r %% 2 == 1) names(builds) else rev(names(builds)))
      got[[b]][[r]] <- run_case(what, builds[[b]])
  }
  secs <- lapply(got, function(g) vapply(g, function(x) if (is.null(x)) NA else x$seconds, 0))
  first <- got$this[[1]]
  rows[[what]] <- data.frame(
    case = what, n = n,
    seconds = paste(sprintf("%.2f", secs$this), collapse = ", "),
    reference_seconds = if (nzchar(ref)) paste(sprintf("%.2f", secs$reference), collapse = ", ") else NA,
    ratio = if (nzchar(ref)) round(median(secs$this) / median(secs$reference), 3) else NA,
    peak_gb = if (is.null(first)) NA else round(first$peak_gb, 2),
    irls_steps = if (is.null(first)) NA else first$iter,
    agreement = if (nzchar(ref) && !is.null(first) && !is.null(got$reference[[1]]))
      signif(max(abs(first$beta - got$reference[[1]]$beta)) / max(abs(first$beta)), 2) else NA)
}
bench_report("million", do.call(rbind, rows), notes = c(
  "A random graph of n nodes: 5n edges drawn uniformly plus a ring through all nodes (self-loops and repeats dropped), X n x 10 standard normal; fit: rnc(X, y, A, lambda = 1, penalty = 0.1) with y linear in X plus noise; path: rnc_path() of the same with 100 penalties log-spaced from 0.01 to 100; binomial: rnc(..., family = binomial()) with y drawn from plogis(x1 - x2).",
  "Each case in a fresh Rscript, the builds alternating (which goes first alternating too); seconds is the call alone (reading the network, the model frame, the checks, the solves and the fitted object), one figure per repetition; ratio the median of this build over the reference's; peak_gb is VmHWM reset just before the call (inputs included); agreement the largest difference of the coefficients between the builds, relative.",
  sprintf("Reference build: %s.", if (nzchar(ref)) ref else "none"),
  sprintf("Load average (1, 5, 15 min) before the run: %s; after it: %s (a shared machine).",
          paste(strsplit(load_start, " ")[[1]][1:3], collapse = ", "),
          paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = ", "))))

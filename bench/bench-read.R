# Where a Gaussian rnc() spends its time and memory before and inside the
# compiled solve: each stage of the R side (the model frame, the reading of
# the network, the checks of identification and of the penalty's scale, the
# core's call, the fit object) timed through trace(), with the peak resident
# memory (VmHWM, reset before the call) at its end, in a fresh Rscript per
# run. Two cases: a connected random geometric graph of 10^5 nodes given as
# its Laplacian (type = "laplacian"), timed in one process together with
# the lean Cholesky peer of bench-peers.R; and a random graph of 10^7 nodes
# (5n edges drawn, average degree 10) given as its adjacency matrix. The
# graphs are drawn once and kept with saveRDS() in TARNWICK_BENCH_CACHE
# (default: the session's temporary directory). With TARNWICK_BENCH_REF_LIB
# set to a library holding another build, the builds alternate.
#
#   Rscript bench/bench-read.R [cases] [repetitions]   (default "1e5,1e7" 2)
args <- commandArgs(TRUE)
cache <- Sys.getenv("TARNWICK_BENCH_CACHE", tempdir())

graph_file <- function(n) file.path(cache, sprintf("read-graph-%g.rds", n))

# Draws the graph of case n with its data, once.
make_graph <- function(n) {
  f <- graph_file(n)
  if (file.exists(f)) return(f)
  suppressMessages(library(Matrix))
  p <- 10
  if (n <= 1e6) {
    source("bench/common.R")
    set.seed(1)
    e <- family_edges("geometric", n, radius = sqrt(1.2 * log(n) / (pi * n)),
                      edges = 5 * n, block_degree = 8.5)
    net <- laplacian_of_edges(e, n)
  } else {
    source("bench/graph_data.R")
    set.seed(1)
    net <- scale_graph(n)
  }
  set.seed(2)
  X <- matrix(rnorm(n * p), n, p)
  y <- drop(X %*% rnorm(p)) + rnorm(n)
  saveRDS(list(network = net, X = X, y = y), f, compress = FALSE)
  f
}

if (length(args) >= 1 && args[1] == "--case") {
  n <- as.numeric(args[2])
  lib <- args[4]
  suppressPackageStartupMessages({
    library(Matrix)
    library(tarnwick, lib.loc = if (nzchar(lib)) lib)
  })
  ns <- asNamespace("tarnwick")
  d <- readRDS(graph_file(n))
  net <- d$network; X <- d$X; y <- d$y
  rm(d)
  type <- if (n <= 1e6) "laplacian" else "auto"
  status <- function() {
    s <- readLines("/proc/self/status")
    as.numeric(gsub("[^0-9]", "", grep("^VmHWM", s, value = TRUE))) / 2^20
  }
  fit_once <- function() rnc(X, y, network = net, lambda = 1, penalty = 0.1, type = type)
  peer_fit <- function() {
    ch <- Cholesky(forceSymmetric(Diagonal(nrow(net)) + net), perm = TRUE, super = NA)
    S <- as.matrix(solve(ch, cbind(y, X)))
    beta <- solve(crossprod(X) + diag(0.1, ncol(X)) - crossprod(X, S[, -1]),
                  crossprod(X, y) - crossprod(X, S[, 1]))
    drop(beta)
  }
  stages <- c("fit_data", "read_network_parts", "check_identified", "check_network_scale",
              "sparse_fit", "new_rnc")
  spent <- setNames(numeric(length(stages)), stages)
  peak <- setNames(rep(NA_real_, length(stages)), stages)
  began <- list()
  for (s in stages) {
    suppressMessages(trace(s, where = ns, print = FALSE,
      tracer = bquote(began[[.(s)]] <<- proc.time()[["elapsed"]]),
      exit = bquote({
        spent[[.(s)]] <<- spent[[.(s)]] + proc.time()[["elapsed"]] - began[[.(s)]]
        peak[[.(s)]] <<- status()
      })))
  }
  reps <- if (n <= 1e6) 9 else 1
  if (n <= 1e6) { fit_once(); peer_fit() }  # warm: both with their code loaded
  total <- peer <- numeric(reps)
  spent[] <- 0
  invisible(gc())
  writeLines("5", "/proc/self/clear_refs")
  for (r in seq_len(reps)) {
    total[r] <- system.time(fit <- fit_once())[["elapsed"]]
    if (n <= 1e6) peer[r] <- system.time(beta <- peer_fit())[["elapsed"]]
  }
  saveRDS(list(seconds = median(total), peer = if (n <= 1e6) median(peer) else NA,
               stages = spent / reps, peak = peak, peak_gb = status(),
               beta = unname(coef(fit)),
               load = strsplit(readLines("/proc/loadavg"), " ")[[1]][1]), args[3])
  quit(save = "no")
}

source("bench/common.R")
cases <- if (length(args) >= 1) as.numeric(strsplit(args[1], ",")[[1]]) else c(1e5, 1e7)
reps <- if (length(args) >= 2) as.integer(args[2]) else 2L
ref <- Sys.getenv("TARNWICK_BENCH_REF_LIB", "")
builds <- c(this = "", if (nzchar(ref)) c(reference = ref))
load_start <- readLines("/proc/loadavg")
for (n in cases) make_graph(n)
invisible(gc())  # the graphs drawn here are not held while the fits run

run_case <- function(n, lib) {
  f <- tempfile(fileext = ".rds")
  status <- system2("Rscript", c("bench/bench-read.R", "--case", format(n, scientific = FALSE),
                                 f, shQuote(lib)))
  if (status != 0 || !file.exists(f)) return(NULL)
  readRDS(f)
}

rows <- list()
for (n in cases) {
  got <- list()
  for (r in seq_len(reps)) {
    for (b in if (r %% 2 == 1) names(builds) else rev(names(builds)))
      got[[b]][[r]] <- run_case(n, builds[[b]])
  }
  for (b in names(got)) {
    runs <- Filter(Negate(is.null), got[[b]])
    if (!length(runs)) next
    med <- function(f) stats::median(vapply(runs, f, 0))
    st <- sapply(runs, function(x) x$stages)
    st <- if (is.matrix(st)) apply(st, 1, stats::median) else st
    rows[[length(rows) + 1]] <- data.frame(
      n = n, build = b, fit_s = round(med(function(x) x$seconds), 3),
      peer_s = round(med(function(x) x$peer), 3),
      ratio = round(med(function(x) x$seconds) / med(function(x) x$peer), 3),
      frame_s = round(st[["fit_data"]] - st[["read_network_parts"]], 3),
      read_s = round(st[["read_network_parts"]], 3),
      identify_s = round(st[["check_identified"]], 3),
      scale_s = round(st[["check_network_scale"]], 3),
      core_s = round(st[["sparse_fit"]], 3),
      object_s = round(st[["new_rnc"]], 3),
      peak_before_core_gb = round(runs[[1]]$peak[["check_identified"]], 2),
      peak_gb = round(med(function(x) x$peak_gb), 2),
      agreement = if (b != "this" && !is.null(got$this[[1]]))
        signif(max(abs(runs[[1]]$beta - got$this[[1]]$beta)) / max(abs(got$this[[1]]$beta)), 2)
        else NA)
    print(rows[[length(rows)]])
  }
}
bench_report("read", do.call(rbind, rows), notes = c(
  "rnc(X, y, network, lambda = 1, penalty = 0.1), p = 10: at 10^5 a connected random geometric graph (radius sqrt(1.2 log n / (pi n))) given as its Laplacian with type = \"laplacian\", fitted 9 times in one process beside the lean peer (Matrix::Cholesky of I + L, one solve for [y, X], the p x p system; medians); at 10^7 a random graph of 5n edges drawn (average degree 10) given as its adjacency matrix, one fit per process.",
  "Stage seconds from trace() on the internal functions: frame (the model frame and its checks, fit_data less the reading), read (read_network_parts: the network read and checked), identify (check_identified), scale (check_network_scale), core (sparse_fit: the compiled fit), object (new_rnc). peak_before_core_gb is VmHWM at the end of the identification checks, peak_gb at the end of the call; both reset just before it, inputs included.",
  sprintf("Builds: this one%s; each run in a fresh Rscript, alternating.",
          if (nzchar(ref)) sprintf(" and the reference in %s", ref) else ""),
  sprintf("Load average (1, 5, 15 min) before the run: %s; after it: %s (a shared machine).",
          paste(strsplit(load_start, " ")[[1]][1:3], collapse = ", "),
          paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = ", "))))

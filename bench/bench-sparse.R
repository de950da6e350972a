# Sparse solves: the routines at n = 4000 against a build whose every system
# takes the dense LAPACK solve; the sparse-input fits against a plain-R fit
# with the Matrix package's sparse Cholesky across graph families, sizes and
# lambdas; and the million-node targets. Every case runs in a fresh Rscript
# (address space capped, time-limited) that reports its time and the peak
# resident memory of the fit.
args <- commandArgs(TRUE)
suppressPackageStartupMessages({
  library(tarnwick)
  library(Matrix)
})
# The sparse-input routines are registered but not exported.
for (f in c("rnc_fit_sparse", "rnc_solver_path_sparse",
            "rnc_logistic_solver_sparse", "rnc_sparse_solve")) {
  assign(f, getFromNamespace(f, "tarnwick"))
}
# The graph families (family_laplacian) and the results table.
source("bench/common.R")

`%||%` <- function(a, b) if (is.null(a)) b else a

peak_reset <- function() writeLines("5", "/proc/self/clear_refs")
peak_mb <- function() {
  s <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", s)) / 1024
}

# Plain-R fit with Matrix's sparse Cholesky: one factorisation of
# W + lambda L, then the p x p system for beta.
peer_fit <- function(X, Y, L, Q, w, lambda) {
  ch <- Cholesky(forceSymmetric(Diagonal(x = w) + lambda * L), perm = TRUE)
  S <- as.matrix(solve(ch, cbind(w * Y, w * X)))
  SY <- S[, 1, drop = FALSE]
  SX <- S[, -1, drop = FALSE]
  G <- crossprod(X, w * X) + Q - crossprod(w * X, SX)
  R <- crossprod(X, w * Y) - crossprod(w * X, SY)
  beta <- solve(G, R)
  list(alpha = SY - SX %*% beta, beta = beta)
}

# The method the routines' solve chooses for diag(w) + lambda L against B
# (called outside the timing); `strict`: as the sparse-input fits solve it.
chosen_method <- function(L, w, lambda, B, strict = FALSE) {
  A <- as(as(Diagonal(x = w) + lambda * L, "CsparseMatrix"), "generalMatrix")
  tryCatch(rnc_sparse_solve(A, B, strict = strict)$method,
           error = function(e) NA_character_)
}

# The Gaussian fit of the R interface's entry (one exact solve) with node
# ids (one node per observation: seq_len(n)) and weights w.
gaussian_fit <- function(X, Y, L, Q, w, lambda, ids) {
  rnc_fit_sparse(X, Y, L, Q, lambda, "gaussian", "identity", matrix(0, 0, 0), 1L, 0,
                 FALSE, numeric(), w, ids)
}

timed <- function(f) {
  gc()
  peak_reset()
  t <- system.time(out <- f())[["elapsed"]]
  list(out = out, seconds = t, peak_mb = peak_mb())
}

# ---- One case, in its own process ------------------------------------------
run_case <- function(kind, family, n, lambda, file) {
  p <- 10
  L <- family_laplacian(family, n)
  n <- nrow(L)
  set.seed(2)
  X <- matrix(rnorm(n * p), n, p)
  Y <- X %*% rnorm(p) + rnorm(n)
  Q <- diag(0.1, p)
  gam <- lapply(exp(seq(log(1e-2), log(1e3), length.out = 100)), rep, p)
  res <- switch(kind,
    ours = timed(function() gaussian_fit(X, Y, L, Q, rep(1, n), lambda, seq_len(n))),
    peer = timed(function() peer_fit(X, Y, L, Q, rep(1, n), lambda)),
    path = timed(function() rnc_solver_path_sparse(X, Y, L, lambda, gam)),
    logistic = {
      Yb <- matrix(rbinom(n, 1, plogis(X[, 1] - X[, 2])), n)
      th <- matrix(0, n + p)
      timed(function() rnc_logistic_solver_sparse(X, Yb, L, Q, lambda, th,
                                                  50L, 1e-6, FALSE))
    },
    nodeids = {
      m <- n
      nobs <- 10 * m
      set.seed(3)
      ids <- sample.int(m, nobs, TRUE)
      Xo <- matrix(rnorm(nobs * p), nobs, p)
      Yo <- Xo %*% rnorm(p) + rnorm(m)[ids] + rnorm(nobs)
      timed(function() gaussian_fit(Xo, Yo, L, Q, rep(1, nobs), lambda, ids))
    })
  res$beta <- res$out$beta[, 1]
  res$out <- NULL
  if (kind == "ours") {
    # After the timing, the method the fit's solve chooses.
    res$method <- chosen_method(L, rep(1, n), lambda, cbind(Y, X), strict = TRUE)
  }
  saveRDS(res, file)
}

# ---- The routines at n = 4000, in the current build or the dense one ------
run_eleven <- function(file) {
  n <- 4000
  p <- 10
  Ls <- family_laplacian("random", n)
  L <- as.matrix(Ls)
  set.seed(4)
  X <- matrix(rnorm(n * p), n, p)
  Y <- X %*% rnorm(p) + rnorm(n)
  Yb <- matrix(rbinom(n, 1, plogis(X[, 1])), n)
  Q <- diag(0.1, p)
  I <- diag(n)
  gam <- lapply(exp(seq(log(1e-2), log(1e3), length.out = 20)), rep, p)
  tr <- 1:3600
  nw <- 3601:4000
  # The blocks for prediction, cut before the timing.
  Xt <- X[tr, ]
  Yt <- Y[tr, , drop = FALSE]
  Ltt <- L[tr, tr]
  Xn <- X[nw, ]
  Yn <- Y[nw, , drop = FALSE]
  Lnn <- L[nw, nw]
  Lnt <- L[nw, tr]
  calls <- list(
    rnc_solver = function() rnc_solver(X, Y, L, Q, I, 1),
    rnc_solver_naive = function() rnc_solver_naive(X, Y, L, Q, I, 1),
    rnc_nodeids_solver = function() rnc_nodeids_solver(X, Y, L, Q, I, I, 1),
    rnc_nodeids_solver_naive = function()
      rnc_nodeids_solver_naive(X, Y, L, Q, I, I, 1),
    rnc_logistic_solver = function()
      rnc_logistic_solver(X, Yb, L, Q, 1, matrix(0, n + p), 25L, 1e-8, FALSE),
    rnc_solver_path = function() rnc_solver_path(X, Y, L, 1, gam),
    rnc_nodeids_solver_path = function()
      rnc_nodeids_solver_path(X, Y, L, 1, gam, I),
    rnc_solver_path_predict = function()
      rnc_solver_path_predict(Xt, Yt, Ltt, Xn, Yn, Lnn, Lnt, 1, gam, TRUE))
  # One warm-up call, then the median of five.
  out <- lapply(calls, function(f) {
    r <- f()
    t <- median(vapply(1:5, function(i) system.time(f())[["elapsed"]], 0))
    list(seconds = t, result = r)
  })
  attr(out, "method") <- chosen_method(Ls, rep(1, n), 1, cbind(Y, X))
  saveRDS(out, file)
}

if (length(args) && args[1] == "--case") {
  run_case(args[2], args[3], as.numeric(args[4]), as.numeric(args[5]), args[6])
  quit(save = "no")
}
if (length(args) && args[1] == "--eleven") {
  run_eleven(args[2])
  quit(save = "no")
}

# ---- Driver ----------------------------------------------------------------
load_start <- readLines("/proc/loadavg")
tmp <- tempfile("bench-sparse-")
dir.create(tmp)

# Runs Rscript on this file with `extra` arguments, memory capped at
# `mem_gb` and time at `limit` seconds; R_LIBS as given. Returns the RDS
# the case wrote, or NULL when it failed.
spawn <- function(extra, mem_gb = 6, limit = 300, libs = Sys.getenv("R_LIBS")) {
  f <- tempfile(tmpdir = tmp, fileext = ".rds")
  cmd <- sprintf("ulimit -v %d; R_LIBS=%s timeout %d Rscript bench/bench-sparse.R %s %s",
                 as.integer(mem_gb * 2^20), shQuote(libs), limit,
                 paste(extra, collapse = " "), f)
  status <- system2("bash", c("-c", shQuote(cmd)), stdout = FALSE, stderr = FALSE)
  if (status != 0 || !file.exists(f)) return(NULL)
  readRDS(f)
}

rel <- function(a, b) max(abs(a - b)) / max(abs(b))

# First: the routines on a random graph at n = 4000, W = I, both builds.
dense_lib <- file.path(tmp, "dense-lib")
src <- file.path(tmp, "src-copy")
dir.create(dense_lib)
dir.create(src)
for (f in c("DESCRIPTION", "NAMESPACE", "R", "src", "data")) {
  if (file.exists(f)) file.copy(f, src, recursive = TRUE)
}
unlink(Sys.glob(file.path(src, "src", "*.[os]*")))
system2("R", c("CMD", "INSTALL", "--no-docs", "--no-test-load",
               paste0("--library=", dense_lib), file.path(src)),
        env = "PKG_CPPFLAGS=-DTARNWICK_DENSE_SOLVES", stdout = FALSE,
        stderr = FALSE)
fast <- spawn("--eleven", limit = 600)
dense <- spawn("--eleven", limit = 900,
               libs = paste(dense_lib, Sys.getenv("R_LIBS"), sep = ":"))
rows1 <- do.call(rbind, lapply(names(fast), function(nm) {
  a <- fast[[nm]]$result
  b <- dense[[nm]]$result
  data.frame(part = "n = 4000", case = nm,
             method = paste("fast path:", attr(fast, "method")),
             seconds = fast[[nm]]$seconds, peer_seconds = dense[[nm]]$seconds,
             speedup = dense[[nm]]$seconds / fast[[nm]]$seconds,
             peak_mb = NA_real_,
             max_rel_diff = max(mapply(rel, a, b)))
}))

# Second: sparse-input linear fit against the Matrix peer.
grid <- rbind(
  expand.grid(family = c("lattice", "random"), n = c(1e4, 1e5),
              lambda = c(1, 100), stringsAsFactors = FALSE),
  expand.grid(family = c("geometric", "block"), n = c(1e4, 1e5), lambda = 1,
              stringsAsFactors = FALSE),
  data.frame(family = "lattice", n = 1e6, lambda = 1))
rows2 <- do.call(rbind, lapply(seq_len(nrow(grid)), function(i) {
  g <- grid[i, ]
  a <- spawn(c("--case", "ours", g$family, g$n, g$lambda))
  b <- spawn(c("--case", "peer", g$family, g$n, g$lambda), limit = 120)
  data.frame(part = "vs Matrix peer",
             case = sprintf("%s n=%g lambda=%g", g$family, g$n, g$lambda),
             method = paste("rnc_fit_sparse:", a$method %||% NA),
             seconds = a$seconds %||% NA, peer_seconds = b$seconds %||% NA,
             speedup = (b$seconds %||% NA) / (a$seconds %||% NA),
             peak_mb = a$peak_mb %||% NA,
             max_rel_diff = if (is.null(a) || is.null(b)) NA else rel(a$beta, b$beta))
}))

# Third: the million-node targets on a random graph (5e6 edges), lambda = 1.
targets <- list(c("ours", 10), c("path", 12), c("logistic", 60), c("nodeids", 5))
rows3 <- do.call(rbind, lapply(targets, function(tg) {
  n <- if (tg[1] == "nodeids") 1e5 else 1e6
  a <- spawn(c("--case", tg[1], "random", n, 1), limit = 600)
  data.frame(part = "million-node targets",
             case = sprintf("%s, random n=%g (target %s s, 2 GB)", tg[1], n, tg[2]),
             method = paste("sparse input:", a$method %||% "-"),
             seconds = a$seconds %||% NA,
             peer_seconds = NA, speedup = NA, peak_mb = a$peak_mb %||% NA,
             max_rel_diff = NA)
}))

bench_report("sparse", rbind(rows1, rows2, rows3), notes = c(
  "n = 4000: the routines on a random graph (average degree 10), W = I, p = 10, lambda = 1, median of five calls after a warm-up call; peer_seconds is a build in which every system takes the dense LAPACK solve (-DTARNWICK_DENSE_SOLVES); max_rel_diff over the result elements.",
  "vs Matrix peer: rnc_fit_sparse (Gaussian, one node per observation) against a plain-R fit with Matrix's Cholesky (CHOLMOD, fill-reducing ordering) on the same graph, p = 10; NA peer: the peer failed within 6 GB or 120 s. max_rel_diff compares beta.",
  "Each case in a fresh Rscript; peak_mb is VmHWM reset just before the fit (inputs included). One run per case on a shared machine.",
  sprintf("Load average (1, 5, 15 min) before the run: %s; after it: %s.",
          paste(strsplit(load_start, " ")[[1]][1:3], collapse = ", "),
          paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = ", "))))

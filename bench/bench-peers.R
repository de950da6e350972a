# The Gaussian and the logistic fit through rnc() against a careful plain-R
# fit with Matrix's sparse Cholesky, on graphs as users have them: a square
# lattice, a random geometric graph with a connecting radius, the Boston
# census tracts, a ten-block stochastic block model and a random graph (no
# ring added to any). Every timing runs in a fresh process (peak memory per
# fit); the package and the peer alternate. Usage, from the project root:
#   R_LIBS=.lib Rscript bench/bench-peers.R [sizes] [reps]
# e.g. "1e5,1e6" 3. Env PEER_LIMIT caps one peer fit in seconds (600);
# PEER_FAMILIES (comma-separated) narrows the families, and without
# "boston" among them the Boston tracts are left out; PEER_MODELS picks
# "gaussian" and/or "logistic" (gaussian); PEER_BASE_LIB, a library holding
# another build of the package, adds that build's fits ("base"), alternating
# with the other two.
suppressMessages(library(Matrix))
source("bench/common.R")

# Unweighted Laplacian (dgCMatrix) of a family on about n nodes, with no
# ring added: the geometric graph has about 1.2 log(n) neighbours (connected
# with high probability), the random graph 5 n edges, the block model an
# average degree of about 10.
peer_graph <- function(family, n, seed = 1) {
  set.seed(seed)
  if (family == "boston") {
    utils::data(boston, package = "spData", envir = environment())
    nb <- get("boston.soi")
    e <- cbind(rep(seq_along(nb), lengths(nb)), unlist(nb))
    n <- length(nb)
  } else {
    e <- family_edges(family, n, radius = sqrt(1.2 * log(n) / (pi * n)),
                      edges = 5 * n, block_degree = 8.5)
    if (family == "lattice") n <- round(sqrt(n))^2
  }
  laplacian_of_edges(e, n)
}

# The careful user's fit of the same model: one factorisation of
# I + lambda L with the fill-reducing ordering (CHOLMOD choosing between a
# simplicial and a supernodal factor), one solve for [Y, X], then the
# p x p system for beta.
peer_fit <- function(X, Y, L, lambda, penalty) {
  ch <- Cholesky(forceSymmetric(Diagonal(nrow(L)) + lambda * L), perm = TRUE,
                 super = NA)
  S <- as.matrix(solve(ch, cbind(Y, X)))
  SY <- S[, 1]
  SX <- S[, -1, drop = FALSE]
  beta <- solve(crossprod(X) + diag(penalty, ncol(X)) - crossprod(X, SX),
                crossprod(X, Y) - crossprod(X, SY))
  list(alpha = SY - drop(SX %*% beta), beta = drop(beta))
}

# The careful user's logistic fit: penalised IRLS on eta = alpha + X beta,
# the fill-reducing Cholesky factor of W + lambda L analysed once and
# refactorised numerically (update()) at every step, one solve for
# W [z, X] per step, then the p x p system for beta; stops when theta
# changes by less than tol relative, as the package's loop does.
peer_logistic_fit <- function(X, y, L, lambda, penalty, tol = 1e-8, max_iter = 100) {
  n <- nrow(L)
  p <- ncol(X)
  Ls <- forceSymmetric(lambda * L)
  alpha <- numeric(n)
  beta <- numeric(p)
  ch <- NULL
  for (it in seq_len(max_iter)) {
    eta <- alpha + drop(X %*% beta)
    mu <- plogis(eta)
    w <- mu * (1 - mu)
    z <- eta + (y - mu) / w
    K <- Ls + Diagonal(x = w)
    ch <- if (is.null(ch)) Cholesky(K, perm = TRUE, super = NA) else update(ch, K)
    WX <- w * X
    S <- as.matrix(solve(ch, cbind(w * z, WX)))
    G <- crossprod(X, WX) + diag(penalty, p) - crossprod(WX, S[, -1])
    b <- drop(solve(G, crossprod(WX, z) - crossprod(WX, S[, 1])))
    a <- S[, 1] - drop(S[, -1] %*% b)
    change <- sqrt(sum((a - alpha)^2) + sum((b - beta)^2)) /
      (sqrt(sum(alpha^2) + sum(beta^2)) + 1e-8)
    alpha <- a
    beta <- b
    if (change < tol) break
  }
  list(alpha = alpha, beta = beta, iter = it)
}

# One timed fit in this process; saves seconds, peak memory and the answer.
run_one <- function(family, n, who, file, model = "gaussian") {
  p <- 10
  L <- peer_graph(family, n)
  n <- nrow(L)
  set.seed(2)
  X <- matrix(rnorm(n * p), n, p)
  Y <- if (model == "logistic") {
    rbinom(n, 1, plogis(smooth_over(L) + drop(X %*% rnorm(p, sd = 0.3))))
  } else drop(X %*% rnorm(p)) + rnorm(n)
  # both fits start with their packages loaded
  loadNamespace("tarnwick")
  gc()
  writeLines("5", "/proc/self/clear_refs")
  t <- system.time(fit <- if (who == "peer") {
    if (model == "logistic") peer_logistic_fit(X, Y, L, 1, 0.1) else peer_fit(X, Y, L, 1, 0.1)
  } else {
    f <- tarnwick::rnc(X, Y, L, lambda = 1, penalty = 0.1,
                       family = if (model == "logistic") "binomial" else "gaussian")
    list(alpha = unname(f$intercepts), beta = unname(f$coefficients))
  })[["elapsed"]]
  method <- if (who != "peer") {
    A <- as(as(Diagonal(n) + L, "CsparseMatrix"), "generalMatrix")
    out <- tarnwick:::rnc_sparse_solve(A, cbind(Y, X), strict = TRUE)
    sprintf("%s%s", out$method, if (isTRUE(out$supernodal)) " (supernodal)" else "")
  } else NA_character_
  saveRDS(list(seconds = t, peak_mb = peak_resident_mb(), fit = fit, n = n,
               edges = (length(L@x) - n) / 2, method = method), file)
}

args <- commandArgs(TRUE)
if (length(args) >= 4 && args[1] == "--one") {
  run_one(args[2], as.numeric(args[3]), args[4], args[5],
          if (length(args) >= 6) args[6] else "gaussian")
  quit(save = "no")
}

sizes <- if (length(args) >= 1) as.numeric(strsplit(args[1], ",")[[1]]) else c(1e5, 1e6)
reps <- if (length(args) >= 2) as.integer(args[2]) else 3L
limit <- as.numeric(Sys.getenv("PEER_LIMIT", "600"))
families <- env_list("PEER_FAMILIES", c("boston", "lattice", "geometric", "block", "random"))
models <- env_list("PEER_MODELS", "gaussian")
base_lib <- Sys.getenv("PEER_BASE_LIB", "")
builds <- c("package", if (nzchar(base_lib)) "base", "peer")

spawn <- function(family, n, who, model) {
  f <- tempfile(fileext = ".rds")
  status <- system2("timeout", c(limit, file.path(R.home("bin"), "Rscript"),
                                 "bench/bench-peers.R", "--one", family, n, who, f, model),
                    env = if (who == "base") paste0("R_LIBS=", base_lib) else character())
  if (status != 0 || !file.exists(f)) return(list(failed = TRUE))
  readRDS(f)
}

rel <- function(a, b) max(abs(a - b)) / max(abs(b))
sized <- setdiff(families, "boston")
cases <- c(if ("boston" %in% families) list(list(family = "boston", n = 506)),
           unlist(lapply(sizes, function(n) lapply(sized, function(f) list(family = f, n = n))),
                  recursive = FALSE))
cases <- unlist(lapply(models, function(m) lapply(cases, function(cs) c(cs, model = m))),
                recursive = FALSE)
rows <- list()
for (cs in cases) {
  runs <- setNames(rep(list(list()), length(builds)), builds)
  for (r in seq_len(if (cs$n >= 1e6) max(1L, reps - 1L) else reps)) {
    # every round starts with another of the fits
    for (who in builds[(seq_along(builds) + r - 2) %% length(builds) + 1]) {
      # a peer that ran out of time once is not run again
      if (who == "peer" && length(runs$peer) && isTRUE(runs$peer[[1]]$failed)) next
      runs[[who]][[r]] <- spawn(cs$family, cs$n, who, cs$model)
    }
  }
  med <- function(rs, what) {
    v <- vapply(rs, function(x) if (isTRUE(x$failed) || is.null(x)) NA_real_ else x[[what]], 0)
    stats::median(v)
  }
  ours <- runs$package[[1]]
  peer <- runs$peer[[1]]
  t_ours <- med(runs$package, "seconds")
  t_peer <- med(runs$peer, "seconds")
  agree <- if (!isTRUE(ours$failed) && !isTRUE(peer$failed)) {
    max(rel(ours$fit$alpha, peer$fit$alpha), rel(ours$fit$beta, peer$fit$beta))
  } else NA_real_
  rows[[length(rows) + 1]] <- data.frame(
    model = cs$model, family = cs$family, n = ours$n, edges = ours$edges,
    method = ours$method, package_s = t_ours,
    base_s = if ("base" %in% builds) med(runs$base, "seconds") else NA_real_,
    peer_s = if (is.na(t_peer)) NA_real_ else t_peer,
    ratio = t_ours / t_peer,
    package_mb = med(runs$package, "peak_mb"), peer_mb = med(runs$peer, "peak_mb"),
    agreement = agree,
    runs = paste(vapply(runs$package, function(x) format(x$seconds), ""), collapse = " "))
  print(rows[[length(rows)]])
}
bench_report("peers", do.call(rbind, rows), notes = c(
  "rnc(X, y, L, lambda = 1, penalty = 0.1), p = 10, against the same fit in plain R:",
  "Cholesky(I + lambda L, perm = TRUE, super = NA) from Matrix (its fill-reducing",
  "ordering; CHOLMOD chooses a simplicial or supernodal factor), one solve for [Y, X],",
  "then the p x p system; for the logistic fit, that factor of W + lambda L analysed",
  "once and refactorised with update() at every IRLS step. Each fit in its own process,",
  "package, base build and peer alternating;",
  "seconds are medians (one run at 10^6 when reps <= 2), the whole fit including the",
  "R-side checks. Geometric: radius sqrt(1.2 log n / (pi n)); block: ten blocks,",
  "average degree about 10; random: 5 n edges; no ring added to any family.",
  "agreement: largest relative difference of alpha and beta between the two fits.",
  sprintf("peer_s NA: the peer failed (a CHOLMOD error) or took more than %g s.", limit)))

# Machinery for the reliability tests: calls run in child R processes (a
# crash or hang fails a test, not the run), the table of routines with their
# arguments and result shapes, and the table of malformed inputs.

# Library that holds the tarnwick under test; children load it from there.
tarnwick_lib <- function() dirname(find.package("tarnwick"))

under_sanitizer <- function() nzchar(Sys.getenv("TARNWICK_SANITIZE"))

# Under the sanitizers (and valgrind, which sets the same flag) everything
# runs several times slower.
child_timeout <- function(seconds) seconds * if (under_sanitizer()) 5 else 1

SANITIZER_REPORT <- paste0("runtime error: |ERROR: (AddressSanitizer|LeakSanitizer)|",
                           "SUMMARY: (AddressSanitizer|UndefinedBehaviorSanitizer|LeakSanitizer)")

# Runs fun(...) with args in a fresh R process. Returns list(value, error,
# sanitizer, last): the function's value, or the error that ended the child
# (crash, timeout, non-zero exit), the sanitizer report lines of its error
# stream (passed on to this process's error stream so that the sanitize
# command sees them), and the last line of the progress file, if any.
run_child <- function(fun, args = list(), timeout = 60, progress = NULL) {
  err_file <- tempfile("child-stderr-")
  on.exit(unlink(err_file), add = TRUE)
  out <- tryCatch(
    list(value = callr::r(fun, args = args, libpath = .libPaths(),
                          stderr = err_file, timeout = child_timeout(timeout)),
         error = NULL),
    error = function(e) list(value = NULL, error = e))
  err <- if (file.exists(err_file)) readLines(err_file, warn = FALSE) else character()
  out$sanitizer <- grep(SANITIZER_REPORT, err, value = TRUE)
  if (length(out$sanitizer)) cat(err, sep = "\n", file = stderr())
  out$last <- if (!is.null(progress) && file.exists(progress)) {
    readLines(progress, warn = FALSE)
  } else character()
  out
}

# Fails the test unless the child finished cleanly; names the last call it
# started.
expect_child_ok <- function(res, what) {
  msg <- if (!is.null(res$error)) {
    sprintf("%s: the child R process failed (%s)%s", what,
            conditionMessage(res$error),
            if (length(res$last)) paste0("; last call started: ", res$last[1]) else "")
  } else if (length(res$sanitizer)) {
    sprintf("%s: sanitizer report in the child: %s", what, res$sanitizer[1])
  } else ""
  expect(!nzchar(msg), msg)
  invisible(res$value)
}

# ---- fixtures --------------------------------------------------------------
# Sizes keep every matrix and vector argument above R's small-vector pools
# (128 bytes), where sanitizers see every read past its end, while each call
# stays in the milliseconds.

sweep_path_graph <- function(n) {
  L <- matrix(0, n, n)
  if (n > 1) {
    i <- seq_len(n - 1)
    L[cbind(i, i + 1)] <- -1
    L[cbind(i + 1, i)] <- -1
  }
  diag(L) <- -rowSums(L)
  L
}

sweep_ls_args <- function(n = 60, p = 20, seed = 1, k = 1) {
  set.seed(seed)
  X <- matrix(rnorm(n * p), n, p)
  list(X = X, Y = X %*% matrix(rnorm(p * k), p, k) + rnorm(n * k),
       L = sweep_path_graph(n),
       Q = diag(0.5, p), W = diag(runif(n, 0.5, 2), n), lambda = 0.8)
}

# n observations on m nodes (node j holds observations j, j + m, ...).
sweep_nodeids_args <- function(n = 60, m = 25, p = 20, seed = 2, k = 1) {
  a <- sweep_ls_args(n, p, seed, k)
  Z <- matrix(0, n, m)
  Z[cbind(seq_len(n), (seq_len(n) - 1) %% m + 1)] <- 1
  list(X = a$X, Y = a$Y, L = sweep_path_graph(m), Q = a$Q, W = a$W, Z = Z,
       lambda = 0.8)
}

sweep_logistic_args <- function(n = 60, p = 20, seed = 3) {
  set.seed(seed)
  X <- matrix(rnorm(n * p), n, p)
  eta <- X %*% rep(c(1, -1), length.out = p)
  Y <- matrix(as.numeric(runif(n) < plogis(eta)), n, 1)
  list(X = X, Y = Y, L = sweep_path_graph(n), Q = diag(1, p), lambda = 1,
       theta_init = matrix(0, n + p, 1), max_iter = 25L, tol = 1e-8,
       verbose = FALSE)
}

sweep_gammas <- function(K, p, seed = 4) {
  set.seed(seed)
  lapply(seq_len(K), function(s) runif(p, 0.1, 3))
}

sweep_path_args <- function(n = 60, p = 20, K = 3) {
  a <- sweep_ls_args(n, p, seed = 5)
  list(X = a$X, Y = a$Y, L = a$L, lambda = 0.8, gammas = sweep_gammas(K, p))
}

sweep_nodeids_path_args <- function(n = 60, m = 25, p = 20, K = 3) {
  a <- sweep_nodeids_args(n, m, p, seed = 6)
  list(X = a$X, Y = a$Y, L = a$L, lambda = 0.8,
       gammas = sweep_gammas(K, p), Z = a$Z)
}

# Training observations 1..n and new ones n+1..n+n_new on one path graph.
sweep_predict_args <- function(n = 60, p = 20, n_new = 30, K = 3) {
  a <- sweep_ls_args(n + n_new, p, seed = 7)
  tr <- seq_len(n)
  nw <- n + seq_len(n_new)
  list(X = a$X[tr, , drop = FALSE], Y = a$Y[tr, , drop = FALSE],
       L = a$L[tr, tr, drop = FALSE], Xnew = a$X[nw, , drop = FALSE],
       Ynew = a$Y[nw, , drop = FALSE], L22 = a$L[nw, nw, drop = FALSE],
       L21 = a$L[nw, tr, drop = FALSE], lambda = 0.8,
       gammas = sweep_gammas(K, p), return_fit = TRUE)
}

# A complete binary tree of the given depth: split nodes 0 .. 2^depth - 2,
# node i with children 2i + 1 and 2i + 2; the leaves are the rest.
sweep_tree <- function(depth) {
  s <- seq_len(2^depth - 1) - 1L
  leaves <- 2^depth - 1 + seq_len(2^depth) - 1L
  parent_path <- function(id) {
    path <- integer()
    while (id != 0L) {
      id <- (id - 1L) %/% 2L
      path <- c(path, id)
    }
    path
  }
  paths <- lapply(as.integer(leaves), parent_path)
  names(paths) <- as.character(leaves)
  list(split = as.integer(s), left = as.integer(2L * s + 1L),
       right = as.integer(2L * s + 2L), leaves = as.integer(leaves),
       paths = paths)
}

sweep_tree_paths_args <- function(depth = 8) {
  t <- sweep_tree(depth)
  list(leaf_ids = t$leaves, left_child_ids = t$left,
       right_child_ids = t$right, split_node_ids = t$split)
}

# Node tables at the limits: a single node, no start ids, a chain of 3000
# split nodes (paths of thousands of ids), a cycle of parents, and a split
# column shorter than the child columns.
tree_paths_edges <- function() {
  K <- 3000L
  list(
    "single node" = list(leaf_ids = 0L, left_child_ids = integer(),
                         right_child_ids = integer(), split_node_ids = integer()),
    "no leaf ids" = replace(sweep_tree_paths_args(), "leaf_ids", list(integer())),
    "chain of 3000" = list(leaf_ids = c(K, 2L * K, K + 1L), left_child_ids = seq_len(K),
                           right_child_ids = K + seq_len(K),
                           split_node_ids = seq_len(K) - 1L),
    "cycle" = list(leaf_ids = 3L, left_child_ids = c(1L, 2L),
                   right_child_ids = c(3L, 4L), split_node_ids = c(2L, 1L)),
    "short split column" = list(leaf_ids = 4L, left_child_ids = c(1L, 2L),
                                right_child_ids = c(3L, 4L), split_node_ids = 0L))
}

sweep_psi_args <- function(depth = 5, N = 300, p = 6, seed = 8) {
  set.seed(seed)
  t <- sweep_tree(depth)
  M <- length(t$split)
  X <- matrix(round(rnorm(N * p), 2), N, p)
  X[, 2] <- sample(0:4, N, TRUE)
  list(X = X, sample_leaf_ids = sample(t$leaves, N, TRUE),
       leaf_paths = t$paths, split_node_ids = t$split,
       split_vars = sample(0:(p - 1), M, TRUE), split_values = round(rnorm(M), 2))
}

sweep_psi_chr_args <- function(depth = 5, N = 300, p = 6) {
  a <- sweep_psi_args(depth, N, p, seed = 9)
  cat_node <- a$split_vars == 1L
  values <- as.character(round(a$split_values))
  values[cat_node] <- vapply(which(cat_node), function(m) {
    paste(sort(sample(0:4, 2)), collapse = ",")
  }, "")
  c(a[c("X", "sample_leaf_ids", "leaf_paths", "split_node_ids", "split_vars")],
    list(split_values = values, categorical_vars = c(1L, 3L)))
}

# ---- result shapes ---------------------------------------------------------
# Each check takes the call's arguments and its value and returns the
# problems found (none when the value has the stated shape).

is_num_matrix <- function(v, nr, nc) {
  is.matrix(v) && is.double(v) && is.null(dimnames(v)) &&
    identical(dim(v), as.integer(c(nr, nc)))
}

# A named list of numeric matrices with the given row and column counts.
check_matrices <- function(v, shapes) {
  if (!is.list(v) || !identical(names(v), names(shapes))) {
    return(sprintf("expected a list named (%s)", paste(names(shapes), collapse = ", ")))
  }
  bad <- names(shapes)[!mapply(function(x, s) is_num_matrix(x, s[1], s[2]),
                               v, shapes)]
  if (length(bad)) {
    sprintf("%s is not a %s numeric matrix", bad,
            vapply(shapes[bad], paste, "", collapse = " x "))
  } else character()
}

# Rows of an argument as R sees it; NA when it is no matrix (then only an
# error is acceptable).
nrows <- function(x) if (length(dim(x)) == 2) nrow(x) else NA_integer_
ncols <- function(x) if (length(dim(x)) == 2) ncol(x) else NA_integer_

# Path length as the list conversion sees it.
n_steps <- function(g) length(as.list(g))

check_alpha_beta <- function(n_alpha, k) {
  function(a, v) {
    sh <- list(alpha = c(n_alpha(a), k(a)), beta = c(ncols(a$X), k(a)))
    if (anyNA(unlist(sh))) return("a result where only an error fits")
    check_matrices(v, sh)
  }
}

# The logistic fit with its iteration count and stop reason.
check_logistic_fit <- function(a, v) {
  if (!is.list(v) || !identical(names(v), c("alpha", "beta", "iter", "stop"))) {
    return("expected a list named (alpha, beta, iter, stop)")
  }
  probs <- check_alpha_beta(function(a) nrows(a$X), function(a) 1L)(a, v[1:2])
  if (!(is.integer(v$iter) && length(v$iter) == 1 && v$iter >= 1)) {
    probs <- c(probs, "iter is no positive count")
  }
  if (!(is.character(v$stop) && length(v$stop) == 1 &&
        v$stop %in% c("converged", "max_iter", "probability"))) {
    probs <- c(probs, "stop is no stop reason")
  }
  probs
}

check_path <- function(a, v) {
  K <- n_steps(a$gammas)
  sh <- list(alpha = c(nrows(a$X), K), beta = c(ncols(a$X), K))
  if (anyNA(unlist(sh))) return("a result where only an error fits")
  check_matrices(v, sh)
}

check_nodeids_path <- function(a, v) {
  K <- n_steps(a$gammas)
  sh <- list(alpha_nodeids = c(nrows(a$L), K), alpha = c(nrows(a$X), K),
             beta = c(ncols(a$X), K))
  if (anyNA(unlist(sh))) return("a result where only an error fits")
  check_matrices(v, sh)
}

check_predict <- function(a, v) {
  K <- n_steps(a$gammas)
  full <- !isFALSE(as.logical(a$return_fit)[1])
  sh <- list(alpha = c(nrows(a$X), K), beta = c(ncols(a$X), K), errs = c(K, 1))
  if (!full) sh <- sh["errs"]
  if (anyNA(unlist(sh))) return("a result where only an error fits")
  check_matrices(v, sh)
}

check_tree_paths <- function(a, v) {
  if (!is.list(v) || !is.null(names(v)) || length(v) != length(a$leaf_ids)) {
    return("expected an unnamed list with one element per leaf id")
  }
  ok <- vapply(v, function(x) {
    is.integer(x) && is.null(attributes(x)) &&
      (length(x) == 0 || (x[length(x)] == 0L && !anyNA(x)))
  }, TRUE)
  if (all(ok)) character() else sprintf("element %d is no path ending in 0", which(!ok)[1])
}

check_psi <- function(a, v) {
  N <- length(a$sample_leaf_ids)
  M <- length(a$split_node_ids)
  if (!is_num_matrix(v, N, M)) return(sprintf("expected a %d x %d numeric matrix", N, M))
  if (!all(v %in% c(-1, 0, 1))) return("entries other than -1, 0 and 1")
  character()
}

# ---- the routine table -----------------------------------------------------
# One entry per registered routine (the eleven, and the logistic fit with its
# stop reason that the R interface uses): its arguments (a good call), the kind of each
# argument (which row of the bad-input table applies) and the shape check.

# `edges` are further whole calls of consistent but extreme shapes (no
# observations, no covariates, one of each, empty lists), called as they are.
# `tiny` is a good call on the smallest useful inputs and `deep_fail` a
# change to it that fails inside the numeric core, after the arguments have
# been converted and work has been allocated (for the gctorture and leak
# tests); their conversion failure is the last argument given as a function.
sweep_routine <- function(args, kinds, check, edges = list(), tiny, deep_fail) {
  same_names <- function(a) identical(names(a), names(args))
  stopifnot(same_names(kinds), all(vapply(edges, same_names, TRUE)), same_names(tiny))
  last <- names(args)[length(args)]
  fails <- list(deep = replace(tiny, names(deep_fail), deep_fail),
                conversion = replace(tiny, last, list(identity)))
  list(args = args, kinds = kinds, check = check, edges = edges, tiny = tiny,
       fails = fails)
}

ls_kinds <- c(X = "mat", Y = "mat", L = "mat", Q = "mat", W = "mat", lambda = "num")
nodeids_kinds <- c(ls_kinds[1:5], Z = "mat", lambda = "num")
logistic_kinds <- c(X = "mat", Y = "mat", L = "mat", Q = "mat", lambda = "num",
                    theta_init = "mat", max_iter = "int", tol = "num", verbose = "bool")

sweep_table <- function() {
  ab_ls <- check_alpha_beta(function(a) nrows(a$X), function(a) ncols(a$Y))
  ab_nodeids <- check_alpha_beta(function(a) nrows(a$L), function(a) ncols(a$Y))
  ab_logistic <- check_alpha_beta(function(a) nrows(a$X), function(a) 1L)
  ls_edges <- list(
    "n = 1, p = 1" = sweep_ls_args(1, 1), "n = 0" = sweep_ls_args(0, 3),
    "p = 0" = sweep_ls_args(5, 0), "n = 0, p = 0" = sweep_ls_args(0, 0),
    "p > n" = sweep_ls_args(10, 30), "k = 2" = sweep_ls_args(k = 2),
    "n = 0, k = 2" = sweep_ls_args(0, 3, k = 2), "p = 0, k = 2" = sweep_ls_args(5, 0, k = 2),
    "identity W" = replace(sweep_ls_args(), "W", list(diag(60))),
    "identity W, n = 0" = replace(sweep_ls_args(0, 3), "W", list(diag(0))),
    "identity W, p = 0" = replace(sweep_ls_args(5, 0), "W", list(diag(5))))
  nodeids_edges <- list(
    "n = 1, m = 1, p = 1" = sweep_nodeids_args(1, 1, 1),
    "m = 0" = sweep_nodeids_args(m = 0), "m = 1" = sweep_nodeids_args(m = 1),
    "n = 0" = sweep_nodeids_args(0, 5, 3), "p = 0" = sweep_nodeids_args(p = 0),
    "m = 0, p = 0" = sweep_nodeids_args(m = 0, p = 0), "m > n" = sweep_nodeids_args(10, 30, 3),
    "Z = I" = sweep_nodeids_args(30, 30, 3), "k = 2" = sweep_nodeids_args(k = 2),
    "n = 0, k = 2" = sweep_nodeids_args(0, 5, 3, k = 2),
    "m = 0, k = 2" = sweep_nodeids_args(m = 0, k = 2),
    "p = 0, k = 2" = sweep_nodeids_args(p = 0, k = 2))
  logistic_edges <- list(
    "n = 1, p = 1" = sweep_logistic_args(1, 1), "n = 0" = sweep_logistic_args(0, 3),
    "p = 0" = sweep_logistic_args(30, 0), "p > n" = sweep_logistic_args(10, 30),
    "verbose" = replace(sweep_logistic_args(), "verbose", list(TRUE)),
    "max_iter 1" = replace(sweep_logistic_args(), "max_iter", list(1L)))
  path_edges <- list(
    "n = 1, p = 1" = sweep_path_args(1, 1), "n = 0" = sweep_path_args(0, 3),
    "p = 0" = sweep_path_args(5, 0), "K = 0" = sweep_path_args(K = 0),
    "p > n" = sweep_path_args(10, 30))
  nodeids_path_edges <- list(
    "n = 1, m = 1, p = 1" = sweep_nodeids_path_args(1, 1, 1),
    "m = 0" = sweep_nodeids_path_args(m = 0), "n = 0" = sweep_nodeids_path_args(0, 5, 3),
    "p = 0" = sweep_nodeids_path_args(p = 0), "K = 0" = sweep_nodeids_path_args(K = 0),
    "m > n" = sweep_nodeids_path_args(10, 30, 3))
  predict_edges <- list(
    "n_new = 0" = sweep_predict_args(n_new = 0),
    "n_new = 0, K = 0" = sweep_predict_args(n_new = 0, K = 0),
    "n_new = 1" = sweep_predict_args(n_new = 1), "K = 0" = sweep_predict_args(K = 0),
    "n = 1, p = 1" = sweep_predict_args(1, 1, 1), "n = 0" = sweep_predict_args(0, 3),
    "p = 0" = sweep_predict_args(5, 0))
  psi_edges <- function(make) {
    a <- make()
    no_samples <- replace(a, c("X", "sample_leaf_ids"),
                          list(a$X[0, , drop = FALSE], integer(0)))
    list("N = 0" = no_samples, "single node tree" = make(depth = 0),
         "depth 1" = make(depth = 1), "N = 1" = make(N = 1),
         "X with more rows than samples" = replace(a, "X", list(rbind(a$X, a$X))))
  }
  tiny_path <- sweep_path_args(6, 2, K = 2)
  tiny_nodeids_path <- sweep_nodeids_path_args(6, 3, 2, K = 2)
  tiny_tree <- sweep_tree_paths_args(2)
  tiny_psi <- sweep_psi_args(2, 5, 2)
  tiny_psi_chr <- sweep_psi_chr_args(2, 5, 2)
  list(
    rnc_solver = sweep_routine(sweep_ls_args(), ls_kinds, ab_ls, ls_edges,
                               tiny = sweep_ls_args(6, 2),
                               deep_fail = list(Q = diag(3))),
    rnc_solver_naive = sweep_routine(sweep_ls_args(), ls_kinds, ab_ls, ls_edges,
                                     tiny = sweep_ls_args(6, 2),
                                     deep_fail = list(Y = matrix(1, 5, 1))),
    rnc_nodeids_solver = sweep_routine(
      sweep_nodeids_args(), nodeids_kinds, ab_nodeids, nodeids_edges,
      tiny = sweep_nodeids_args(6, 3, 2), deep_fail = list(Q = diag(3))),
    rnc_nodeids_solver_naive = sweep_routine(
      sweep_nodeids_args(), nodeids_kinds, ab_nodeids, nodeids_edges,
      tiny = sweep_nodeids_args(6, 3, 2), deep_fail = list(Y = matrix(1, 5, 1))),
    rnc_logistic_solver = sweep_routine(
      sweep_logistic_args(), logistic_kinds, ab_logistic, logistic_edges, tiny = sweep_logistic_args(6, 2),
      deep_fail = list(theta_init = matrix(0, 9, 1))),
    rnc_logistic_fit = sweep_routine(
      sweep_logistic_args(), logistic_kinds, check_logistic_fit, logistic_edges,
      tiny = sweep_logistic_args(6, 2), deep_fail = list(theta_init = matrix(0, 9, 1))),
    rnc_solver_path = sweep_routine(
      sweep_path_args(),
      c(X = "mat", Y = "mat", L = "mat", lambda = "num", gammas = "gammas"),
      check_path, path_edges, tiny = tiny_path,
      deep_fail = list(gammas = c(tiny_path$gammas, list(1:3)))),
    rnc_nodeids_solver_path = sweep_routine(
      sweep_nodeids_path_args(),
      c(X = "mat", Y = "mat", L = "mat", lambda = "num", gammas = "gammas",
        Z = "mat"),
      check_nodeids_path, nodeids_path_edges, tiny = tiny_nodeids_path,
      deep_fail = list(gammas = c(tiny_nodeids_path$gammas, list(1:3)))),
    rnc_solver_path_predict = sweep_routine(
      sweep_predict_args(),
      c(X = "mat", Y = "mat", L = "mat", Xnew = "mat", Ynew = "mat",
        L22 = "mat", L21 = "mat", lambda = "num", gammas = "gammas",
        return_fit = "bool"),
      check_predict, predict_edges, tiny = sweep_predict_args(6, 2, 3, K = 2),
      deep_fail = list(Xnew = matrix(1, 3, 3))),
    get_tree_paths_cpp = sweep_routine(
      sweep_tree_paths_args(),
      c(leaf_ids = "ids", left_child_ids = "ids", right_child_ids = "ids",
        split_node_ids = "ids"),
      check_tree_paths, tree_paths_edges(), tiny = tiny_tree,
      deep_fail = list(leaf_ids = c(tiny_tree$leaf_ids, 99L))),
    extract_psi_cpp = sweep_routine(
      sweep_psi_args(),
      c(X = "mat", sample_leaf_ids = "ids", leaf_paths = "paths",
        split_node_ids = "ids", split_vars = "ids", split_values = "nums"),
      check_psi, psi_edges(sweep_psi_args), tiny = tiny_psi,
      deep_fail = list(sample_leaf_ids = c(tiny_psi$sample_leaf_ids[-1], 99L))),
    extract_psi_chr_cpp = sweep_routine(
      sweep_psi_chr_args(),
      c(X = "mat", sample_leaf_ids = "ids", leaf_paths = "paths",
        split_node_ids = "ids", split_vars = "ids", split_values = "texts",
        categorical_vars = "ids"),
      check_psi,
      c(psi_edges(sweep_psi_chr_args),
        list("no categorical variables" = replace(sweep_psi_chr_args(), "categorical_vars",
                                                  list(integer())))),
      tiny = tiny_psi_chr,
      deep_fail = list(sample_leaf_ids = c(tiny_psi_chr$sample_leaf_ids[-1], 99L)))
  )
}

# ---- the bad-input table ---------------------------------------------------
# Values that replace one argument of a good call, by argument kind; `good`
# is the good value, so that wrong shapes and wrong values keep its scale.

with_entry <- function(g, value) {
  g[length(g) %/% 2 + 1] <- value
  g
}

bad_common <- function() {
  list("NULL" = NULL, "character" = c("a", "b"), "list" = list(1, 2),
       "function" = identity, "symbol" = quote(a))
}

bad_matrix <- function(g) {
  r <- nrow(g); cc <- ncol(g)
  out <- c(bad_common(), list(
    "numeric(0)" = numeric(0),
    "vector without dim" = as.vector(g),
    "character matrix" = matrix("1", r, cc),
    "3-d array" = array(g, c(r, cc, 1)),
    "data frame" = as.data.frame(g),
    "0 rows" = g[0, , drop = FALSE],
    "0 columns" = g[, 0, drop = FALSE],
    "0 x 0" = matrix(0, 0, 0),
    "1 x 1" = matrix(1, 1, 1),
    "one NA" = with_entry(g, NA),
    "one NaN" = with_entry(g, NaN),
    "one Inf" = with_entry(g, Inf),
    "one -Inf" = with_entry(g, -Inf),
    "all NA" = g * NA,
    "all zero" = g * 0,
    "huge entries" = g * 1e300 + 1e300,
    "tiny entries" = g * 1e-300,
    "one row more" = rbind(g, 1),
    "one column more" = cbind(g, 1),
    "integer" = array(as.integer(round(g)), dim(g)),
    "logical" = array(g != 0, dim(g)),
    "complex" = array(complex(real = g, imaginary = 1), dim(g)),
    "many rows" = matrix(1, 5000, cc)
  ))
  if (r > 1) out[["one row fewer"]] <- g[-r, , drop = FALSE]
  if (cc > 1) out[["one column fewer"]] <- g[, -cc, drop = FALSE]
  if (r != cc) out[["transposed"]] <- t(g)
  out
}

bad_number <- function() {
  c(bad_common(), list(
    "numeric(0)" = numeric(0), "length 2" = c(1, 2), "NA" = NA_real_,
    "NaN" = NaN, "Inf" = Inf, "-Inf" = -Inf, "0" = 0, "-1" = -1,
    "-1e300" = -1e300, "1e300" = 1e300, "double max" = .Machine$double.xmax,
    "integer" = 2L, "logical" = TRUE, "1 x 1 matrix" = matrix(1), "complex" = 1 + 2i,
    "string" = "1"
  ))
}

bad_int <- function() {
  c(bad_common(), list(
    "integer(0)" = integer(0), "length 2" = 1:2, "NA" = NA_integer_,
    "-1" = -1L, "0" = 0L, "1" = 1L, "int max" = .Machine$integer.max,
    "-int max" = -.Machine$integer.max, "1e10" = 1e10, "2.7" = 2.7,
    "NaN" = NaN, "Inf" = Inf, "logical" = TRUE, "string" = "3"
  ))
}

bad_bool <- function() {
  c(bad_common(), list(
    "logical(0)" = logical(0), "length 2" = c(TRUE, FALSE), "NA" = NA,
    "2" = 2, "-1" = -1L, "0" = 0L, "NaN" = NaN, "string" = "TRUE"
  ))
}

bad_gammas <- function(g) {
  p <- length(g[[1]])
  v <- g[[1]]
  list(
    "NULL" = NULL, "character" = c("a", "b"), "function" = identity,
    "symbol" = quote(a), "environment" = new.env(),
    "numeric vector" = v, "empty list" = list(),
    "NULL element" = c(g, list(NULL)),
    "character element" = c(g, list(as.character(v))),
    "list element" = c(g, list(as.list(v))),
    "function element" = c(g, list(identity)),
    "empty element" = c(g, list(numeric(0))),
    "element one longer" = c(g, list(c(v, 1))),
    "element one shorter" = c(g, list(v[-1])),
    "element of length 5000" = c(g, list(rep(1, 5000))),
    "NA element" = c(g, list(rep(NA_real_, p))),
    "NaN element" = c(g, list(rep(NaN, p))),
    "Inf element" = c(g, list(rep(Inf, p))),
    "-Inf element" = c(g, list(rep(-Inf, p))),
    "zero element" = c(g, list(rep(0, p))),
    "negative element" = c(g, list(-v)),
    "huge element" = c(g, list(rep(1e300, p))),
    "integer element" = c(g, list(as.integer(ceiling(v)))),
    "logical element" = c(g, list(v > 1)),
    "complex element" = c(g, list(complex(real = v))),
    "matrix element" = c(g, list(matrix(v))),
    "data frame" = as.data.frame(g, col.names = paste0("s", seq_along(g))),
    "3000 steps" = rep(g, length.out = 3000)
  )
}

# Ids: every range they index is small, so 1e6 and the int extremes lie
# outside all of them.
bad_ids <- function(g) {
  n <- length(g)
  c(bad_common(), list(
    "integer(0)" = integer(0), "one NA" = with_entry(g, NA_integer_),
    "all NA" = rep(NA_integer_, n), "one -1" = with_entry(g, -1L),
    "one 1e6" = with_entry(g, 1000000L),
    "one int max" = with_entry(g, .Machine$integer.max),
    "one -int max" = with_entry(g, -.Machine$integer.max),
    "all shifted by 1e6" = g + 1000000L, "all zero" = g * 0L,
    "doubles with fractions" = g + 0.5, "one 1e10" = with_entry(as.numeric(g), 1e10),
    "one fewer" = g[-n], "one more" = c(g, g[1]), "reversed" = rev(g),
    "duplicated" = c(g, g), "logical" = g > 0, "complex" = complex(real = g),
    "5000 ids" = rep(g, length.out = 5000)
  ))
}

bad_numbers <- function(g) {
  n <- length(g)
  c(bad_common(), list(
    "numeric(0)" = numeric(0), "one NA" = with_entry(g, NA),
    "one NaN" = with_entry(g, NaN), "one Inf" = with_entry(g, Inf),
    "all -Inf" = rep(-Inf, n), "huge" = g * 1e300, "one fewer" = g[-n],
    "one more" = c(g, 1), "integer" = as.integer(round(g)),
    "matrix" = matrix(g), "5000 values" = rep(g, length.out = 5000)
  ))
}

bad_texts <- function(g) {
  n <- length(g)
  list(
    "NULL" = NULL, "numbers" = seq_len(n) - 1, "list" = as.list(g),
    "function" = identity, "symbol" = quote(a),
    "character(0)" = character(0), "one NA" = with_entry(g, NA_character_),
    "all empty" = rep("", n), "all comma" = rep(",", n),
    "all '1,,2'" = rep("1,,2", n), "all ',1'" = rep(",1", n),
    "all '1,2,'" = rep("1,2,", n), "all 'abc'" = rep("abc", n),
    "all 20 digits" = rep("99999999999999999999", n),
    "all -20 digits" = rep("-99999999999999999999", n),
    "all 5000 digits" = rep(strrep("9", 5000), n),
    "all 5000 commas" = rep(strrep("1,", 2500), n),
    "all ' 7'" = rep(" 7", n), "all '2.5'" = rep("2.5", n),
    "all '1e5'" = rep("1e5", n), "all '0x1A'" = rep("0x1A", n),
    "all 'NaN'" = rep("NaN", n), "all 'Inf'" = rep("Inf", n),
    "one fewer" = g[-n], "one more" = c(g, "1"), "5000 texts" = rep(g, length.out = 5000)
  )
}

bad_paths <- function(g) {
  first <- names(g)[1]
  renamed <- function(nm) stats::setNames(g, nm)
  with_path <- function(x) {
    g[[first]] <- x
    g
  }
  c(bad_common(), list(
    "numeric vector" = seq_along(g), "empty list" = list(),
    "empty named list" = stats::setNames(list(), character()),
    "no names" = unname(g),
    "one name 'x'" = renamed(c("x", names(g)[-1])),
    "one name ''" = renamed(c("", names(g)[-1])),
    "one name NA" = renamed(c(NA, names(g)[-1])),
    "one name 20 digits" = renamed(c("99999999999999999999", names(g)[-1])),
    "one name ' 4x'" = renamed(c(paste0(" ", first, "x"), names(g)[-1])),
    "all names equal" = renamed(rep(first, length(g))),
    "NULL path" = with_path(NULL),
    "character path" = with_path(c("1", "0")),
    "list path" = with_path(list(1L, 0L)),
    "function path" = with_path(identity),
    "path with 1e6" = with_path(c(1000000L, 0L)),
    "path with NA" = with_path(c(NA_integer_, 0L)),
    "path with -1" = with_path(c(-1L, 0L)),
    "path with int max" = with_path(c(.Machine$integer.max, 0L)),
    "path of doubles" = with_path(c(1.7, 0.2)),
    "path of 5000 ids" = with_path(rep(0L, 5000)),
    "all paths empty" = lapply(g, function(x) integer())
  ))
}

bad_inputs <- function(kind, good) {
  switch(kind,
    mat = bad_matrix(good), num = bad_number(), int = bad_int(),
    bool = bad_bool(), gammas = bad_gammas(good), ids = bad_ids(good),
    nums = bad_numbers(good), texts = bad_texts(good), paths = bad_paths(good),
    stop("unknown argument kind ", kind))
}

# Bad numeric data (NA, NaN, infinities, 1e300 and beyond) that only the
# linear-algebra library reads.
NUMERIC_KINDS <- c("mat", "num", "gammas", "nums")
NONFINITE_LABELS <- "NA|NaN|Inf|huge|1e300|double max"

# Every call of the sweep of one routine: the good call, then each argument
# in turn replaced by each bad input of its kind. With finite_only, bad
# numeric data is left out (see run_sweep).
sweep_calls <- function(entry, finite_only = FALSE) {
  calls <- list(list(label = "good call", args = entry$args))
  for (nm in names(entry$edges)) {
    calls[[length(calls) + 1]] <- list(label = nm, args = entry$edges[[nm]])
  }
  for (arg in names(entry$args)) {
    bad <- bad_inputs(entry$kinds[[arg]], entry$args[[arg]])
    if (finite_only && entry$kinds[[arg]] %in% NUMERIC_KINDS) {
      bad <- bad[!grepl(NONFINITE_LABELS, names(bad))]
    }
    for (nm in names(bad)) {
      a <- entry$args
      a[arg] <- list(bad[[nm]])
      calls[[length(calls) + 1]] <- list(label = paste0(arg, " = ", nm), args = a)
    }
  }
  calls
}

# Runs in the child: every call of the list, in order, writing the label of
# each to the progress file before it starts. Returns per call its outcome,
# the value or the error's class and message, and whether the arguments are
# unchanged afterwards.
sweep_child <- function(lib, routine, calls, progress) {
  suppressPackageStartupMessages(library("tarnwick", lib.loc = lib, character.only = TRUE))
  f <- get(routine, envir = asNamespace("tarnwick"))
  lapply(calls, function(cs) {
    writeLines(cs$label, progress)
    before <- serialize(cs$args, NULL)
    out <- tryCatch({
      utils::capture.output(  # progress lines of verbose fits
        value <- suppressWarnings(do.call(f, cs$args, quote = TRUE)))
      list(status = "ok", value = value)
    }, error = function(e) list(status = "error", class = class(e),
                                message = conditionMessage(e)))
    out$unchanged <- identical(serialize(cs$args, NULL), before)
    out
  })
}

# Problems with the outcomes of one routine's sweep: a value of the wrong
# shape, an error without a message or without a class of its own, changed
# arguments, or a good call that failed.
sweep_problems <- function(entry, calls, outcomes) {
  probs <- character()
  for (i in seq_along(calls)) {
    cs <- calls[[i]]
    o <- outcomes[[i]]
    p <- if (identical(o$status, "ok")) {
      entry$check(cs$args, o$value)
    } else if (i == 1) {
      paste("the good call failed:", o$message)
    } else if (!"error" %in% o$class || !nzchar(o$message) ||
               identical(o$message, "c++ exception (unknown reason)")) {
      paste("an error without a proper message:", o$message)
    } else character()
    if (!isTRUE(o$unchanged)) p <- c(p, "an argument was changed")
    if (length(p)) probs <- c(probs, paste0(cs$label, ": ", p))
  }
  probs
}

# Sweeps one routine in a child. Returns list(calls, outcomes, child).
# Under valgrind, which does not follow child processes, the calls run in
# this process so that memcheck sees them, all but the bad numeric data:
# with those, LAPACK's band routines branch on uninitialised work memory
# (a NaN matrix, a result thrown away), and valgrind's arithmetic differs
# enough on 1e300-scale data that LAPACK reports a bad argument, which R
# turns into an error that skips the C++ frames. Both are outside this
# package and do not happen natively; the sanitize command sweeps them all.
run_sweep <- function(routine, entry = sweep_table()[[routine]]) {
  progress <- tempfile("sweep-progress-")
  on.exit(unlink(progress), add = TRUE)
  if (nzchar(Sys.getenv("TARNWICK_VALGRIND"))) {
    calls <- sweep_calls(entry, finite_only = TRUE)
    return(list(calls = calls, outcomes = sweep_child(tarnwick_lib(), routine, calls, progress),
                child = list()))
  }
  calls <- sweep_calls(entry)
  res <- run_child(sweep_child,
                   list(lib = tarnwick_lib(), routine = routine, calls = calls,
                        progress = progress),
                   timeout = 120, progress = progress)
  list(calls = calls, outcomes = res$value, child = res)
}

# ---- tiny calls for the gctorture and leak tests ---------------------------

# Per routine: its name, the tiny good call and its failing calls.
tiny_calls <- function() {
  tab <- sweep_table()
  lapply(stats::setNames(names(tab), names(tab)), function(r) {
    list(routine = r, good = tab[[r]]$tiny, fails = tab[[r]]$fails)
  })
}

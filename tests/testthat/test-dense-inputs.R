# The dense low-level routines refuse values that no fit can be made of:
# non-finite data, weights and penalties that are not symmetric positive
# semi-definite, negative or too large network penalties, bad path
# penalties and new observations that the network does not reach.

dense_fixture <- function() {
  d <- make_data(6, 2, seed = 41)
  Z <- diag(3)[c(1, 1, 2, 2, 3, 3), ]
  # Training nodes 1..6 on a path; new nodes 7 and 8, 7 linked to 6.
  Lj <- path_laplacian(8)
  list(
    ls = list(X = d$X, Y = d$Y, L = path_laplacian(6), Q = diag(0.1, 2),
              W = diag(seq(0.5, 3, 0.5)), lambda = 1),
    nodeids = list(X = d$X, Y = d$Y, L = path_laplacian(3), Q = diag(0.1, 2),
                   W = diag(6), Z = Z, lambda = 1),
    path = list(X = d$X, Y = d$Y, L = path_laplacian(6), lambda = 1,
                gammas = list(c(1, 1), c(0.1, 0.2))),
    nodeids_path = list(X = d$X, Y = d$Y, L = path_laplacian(3), lambda = 1,
                        gammas = list(c(1, 1), c(0.1, 0.2)), Z = Z),
    predict = list(X = d$X, Y = d$Y, L = path_laplacian(6),
                   Xnew = d$X[1:2, ], Ynew = d$Y[1:2, , drop = FALSE],
                   L22 = Lj[7:8, 7:8], L21 = Lj[7:8, 1:6], lambda = 1,
                   gammas = list(c(1, 1)), return_fit = FALSE),
    logistic = list(X = d$X, Y = matrix(c(0, 1, 1, 0, 1, 0)), L = path_laplacian(6),
                    Q = diag(1, 2), lambda = 1, theta_init = matrix(0, 8, 1),
                    max_iter = 20L, tol = 1e-8, verbose = FALSE)
  )
}

dense_routines <- list(
  rnc_solver = "ls", rnc_solver_naive = "ls", rnc_nodeids_solver = "nodeids",
  rnc_nodeids_solver_naive = "nodeids", rnc_solver_path = "path",
  rnc_nodeids_solver_path = "nodeids_path", rnc_solver_path_predict = "predict",
  rnc_logistic_solver = "logistic")

# Calls routine on its fixture with the arguments in `change` replaced;
# returns the error (or NULL).
dense_error <- function(routine, change = list()) {
  a <- dense_fixture()[[dense_routines[[routine]]]]
  a[names(change)] <- change
  tryCatch({
    quiet(do.call(routine, a))
    NULL
  }, error = identity)
}

test_that("the fixtures fit without error", {
  for (r in names(dense_routines)) expect_null(dense_error(r), info = r)
})

test_that("non-finite data and bad penalties are refused with the entry named", {
  fx <- dense_fixture()
  X <- fx$ls$X
  L <- fx$ls$L
  W_indefinite <- make_spd(6, seed = 2)
  W_indefinite[1, 2] <- W_indefinite[2, 1] <- 5
  W_asymmetric <- make_spd(6, seed = 2)
  W_asymmetric[1, 2] <- W_asymmetric[1, 2] + 0.1
  Q_indefinite <- matrix(c(1, 2, 2, 1), 2)
  # For each: the routines of `fits` (the names of dense_routines), the
  # change to their fixture and the message.
  ls <- c("rnc_solver", "rnc_solver_naive", "rnc_nodeids_solver",
          "rnc_nodeids_solver_naive")
  paths <- c("rnc_solver_path", "rnc_nodeids_solver_path", "rnc_solver_path_predict")
  cases <- list(
    list(fits = names(dense_routines), change = list(X = replace(X, 3, NA)),
         msg = "X[3, 1] is NA: the entries of X must be finite"),
    list(fits = names(dense_routines), change = list(X = replace(X, 8, NaN)),
         msg = "X[2, 2] is NaN: the entries of X must be finite"),
    list(fits = c(ls, paths), change = list(Y = replace(fx$ls$Y, 4, -Inf)),
         msg = "Y[4, 1] is -Inf: the entries of Y must be finite"),
    list(fits = c("rnc_solver", "rnc_solver_naive", "rnc_solver_path",
                  "rnc_solver_path_predict", "rnc_logistic_solver"),
         change = list(L = replace(L, 9, Inf)),
         msg = "L[3, 2] is Inf: the entries of L must be finite"),
    list(fits = c("rnc_nodeids_solver", "rnc_nodeids_solver_naive",
                  "rnc_nodeids_solver_path"),
         change = list(L = replace(path_laplacian(3), 5, NaN)),
         msg = "L[2, 2] is NaN: the entries of L must be finite"),
    list(fits = c("rnc_nodeids_solver", "rnc_nodeids_solver_naive",
                  "rnc_nodeids_solver_path"),
         change = list(Z = replace(fx$nodeids$Z, 7, NA)),
         msg = "Z[1, 2] is NA: the entries of Z must be finite"),
    # NA off the diagonal of an identity W is no identity
    list(fits = ls, change = list(W = replace(diag(6), 2, NA)),
         msg = "W[2, 1] is NA: the entries of W must be finite"),
    list(fits = ls, change = list(W = diag(c(1, 1, -0.5, 1, 1, 1))),
         msg = "W[3, 3] is -0.5: the weights on the diagonal of W must be non-negative"),
    list(fits = ls, change = list(W = W_indefinite),
         msg = "W is not positive semi-definite (its smallest eigenvalue is"),
    list(fits = ls, change = list(W = W_asymmetric),
         msg = "W is not symmetric: W[1, 2] ="),
    list(fits = c(ls, "rnc_logistic_solver"), change = list(Q = diag(c(1, -1))),
         msg = "Q[2, 2] is -1: the penalties on the diagonal of Q must be non-negative"),
    list(fits = c(ls, "rnc_logistic_solver"), change = list(Q = Q_indefinite),
         msg = "Q is not positive semi-definite (its smallest eigenvalue is -1)"),
    list(fits = c(ls, "rnc_logistic_solver"), change = list(Q = matrix(c(1, 0, 0.5, 1), 2)),
         msg = "Q is not symmetric: Q[1, 2] = 0.5 but Q[2, 1] = 0"),
    list(fits = c(ls, paths, "rnc_logistic_solver"), change = list(lambda = -1),
         msg = "lambda must be a non-negative finite number, not -1"),
    list(fits = c(ls, paths, "rnc_logistic_solver"), change = list(lambda = NA_real_),
         msg = "lambda must be a non-negative finite number, not NA"),
    list(fits = c(ls, paths, "rnc_logistic_solver"), change = list(lambda = Inf),
         msg = "lambda must be a non-negative finite number, not Inf"),
    list(fits = paths, change = list(gammas = list(c(1, -Inf))),
         msg = "gammas[[1]][2] is -Inf: path penalties must be non-negative and finite"),
    list(fits = paths, change = list(gammas = list(c(1, 1), c(NaN, 1))),
         msg = "gammas[[2]][1] is NaN: path penalties must be non-negative and finite"),
    list(fits = paths, change = list(gammas = list(c(1, -0.5))),
         msg = "gammas[[1]][2] is -0.5: path penalties must be non-negative and finite"),
    list(fits = "rnc_logistic_solver",
         change = list(theta_init = replace(matrix(0, 8, 1), 7, NaN)),
         msg = "theta_init[7, 1] is NaN: the entries of theta_init must be finite"),
    list(fits = "rnc_solver_path_predict",
         change = list(Xnew = replace(fx$predict$Xnew, 4, Inf)),
         msg = "Xnew[2, 2] is Inf: the entries of Xnew must be finite"),
    list(fits = "rnc_solver_path_predict",
         change = list(L22 = replace(fx$predict$L22, 1, NA)),
         msg = "L22[1, 1] is NA: the entries of L22 must be finite")
  )
  for (cs in cases) for (r in cs$fits) {
    info <- paste(r, cs$msg)
    err <- dense_error(r, cs$change)
    expect_s3_class(err, "std::invalid_argument")
    expect_identical(class(err)[-1], c("C++Error", "error", "condition"), info = info)
    expect_true(startsWith(conditionMessage(err), cs$msg),
                label = paste(info, "->", conditionMessage(err)))
  }
})

test_that("PSD weights and penalties with zero eigenvalues are taken", {
  fx <- dense_fixture()$ls
  set.seed(3)
  B <- matrix(rnorm(12), 6)
  W <- tcrossprod(B)  # rank 2
  Q <- matrix(1, 2, 2)  # rank 1
  for (r in c("rnc_solver", "rnc_solver_naive")) {
    fit <- do.call(r, replace(fx, c("W", "Q"), list(W + diag(0.1, 6), Q)))
    expect_fit_equal(fit, oracle_rnc(fx$X, fx$Y, fx$L, Q, W + diag(0.1, 6), 1), info = r)
  }
  expect_null(dense_error("rnc_solver", list(W = W)))
})

test_that("lambda past the usable range is refused, and fits just within it reach the limit", {
  fx <- dense_fixture()
  # Two components of three nodes; the largest diagonal entry of L is 2.
  L <- matrix(0, 6, 6)
  L[1:3, 1:3] <- L[4:6, 4:6] <- path_laplacian(3)
  comp <- diag(2)[rep(1:2, each = 3), ]
  w <- seq(0.5, 3, 0.5)
  # The limit: one intercept per component, a weighted regression on the
  # component indicators and X, with X's penalty Q.
  limit <- function(X, Y, Q) {
    Zc <- cbind(comp, X)
    P <- diag(c(0, 0, diag(Q)))
    th <- solve(crossprod(Zc, w * Zc) + P, crossprod(Zc, w * Y))
    list(alpha = comp %*% th[1:2, , drop = FALSE], beta = th[3:4, , drop = FALSE])
  }
  # Weights of the nodes: 0.5 in the observation forms; the node matrix
  # below puts observations 1 and 2 on one node (weight 1.5).
  Zn <- diag(5)[c(1, 1, 2, 3, 4, 5), ]
  Ln <- matrix(0, 5, 5)
  Ln[1:2, 1:2] <- path_laplacian(2)
  Ln[3:5, 3:5] <- path_laplacian(3)
  ref <- limit(fx$ls$X, fx$ls$Y, fx$ls$Q)
  cases <- list(
    rnc_solver = list(bound = 0.5e12 / 2, args = list(L = L, W = diag(w))),
    rnc_solver_naive = list(bound = 0.5e12 / 2, args = list(L = L, W = diag(w))),
    rnc_nodeids_solver = list(bound = 1.5e12 / 2,
                              args = list(L = Ln, W = diag(w), Z = Zn)),
    rnc_nodeids_solver_naive = list(bound = 1.5e12 / 2,
                                    args = list(L = Ln, W = diag(w), Z = Zn)))
  for (r in names(cases)) {
    cs <- cases[[r]]
    base <- replace(fx[[dense_routines[[r]]]], names(cs$args), cs$args)
    err <- dense_error(r, c(cs$args, list(lambda = cs$bound * 1.01)))
    expect_s3_class(err, "std::domain_error")
    expect_match(conditionMessage(err),
                 sprintf("use lambda up to %s (", format(cs$bound, digits = 6)),
                 fixed = TRUE, info = r)
    for (lambda in c(1e15, 1e16, 1e300)) {
      expect_s3_class(dense_error(r, c(cs$args, list(lambda = lambda))), "std::domain_error")
    }
    fit <- do.call(r, replace(base, "lambda", cs$bound * 0.99))
    alpha <- if (grepl("nodeids", r)) Zn %*% fit$alpha else fit$alpha
    expect_lt(rel_diff(alpha, ref$alpha), 1e-3)
    expect_lt(rel_diff(fit$beta, ref$beta), 1e-3)
  }
  # The paths (weights 1) and the logistic fit (working weights at most 1/4).
  for (r in c("rnc_solver_path", "rnc_nodeids_solver_path", "rnc_solver_path_predict")) {
    change <- if (r == "rnc_nodeids_solver_path") list(L = Ln, Z = Zn) else list(L = L)
    expect_null(dense_error(r, c(change, list(lambda = 0.99e12 / 2))), info = r)
    expect_s3_class(dense_error(r, c(change, list(lambda = 1.01e12 / 2))), "std::domain_error")
  }
  expect_s3_class(dense_error("rnc_logistic_solver", list(lambda = 1.01e12 / 8)),
                  "std::domain_error")
  expect_null(dense_error("rnc_logistic_solver", list(lambda = 1e8)))
})

test_that("new observations with no path to a training observation are refused", {
  fx <- dense_fixture()$predict
  # Three new nodes: 7 linked to training node 6; 8 and 9 linked to each
  # other only (a component of new nodes), or 9 alone (no edge at all).
  Lj <- path_laplacian(9)
  Lj[8, 7] <- Lj[7, 8] <- 0
  Lj[7, 7] <- 1
  Lj[8, 8] <- 1
  island <- list(L22 = Lj[7:9, 7:9], L21 = Lj[7:9, 1:6])
  lone <- island
  lone$L22[2:3, 2:3] <- matrix(c(0, 0, 0, 0), 2)
  for (cs in list(list(change = island, row = 2), list(change = lone, row = 2))) {
    change <- c(cs$change, list(Xnew = rbind(fx$Xnew, 1), Ynew = rbind(fx$Ynew, 1)))
    err <- dense_error("rnc_solver_path_predict", change)
    expect_s3_class(err, "std::invalid_argument")
    expect_identical(conditionMessage(err), sprintf(
      "new observation %d (row %d of L22 and L21) has no path through the network to a training observation, so its intercept is not determined: link it to one, or leave it out",
      cs$row, cs$row))
  }
  # A new node that no edge reaches but whose own row fixes its intercept
  # (at 0) is determined.
  res <- call_predict(fx, list(c(1, 1)), L22 = diag(2), L21 = matrix(0, 2, 6))
  fit <- rnc_solver_path(fx$X, fx$Y, fx$L, 1, list(c(1, 1)))
  expect_equal(res$errs, matrix(mean((fx$Xnew %*% fit$beta - fx$Ynew)^2)))
})

test_that("large dense inputs are read whole when the runtime gives fewer threads than asked", {
  # A weight matrix past the size at which its sparse copy is split between
  # threads, in a process whose OpenMP runtime grants one thread per team:
  # every column must still be copied.
  old <- Sys.getenv("OMP_THREAD_LIMIT", NA)
  Sys.setenv(OMP_THREAD_LIMIT = "1")
  on.exit(if (is.na(old)) Sys.unsetenv("OMP_THREAD_LIMIT") else Sys.setenv(OMP_THREAD_LIMIT = old))
  res <- run_child(function() {
    library(tarnwick)
    set.seed(3)
    n <- 1100
    A <- matrix(0, n, n)
    A[cbind(sample(n, 3000, TRUE), sample(n, 3000, TRUE))] <- 1
    A <- pmax(A, t(A))
    diag(A) <- 0
    L <- diag(rowSums(A)) - A
    X <- matrix(rnorm(2 * n), n, 2)
    Y <- matrix(rnorm(n), n, 1)
    W <- diag(runif(n, 0.5, 2))
    Q <- diag(0.1, 2)
    fit <- rnc_solver(X, Y, L, Q, W, 1)
    M <- rbind(cbind(W + L, W %*% X), cbind(t(X) %*% W, t(X) %*% W %*% X + Q))
    list(got = c(fit$alpha, fit$beta), want = solve(M, c(W %*% Y, t(X) %*% W %*% Y)))
  }, timeout = 120)
  out <- expect_child_ok(res, "one thread per team")
  if (!is.null(out)) expect_equal(out$got, out$want, tolerance = 1e-9)
})

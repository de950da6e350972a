# The node-id solution path against a plain-R solve of each step's penalised
# equations, against the node-id solver and against the per-observation path.

path_fx <- local({
  d <- make_nodeids_data(50, 7, 4, seed = 21)
  d$lambda <- 1.4
  d
})

# The fixture's path call with some arguments replaced (gammas as a whole).
call_path <- function(...) {
  a <- list(X = path_fx$X, Y = path_fx$Y, L = path_fx$L,
            lambda = path_fx$lambda, gammas = list(rep(1, 4)), Z = path_fx$Z)
  new <- list(...)
  a[names(new)] <- new
  rnc_nodeids_solver_path(a$X, a$Y, a$L, a$lambda, a$gammas, a$Z)
}

test_that("each path step solves its penalised node-id equations", {
  cases <- list(
    list(n = 50, m = 7, p = 4, lambda = 1.4, Z = "ids"),
    list(n = 30, m = 30, p = 3, lambda = 0.3, Z = "ids"),
    list(n = 40, m = 6, p = 5, lambda = 0, Z = "ids"),
    list(n = 40, m = 6, p = 2, lambda = 2.5, Z = "real")
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    info <- paste(names(cs), cs, collapse = " ")
    d <- make_nodeids_data(cs$n, cs$m, cs$p, seed = 30 + i)
    Z <- if (cs$Z == "ids") d$Z else d$Z + matrix(rnorm(cs$n * cs$m, sd = 0.3), cs$n, cs$m)
    gammas <- list(rep(0.5, cs$p), seq_len(cs$p), runif(cs$p, 0, 4), rep(0, cs$p))
    fit <- rnc_nodeids_solver_path(d$X, d$Y, d$L, cs$lambda, gammas, Z)
    expect_identical(names(fit), c("alpha_nodeids", "alpha", "beta"), info = info)
    expect_identical(dim(fit$alpha_nodeids), c(as.integer(cs$m), 4L), info = info)
    expect_identical(dim(fit$alpha), c(as.integer(cs$n), 4L), info = info)
    expect_identical(dim(fit$beta), c(as.integer(cs$p), 4L), info = info)
    expect_lt(rel_diff(fit$alpha, Z %*% fit$alpha_nodeids), 1e-12)
    for (s in seq_along(gammas)) {
      Q <- path_penalty(d$X, d$L, cs$lambda, Z, gammas[[s]])
      ref <- oracle_rnc(d$X, d$Y, d$L, Q, diag(cs$n), cs$lambda, N = Z)
      expect_lt(rel_diff(fit$alpha_nodeids[, s], ref$alpha), 1e-8)
      expect_lt(rel_diff(fit$beta[, s], ref$beta), 1e-8)
    }
  }
})

test_that("constant-gamma steps agree with the node-id solver's ridge fits", {
  cs <- c(0.1, 1, 10)
  fit <- call_path(gammas = lapply(cs, rep, times = 4))
  n <- nrow(path_fx$X)
  for (s in seq_along(cs)) {
    one <- rnc_nodeids_solver(path_fx$X, path_fx$Y, path_fx$L, diag(cs[s], 4),
                              diag(n), path_fx$Z, path_fx$lambda)
    expect_lt(rel_diff(fit$alpha_nodeids[, s], one$alpha), 1e-8)
    expect_lt(rel_diff(fit$beta[, s], one$beta), 1e-8)
  }
})

test_that("with Z = I the node-id path is the per-observation path", {
  n <- 30; p <- 3
  d <- make_data(n, p, seed = 22)
  L <- make_laplacian(n, seed = 22)
  gammas <- list(rep(2, p), c(0.5, 1, 3))
  fit <- rnc_nodeids_solver_path(d$X, d$Y, L, 0.8, gammas, diag(n))
  expect_identical(fit$alpha_nodeids, fit$alpha)
  block <- rnc_solver(d$X, d$Y, L, diag(2, p), diag(n), 0.8)
  expect_lt(rel_diff(fit$alpha[, 1], block$alpha), 1e-8)
  expect_lt(rel_diff(fit$beta[, 1], block$beta), 1e-8)
  skip_if_not(exists("rnc_solver_path", asNamespace("tarnwick")))
  solver_path <- get("rnc_solver_path", asNamespace("tarnwick"))
  ref <- solver_path(d$X, d$Y, L, 0.8, gammas)
  expect_lt(rel_diff(fit$alpha, ref$alpha), 1e-8)
  expect_lt(rel_diff(fit$beta, ref$beta), 1e-8)
})

test_that("the list decides the columns: empty, repeated and integer steps", {
  empty <- call_path(gammas = list(), Y = cbind(path_fx$Y, path_fx$Y))
  expect_identical(dim(empty$alpha_nodeids), c(7L, 0L))
  expect_identical(dim(empty$alpha), c(50L, 0L))
  expect_identical(dim(empty$beta), c(4L, 0L))
  fit <- call_path(gammas = list(c(1, 2, 3, 4), 1:4, c(1, 2, 3, 4)))
  for (nm in names(fit)) {
    expect_identical(fit[[nm]][, 1], fit[[nm]][, 2], info = nm)
    expect_identical(fit[[nm]][, 1], fit[[nm]][, 3], info = nm)
  }
})

test_that("bad steps and shapes fail with the errors of their step", {
  n <- nrow(path_fx$X)
  cases <- list(
    list(args = list(gammas = list(rep(1, 4), rep(1, 5))),
         class = "std::logic_error",
         msg = "addition: incompatible matrix dimensions: 4x1 and 5x1"),
    list(args = list(gammas = list(letters[1:4])),
         class = "Rcpp::not_compatible",
         msg = "Not compatible with requested type: [type=character; target=double]."),
    list(args = list(Y = cbind(path_fx$Y, path_fx$Y)),
         class = "std::logic_error",
         msg = "copy into submatrix: incompatible matrix dimensions: 4x1 and 4x2"),
    list(args = list(L = path_fx$L[1:6, 1:6]),
         class = "std::logic_error",
         msg = "addition: incompatible matrix dimensions: 7x7 and 6x6"),
    list(args = list(Z = path_fx$Z[-1, ]),
         class = "std::logic_error",
         msg = "subtraction: incompatible matrix dimensions: 50x50 and 49x49"),
    list(args = list(Y = path_fx$Y[-1, , drop = FALSE]),
         class = "std::logic_error",
         msg = "matrix multiplication: incompatible matrix dimensions: 4x50 and 49x1")
  )
  for (cs in cases) {
    err <- tryCatch(do.call(call_path, cs$args), error = identity)
    expect_identical(conditionMessage(err), cs$msg, info = cs$msg)
    expect_identical(class(err), c(cs$class, "C++Error", "error", "condition"),
                     info = cs$msg)
  }
  err <- tryCatch(call_path(L = path_fx$L * NaN), error = identity)
  expect_s3_class(err, "std::invalid_argument")
  expect_identical(conditionMessage(err), "L[1, 1] is NaN: the entries of L must be finite")
})

# The call boundary: argument conversion, error conditions, result shapes,
# warnings and routine registration, exercised through rnc_solver_naive.

fx <- local({
  d <- make_data(6, 2, seed = 11)
  list(X = d$X, Y = d$Y, L = make_laplacian(6, seed = 11), Q = diag(2),
       W = diag(6), lambda = 0.7)
})

call_naive <- function(...) {
  a <- modifyList(fx, list(...))
  rnc_solver_naive(a$X, a$Y, a$L, a$Q, a$W, a$lambda)
}

test_that("arguments that convert give the same fit as doubles", {
  ref <- call_naive()
  Xi <- matrix(as.integer(round(fx$X * 10)), 6, 2)
  Xi_copy <- Xi
  cases <- list(
    "integer matrix" = list(args = list(X = Xi), ref = call_naive(X = Xi * 1.0)),
    "logical matrix" = list(args = list(W = diag(6) == 1), ref = ref),
    "integer lambda" = list(args = list(lambda = 2L), ref = call_naive(lambda = 2)),
    "logical lambda" = list(args = list(lambda = TRUE), ref = call_naive(lambda = 1)),
    "integer identity" = list(args = list(Q = diag(2L) * 1L), ref = ref)
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    expect_equal(do.call(call_naive, cs$args), cs$ref, tolerance = 1e-12, info = nm)
  }
  expect_identical(Xi, Xi_copy)
  expect_identical(typeof(Xi), "integer")
})

test_that("arguments that do not convert fail with the boundary's messages", {
  cases <- list(
    list(args = list(X = as.vector(fx$X)), class = "Rcpp::not_a_matrix",
         msg = "Not a matrix."),
    list(args = list(Y = matrix(letters[1:6])), class = "Rcpp::not_compatible",
         msg = "Not compatible with requested type: [type=character; target=double]."),
    list(args = list(L = list(1, 2)), class = "Rcpp::not_compatible",
         msg = "Not compatible with requested type: [type=list; target=double]."),
    list(args = list(lambda = c(1, 2)), class = "Rcpp::not_compatible",
         msg = "Expecting a single value: [extent=2]."),
    list(args = list(lambda = numeric(0)), class = "Rcpp::not_compatible",
         msg = "Expecting a single value: [extent=0]."),
    list(args = list(lambda = "a"), class = "Rcpp::not_compatible",
         msg = "Not compatible with requested type: [type=character; target=double].")
  )
  for (cs in cases) {
    err <- tryCatch(do.call(call_naive, cs$args), error = identity)
    expect_s3_class(err, "error")
    expect_identical(conditionMessage(err), cs$msg)
    expect_identical(class(err), c(cs$class, "C++Error", "error", "condition"))
  }
})

test_that("errors from the numeric core carry the C++ class vector", {
  err <- tryCatch(call_naive(X = fx$X[, 0, drop = FALSE], Q = matrix(0, 0, 0)),
                  error = identity)
  expect_identical(class(err), c("std::out_of_range", "C++Error", "error", "condition"))
  expect_identical(conditionMessage(err),
                   "Mat::submat(): indices out of bounds or incorrectly used")
})

test_that("a non-finite network is refused before any solve, as a C++ condition", {
  err <- tryCatch(call_naive(L = fx$L * NaN), error = identity)
  expect_identical(class(err), c("std::invalid_argument", "C++Error", "error", "condition"))
  expect_identical(conditionMessage(err), "L[1, 1] is NaN: the entries of L must be finite")
})

test_that("alpha-beta lists keep 1 x 1 results as matrices", {
  fit <- rnc_solver_naive(matrix(2), matrix(3), matrix(0), matrix(1), matrix(1), 1)
  expect_identical(names(fit), c("alpha", "beta"))
  expect_identical(dim(fit$alpha), c(1L, 1L))
  expect_identical(dim(fit$beta), c(1L, 1L))
  expect_null(dimnames(fit$alpha))
})

test_that("numeric warnings go to the error console and the call continues", {
  msgs <- capture.output(
    out <- capture.output(fit <- call_naive(L = 0 * fx$L, Q = 0 * fx$Q, lambda = 0)),
    type = "message")
  expect_length(out, 0)
  expect_true(any(grepl("^warning: solve\\(\\): system is singular", msgs)))
  expect_true(any(grepl("attempting approx solution$", msgs)))
  expect_identical(dim(fit$alpha), c(6L, 1L))
})

test_that("routines are reachable only by their registered names", {
  reg <- getDLLRegisteredRoutines("tarnwick")$.Call
  naive <- reg[["_tarnwick_rnc_solver_naive"]]
  expect_false(is.null(naive))
  expect_identical(naive$numParameters, 6L)
  expect_error(.Call("R_init_tarnwick", PACKAGE = "tarnwick"), "not available")
  expect_error(.Call("rnc_solver_naive", PACKAGE = "tarnwick"), "not available")
})

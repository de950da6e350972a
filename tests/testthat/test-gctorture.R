# One tiny call of each routine, and one that fails inside the numeric core,
# under gctorture: a garbage collection at every allocation frees any R
# object the library holds unprotected, which then shows as a different
# result or a crash.

gctorture_child <- function(lib, calls) {
  suppressPackageStartupMessages(library("tarnwick", lib.loc = lib, character.only = TRUE))
  run <- function(f, args) {
    tryCatch(suppressWarnings(do.call(f, args, quote = TRUE)),
             error = function(e) paste("error:", conditionMessage(e)))
  }
  lapply(calls, function(cs) {
    f <- get(cs$routine, envir = asNamespace("tarnwick"))
    all <- list(good = cs$good, deep = cs$fails$deep)
    plain <- lapply(all, function(a) run(f, a))
    gctorture(TRUE)
    tortured <- lapply(all, function(a) run(f, a))
    gctorture(FALSE)
    list(plain = plain, tortured = tortured)
  })
}

test_that("every routine gives the same result under gctorture", {
  calls <- tiny_calls()
  res <- run_child(gctorture_child, list(lib = tarnwick_lib(), calls = calls),
                   timeout = 300)
  expect_child_ok(res, "gctorture")
  for (r in names(res$value)) {
    v <- res$value[[r]]
    expect_false(is.character(v$plain$good), info = r)
    expect_true(is.character(v$plain$deep), info = r)
    expect_identical(v$tortured, v$plain, info = r)
  }
})

test_that("the sparse entries behind the interface give the same result under gctorture", {
  # The result lists are assembled from several R objects; one made and not
  # held while the next was made was freed (the logistic fit's coefficients
  # came back as other memory at a million nodes).
  child <- function(lib) {
    suppressPackageStartupMessages(library("tarnwick", lib.loc = lib, character.only = TRUE))
    ns <- asNamespace("tarnwick")
    A <- Matrix::sparseMatrix(i = c(1, 2, 3, 1), j = c(2, 3, 4, 4), x = 1, dims = c(4, 4),
                              symmetric = TRUE)
    A <- methods::as(A, "generalMatrix")
    L <- methods::as(Matrix::Diagonal(x = c(2, 2, 2, 2)) - A, "generalMatrix")
    X <- matrix(c(0.5, -1, 2, 0.3, 1, 0.2, -0.7, 0.4), 4)
    y <- c(1, 0, 1, 1)
    calls <- list(
      logistic = function() {
        ns$rnc_fit_sparse(X, matrix(y), L, diag(0.5, 2), 1, "binomial", "logit", matrix(0, 6),
                          25L, 1e-8, FALSE, numeric(), numeric(), 1:4)
      },
      logistic_path = function() {
        ns$rnc_path_fit_sparse(X, matrix(y), L, 1, "binomial", "logit",
                               list(c(0.5, 0.5), c(1, 1)), matrix(0, 6), 25L, 1e-8, FALSE,
                               numeric(), numeric(), 1:4)
      },
      laplacian = function() ns$network_part_cpp(A, "laplacian"),
      gaussian = function() {
        ns$rnc_fit_sparse(X, matrix(y), L, diag(0.5, 2), 1, "gaussian", "identity",
                          matrix(0, 0, 0), 1L, 0, FALSE, numeric(), rep(1, 4), 1:4)
      })
    plain <- lapply(calls, function(f) f())
    gctorture(TRUE)
    tortured <- lapply(calls, function(f) f())
    gctorture(FALSE)
    list(plain = plain, tortured = tortured)
  }
  res <- run_child(child, list(lib = tarnwick_lib()), timeout = 300)
  expect_child_ok(res, "gctorture")
  expect_named(res$value$plain$logistic, c("alpha", "beta", "iter", "stop", "last_step", "logdet", "G"))
  expect_identical(dim(res$value$plain$logistic$beta), c(2L, 1L))
  for (r in names(res$value$plain)) {
    expect_identical(res$value$tortured[[r]], res$value$plain[[r]], info = r)
  }
})

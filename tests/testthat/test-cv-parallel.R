# Cross-validation through the future framework: the same result under a
# parallel plan as sequentially, and progress signalled one step per fold.

test_that("folds run the same under plan(multisession) as sequentially", {
  skip_if_not_installed("future")
  skip_if(under_sanitizer(), "worker processes are not instrumented")
  net <- iface_network(40, seed = 41)
  d <- iface_data(40, seed = 41)
  foldid <- rep_len(1:4, 40)
  run <- function() {
    cv_rnc(y ~ x1 + x2, data = d, network = net$A, lambda = 0.7,
           penalties = c(3, 0.3, 0.03), foldid = foldid)
  }
  seq_cv <- run()
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  par_cv <- tryCatch(run(), error = function(e) e)
  if (inherits(par_cv, "error") && !inherits(par_cv, "tarnwick_input_error"))
    skip(paste("workers could not run:", conditionMessage(par_cv)))
  expect_identical(par_cv$fold_errors, seq_cv$fold_errors)
  expect_identical(par_cv$index_1se, seq_cv$index_1se)
  # an error in a fold reaches the caller with its class and fields
  X1 <- cbind(as.matrix(d[, c("x1", "x2")]), one = 1)
  err <- tryCatch(cv_rnc(X1, d$y, net$A, lambda = 0.7, penalties = c(1, 0), foldid = foldid),
                  error = identity)
  expect_s3_class(err, "tarnwick_unidentified")
  expect_identical(err$columns, "one")
})

test_that("cross-validation signals one progress step per fold", {
  net <- iface_network(30, seed = 42)
  d <- iface_data(30, seed = 42)
  steps <- 0
  old <- options(progressr.enable = TRUE)   # progress is off outside interactive sessions
  on.exit(options(old), add = TRUE)
  withCallingHandlers(
    cv_rnc(y ~ x1, data = d, network = net$A, lambda = 1, penalties = c(1, 0.1),
           foldid = rep_len(1:3, 30)),
    progression = function(cond) {
      if (identical(cond$type, "update")) steps <<- steps + cond$amount
    })
  expect_equal(steps, 3)
})

test_that("folds run with one BLAS thread and leave the count as they found it", {
  threads <- tarnwick:::blas_threads_cpp
  before <- threads(NA_integer_)
  skip_if(is.na(before), "this BLAS does not expose its thread count")
  on.exit(threads(before), add = TRUE)
  net <- iface_network(30, seed = 43)
  d <- iface_data(30, seed = 43)
  X <- as.matrix(d[, c("x1", "x2")])
  foldid <- rep_len(1:3, 30)
  seen <- integer()
  trace_fold <- function() seen <<- c(seen, threads(NA_integer_))
  suppressMessages(trace(tarnwick:::fold_task, bquote(.(trace_fold)()), print = FALSE, where = asNamespace("tarnwick")))
  on.exit(suppressMessages(untrace(tarnwick:::fold_task, where = asNamespace("tarnwick"))), add = TRUE)
  threads(2L)
  cv_rnc(X, d$y, net$A, lambda = 1, penalties = c(1, 0.1), foldid = foldid)
  expect_identical(unique(seen), 1L)
  expect_identical(threads(NA_integer_), 2L)
  # and after a fold stops with an error
  err <- tryCatch(cv_rnc(cbind(X, one = 1), d$y, net$A, lambda = 1, penalties = c(1, 0),
                         foldid = foldid), error = identity)
  expect_s3_class(err, "tarnwick_unidentified")
  expect_identical(threads(NA_integer_), 2L)
})

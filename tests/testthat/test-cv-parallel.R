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

test_that("folds run with one BLAS thread and leave the counts as they found them", {
  blas <- tarnwick:::blas_threads_cpp
  omp <- tarnwick:::omp_threads_cpp
  before <- c(blas(NA_integer_), omp(NA_integer_))
  skip_if(anyNA(before), "this build cannot set the BLAS's or OpenMP's threads")
  on.exit({ blas(before[1]); omp(before[2]) }, add = TRUE)
  net <- iface_network(30, seed = 43)
  d <- iface_data(30, seed = 43)
  X <- as.matrix(d[, c("x1", "x2")])
  foldid <- rep_len(1:3, 30)
  seen <- NULL
  trace_fold <- function() seen <<- rbind(seen, c(blas(NA_integer_), omp(NA_integer_)))
  ns <- asNamespace("tarnwick")
  suppressMessages(trace(tarnwick:::fold_task, bquote(.(trace_fold)()), print = FALSE, where = ns))
  on.exit(suppressMessages(untrace(tarnwick:::fold_task, where = ns)), add = TRUE)
  blas(2L)
  omp(2L)
  cv_rnc(X, d$y, net$A, lambda = 1, penalties = c(1, 0.1), foldid = foldid)
  # sequentially the package's loops keep both threads
  expect_identical(unique(seen), matrix(c(1L, 2L), 1))
  expect_identical(c(blas(NA_integer_), omp(NA_integer_)), c(2L, 2L))
  # and after a fold stops with an error
  err <- tryCatch(cv_rnc(cbind(X, one = 1), d$y, net$A, lambda = 1, penalties = c(1, 0),
                         foldid = foldid), error = identity)
  expect_s3_class(err, "tarnwick_unidentified")
  expect_identical(c(blas(NA_integer_), omp(NA_integer_)), c(2L, 2L))
  # a task on one of several workers takes one thread for both
  seen <- NULL
  dat <- tarnwick:::fit_data(X, d$y, net$A, NULL, NULL, "gaussian",
                             tarnwick:::network_reading("auto", "refuse", NULL), NULL, NULL)
  task <- tarnwick:::fold_worker(dat, foldid,
                                 list(which(foldid == 1)), 1, list(c(1, 1)), FALSE, TRUE,
                                 tarnwick:::cv_control("gaussian", NULL, 100L, 1e-8), shared = TRUE)
  task(list(fold = 1L, lambdas = 1L))
  expect_identical(unique(seen), matrix(c(1L, 1L), 1))
  expect_identical(c(blas(NA_integer_), omp(NA_integer_)), c(2L, 2L))
})

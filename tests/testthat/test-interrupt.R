# SIGINT stops a long logistic fit promptly, and the R process that ran it
# stays usable.

# A fit that never stops by itself: tol = 0 is never beaten, the cap is the
# largest int, and heavy penalties keep every probability far from the guard.
long_logistic_args <- function(n = 600, p = 5) {
  a <- sweep_logistic_args(n, p)
  replace(a, c("Q", "lambda", "max_iter", "tol"),
          list(diag(10, p), 10, .Machine$integer.max, 0))
}

test_that("SIGINT stops a long logistic fit and the R process stays usable", {
  rs <- callr::r_session$new()
  on.exit(rs$close(), add = TRUE)
  rs$run(function(lib) {
    suppressPackageStartupMessages(library("tarnwick", lib.loc = lib, character.only = TRUE))
  }, list(lib = tarnwick_lib()))

  rs$call(function(args) {
    tryCatch(do.call(rnc_logistic_solver, args), interrupt = function(e) "interrupted")
  }, list(args = long_logistic_args()))
  Sys.sleep(2)
  expect_identical(rs$poll_process(0), "timeout")  # still fitting

  t0 <- Sys.time()
  rs$interrupt()
  expect_identical(rs$poll_process(child_timeout(10) * 1000), "ready")
  elapsed <- as.numeric(difftime(Sys.time(), t0, units = "secs"))
  expect_lt(elapsed, child_timeout(2))
  res <- rs$read()
  expect_identical(res$result, "interrupted")

  small <- sweep_logistic_args(30, 3)
  again <- rs$run(function(args) do.call(rnc_logistic_solver, args), list(args = small))
  expect_equal(again, do.call(rnc_logistic_solver, small), tolerance = 1e-10)
})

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

# An interrupt that R acts on inside the compiled code, where one of R's
# allocations ends a collection (a path allocates its intercepts once its
# network system is solved), leaves the C++ frames as an exception, and the
# call keeps none of what it held: before, a path interrupted there kept
# about 30 MB at the 3 x 10^5 nodes here. The interrupts fall at points
# spread over the call, timed from its start (a file the child makes); one
# that comes after the call lands in a pause inside the same handler.
test_that("interrupted paths keep no memory", {
  rs <- callr::r_session$new(callr::r_session_options(env = c(callr::rcmd_safe_env(), steady_malloc())))
  on.exit(rs$close(), add = TRUE)
  rs$run(function(lib, resident_mb, big_chain_data) {
    suppressPackageStartupMessages(library("tarnwick", lib.loc = lib, character.only = TRUE))
    d <- big_chain_data(3e5)
    run <- function() rnc_path(d$x, d$y, d$network, lambda = 1)
    run()
    assign("resident_mb", resident_mb, globalenv())
    assign("interrupted", function(pause, started) {
      tryCatch({ file.create(started); run(); Sys.sleep(pause); "not interrupted" },
               interrupt = function(e) "interrupted")
    }, globalenv())
  }, list(lib = tarnwick_lib(), resident_mb = resident_mb, big_chain_data = big_chain_data))
  started <- tempfile("started-")
  on.exit(unlink(started), add = TRUE)
  t0 <- Sys.time()
  expect_identical(rs$run(function(f) interrupted(0, f), list(started)), "not interrupted")
  full <- as.numeric(difftime(Sys.time(), t0, units = "secs"))

  hit <- function(at) {
    vapply(at, function(fraction) {
      unlink(started)
      rs$call(function(pause, f) interrupted(pause, f), list(child_timeout(60), started))
      deadline <- Sys.time() + child_timeout(60)
      while (!file.exists(started) && Sys.time() < deadline) Sys.sleep(0.01)
      Sys.sleep(fraction * full)
      rs$interrupt()
      if (rs$poll_process(child_timeout(60) * 1000) != "ready") return("no answer")
      res <- rs$read()
      if (is.null(res$error)) res$result else conditionMessage(res$error)
    }, "")
  }
  first <- hit(c(0.3, 0.5, 0.7, 0.9))  # R's heap and the allocator settle
  before <- rs$run(function() resident_mb())
  results <- c(first, hit(seq(0.05, 0.95, length.out = 16)))
  after <- rs$run(function() resident_mb())
  expect_identical(unique(results), "interrupted")
  if (!under_sanitizer()) {
    expect(after - before < 20,
           sprintf("resident memory grew by %.1f MB over 16 interrupted paths (%.1f to %.1f)",
                   after - before, before, after))
  }
})

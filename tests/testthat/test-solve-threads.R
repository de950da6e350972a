# The cost model weighs the threads the block conjugate gradients take: only
# systems large enough for their loops to run on threads, and by less than
# the threads' count (the iterations are bound by memory).

test_that("the iterations' cost falls with the threads they take, by less than their count", {
  costs <- function(n, threads, ...) {
    tarnwick:::rnc_solve_costs(n, 11 * n, 11, 1e-12, 59, TRUE, TRUE,
                               threads = threads, ...)
  }
  cases <- list(list(n = 1e6, taken = c(1, 2, 7)),
                list(n = 7e4, taken = c(1, 2, 7)),
                # 11 columns of 10^4 rows stay on one thread
                list(n = 1e4, taken = c(1, 1, 1)))
  for (case in cases) {
    got <- lapply(c(1, 2, 7), function(t) costs(case$n, t))
    expect_identical(vapply(got, `[[`, 0, "cg_threads"), case$taken,
                     info = format(case$n))
    per <- vapply(got, `[[`, 0, "per_iteration")
    gain <- per[1] / per
    if (case$taken[3] == 1) {
      expect_identical(gain, c(1, 1, 1), info = format(case$n))
    } else {
      expect_true(all(diff(gain) > 0) && all(gain[-1] < c(2, 7)),
                  info = format(case$n))
    }
  }
  # A random geometric graph of 10^6 rows whose counted factor (6.2e9 flops,
  # 2.8e7 entries) took 3.6 to 4.5 s on two cores and on seven, where CG took
  # 3.8 s on two and 1.2 on seven: the factor on two threads, a CG run whose
  # rate decides on seven.
  step <- function(threads) {
    costs(1e6, threads, factor_flops = 6.18e9, factor_nnz = 2.8e7,
          asked = 1e-10)$planar_step
  }
  expect_identical(c(step(2), step(7)), c("factor", "cg_probe"))
  expect_error(costs(1e6, 0), "threads >= 1")
})

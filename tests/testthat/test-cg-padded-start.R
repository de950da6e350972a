# Conjugate gradients started from a given solution where the columns are
# padded to a power of two (3 to 4, 5 to 8): the start is read, scaled and
# recomputed on the real columns only, and gives the path solved without it.

test_that("a start gives the cold path where the columns are padded", {
  L <- as_dgc(make_laplacian(400, deg = 6, seed = 8))
  for (p in c(2, 4)) {
    dat <- make_data(400, p, seed = p)
    gam <- lapply(c(10, 0.1), rep, p)
    first <- rnc_solver_path_sparse(dat$X, dat$Y, L, 0.5, gam, FALSE, NULL, TRUE)
    cold <- rnc_solver_path_sparse(dat$X, dat$Y, L, 0.9, gam, FALSE, NULL, TRUE)
    expect_gt(cold$iterations, 0, label = paste("iterations, p =", p))
    for (start in list(first$solved, -1e6 * first$solved)) {
      warm <- rnc_solver_path_sparse(dat$X, dat$Y, L, 0.9, gam, FALSE, start, TRUE)
      expect_equal(warm$beta, cold$beta, tolerance = 1e-10, info = paste("p =", p))
      expect_equal(warm$alpha, cold$alpha, tolerance = 1e-10, info = paste("p =", p))
      expect_lte(warm$iterations, cold$iterations)
    }
  }
})

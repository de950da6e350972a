# The certified sparse solve behind every kernel: agreement with the dense
# solve on each graph family, the edge of the certificate, and the dense
# path kept exactly for everything outside it.

rel_err <- function(x, ref) max(abs(x - ref)) / max(abs(ref))

# Plain-R dense solve of the normal equations with the intercepts
# eliminated through A = diag(w) + lambda L.
eliminated_oracle <- function(X, Y, L, Q, w, lambda) {
  k <- ncol(Y)
  S <- solve(diag(w) + lambda * L, cbind(w * Y, w * X))
  SY <- S[, seq_len(k), drop = FALSE]
  SX <- S[, -seq_len(k), drop = FALSE]
  beta <- solve(crossprod(X, w * X) + Q - crossprod(w * X, SX),
                crossprod(X, w * Y) - crossprod(w * X, SY))
  list(alpha = SY - SX %*% beta, beta = beta)
}

test_that("certified systems are solved sparsely and agree with the dense solve", {
  for (fam in names(graph_families())) {
    L <- graph_families()[[fam]]
    n <- nrow(L)
    set.seed(2)
    B <- matrix(rnorm(3 * n), n, 3)
    for (lambda in c(0.01, 1, 50)) {
      A <- diag(n) + lambda * L
      ref <- solve(A, B)
      for (method in c("auto", "cg", "cholesky")) {
        info <- sprintf("%s, lambda = %g, %s", fam, lambda, method)
        out <- rnc_sparse_solve(as_dgc(A), B, method)
        expect_true(out$method %in% c("cg", "cholesky"), info = info)
        if (method != "auto") expect_identical(out$method, method, info = info)
        expect_lt(rel_err(out$x, ref), 1e-10)
        expect_lte(out$kappa, 1 + 2 * lambda * max(diag(L)) + 1e-9)
      }
    }
  }
})

test_that("certified systems solved densely agree with the general solve", {
  # a complete graph: every entry stored, so the dense solve is the cheaper
  n <- 400
  set.seed(3)
  L <- n * diag(n) - matrix(1, n, n)
  B <- matrix(rnorm(2 * n), n, 2)
  for (w in list(rep(1, n), runif(n, 0.5, 2))) {
    A <- diag(w) + 0.5 * L
    for (method in c("auto", "dense")) {
      out <- rnc_sparse_solve(as_dgc(A), B, method)
      expect_identical(out$method, "dense")
      expect_lt(rel_err(out$x, solve(A, B)), 1e-13)
    }
  }
})

test_that("weighted systems with positive weights are certified", {
  L <- geometric_laplacian(1600, radius = 0.04, seed = 4)
  set.seed(4)
  w <- runif(1600, 0.05, 3)
  B <- matrix(rnorm(3200), 1600, 2)
  A <- diag(w) + 2 * L
  out <- rnc_sparse_solve(as_dgc(A), B)
  expect_true(out$method %in% c("cg", "cholesky"))
  expect_lt(rel_err(out$x, solve(A, B)), 1e-10)
})

test_that("the solution does not depend on the other right-hand sides", {
  L <- random_laplacian(80, seed = 5)
  A <- as_dgc(diag(80) + L)
  set.seed(5)
  B <- matrix(rnorm(80 * 4), 80, 4)
  all <- rnc_sparse_solve(A, B, "cg")$x
  for (j in 1:4) {
    expect_identical(rnc_sparse_solve(A, B[, j, drop = FALSE], "cg")$x,
                     all[, j, drop = FALSE])
  }
})

test_that("systems just outside the certificate take the dense path unchanged", {
  n <- 1600
  L <- random_laplacian(n, seed = 6)
  set.seed(6)
  B <- matrix(rnorm(2 * n), n, 2)
  A0 <- diag(n) + L
  weak <- A0
  weak[1, 1] <- weak[1, 1] - 1             # row 1 dominant without margin
  skew <- A0
  j <- which(L[1, -1] != 0)[1] + 1
  skew[1, j] <- skew[1, j] * (1 + 1e-9)    # symmetric only to 1e-9
  ill <- 1e-7 * diag(n) + L                # condition bound above 1e6
  nonfinite <- A0
  nonfinite[3, 3] <- NaN
  cases <- list(weak = weak, skew = skew, ill = ill, nonfinite = nonfinite,
                "non-finite right-hand side" = A0)
  for (nm in names(cases)) {
    Bc <- if (nm == "non-finite right-hand side") replace(B, 5, Inf) else B
    auto <- rnc_sparse_solve(as_dgc(cases[[nm]]), Bc)
    dense <- rnc_sparse_solve(as_dgc(cases[[nm]]), Bc, "dense")
    expect_identical(auto$method, "dense", info = nm)
    expect_identical(auto$x, dense$x, info = nm)
    expect_error(rnc_sparse_solve(as_dgc(cases[[nm]]), Bc, "cg"),
                 "not certified", info = nm)
  }
  # Inside the edge: a small positive margin is enough.
  inside <- weak
  inside[1, 1] <- inside[1, 1] + 0.1
  expect_identical(rnc_sparse_solve(as_dgc(inside), B)$method %in%
                     c("cg", "cholesky"), TRUE)
})

test_that("a singular system still warns and is solved approximately", {
  L <- lattice_laplacian(4)
  B <- matrix(1:16 - 8.5, 16, 1)
  msgs <- console_messages(out <- rnc_sparse_solve(as_dgc(L), B))
  expect_identical(out$method, "dense")
  expect_true(any(grepl("^warning: solve\\(\\): system is singular", msgs)))
  expect_lt(max(abs(L %*% out$x - B)), 1e-10)
  # Through a routine: an all-zero weight matrix leaves lambda L alone.
  d <- make_data(16, 2, 2)
  msgs <- console_messages(
    fit <- rnc_solver(d$X, d$Y, L, diag(2), 0 * diag(16), 1))
  expect_true(any(grepl("^warning: solve\\(\\): system is singular", msgs)))
})

test_that("the augmented system is solved around its dense border", {
  for (fam in c("lattice", "random")) {
    L <- graph_families()[[fam]]
    n <- nrow(L)
    d <- make_data(n, 3, 2, seed = 7)
    Q <- diag(c(0.5, 1, 2))
    for (w in list(rep(1, n), runif(n, 0.5, 2))) {
      W <- diag(w)
      WX <- w * d$X
      M <- rbind(cbind(W + 0.7 * L, WX), cbind(t(WX), crossprod(d$X, WX) + Q))
      b <- rbind(w * d$Y, crossprod(WX, d$Y))
      out <- rnc_sparse_solve(as_dgc(M), b)
      expect_match(out$method, "^bordered ", info = fam)
      expect_lt(rel_err(out$x, solve(M, b)), 1e-9)
      expect_fit_equal(rnc_solver_naive(d$X, d$Y, L, Q, W, 0.7),
                       eliminated_oracle(d$X, d$Y, L, Q, w, 0.7), tol = 1e-9,
                       info = fam)
    }
  }
})

test_that("the routines on certified systems match the plain dense solve", {
  for (fam in names(graph_families())) {
    L <- graph_families()[[fam]]
    n <- nrow(L)
    d <- make_data(n, 3, seed = 8)
    Q <- diag(3) * 0.3
    w <- runif(n, 0.5, 2)
    for (lambda in c(0.05, 3)) {
      info <- sprintf("%s, lambda = %g", fam, lambda)
      one <- eliminated_oracle(d$X, d$Y, L, Q, rep(1, n), lambda)
      expect_fit_equal(rnc_solver(d$X, d$Y, L, Q, diag(n), lambda), one,
                       tol = 1e-9, info = info)
      path <- rnc_solver_path(d$X, d$Y, L, lambda, list(rep(0.3, 3), 1:3))
      expect_lt(rel_diff(path$alpha[, 1], one$alpha), 1e-9)
      expect_lt(rel_diff(path$beta[, 1], one$beta), 1e-9)
      ids <- rnc_nodeids_solver_path(d$X, d$Y, L, lambda, list(rep(0.3, 3)),
                                     diag(n))
      expect_lt(rel_diff(ids$alpha_nodeids[, 1], one$alpha), 1e-9)
      expect_lt(rel_diff(ids$beta[, 1], one$beta), 1e-9)
      expect_fit_equal(rnc_solver_naive(d$X, d$Y, L, Q, diag(n), lambda), one,
                       tol = 1e-9, info = info)
      expect_fit_equal(rnc_nodeids_solver_naive(d$X, d$Y, L, Q, diag(n),
                                                diag(n), lambda),
                       one, tol = 1e-9, info = info)
    }
    expect_fit_equal(rnc_solver(d$X, d$Y, L, Q, diag(w), 3),
                     eliminated_oracle(d$X, d$Y, L, Q, w, 3), tol = 1e-9,
                     info = fam)
  }
})

test_that("the cost model is a pure function of the system's shape", {
  cost <- function(...) {
    args <- utils::modifyList(list(n = 1e4, nnz = 1e5, k = 11, tau = 1e-12, jacobi = 50,
                                   strict = FALSE, planar = FALSE), list(...))
    do.call(rnc_solve_costs, args)
  }
  base <- cost()
  expect_identical(cost(), base)
  # the dense solve is out of the question when strict or too large to hold
  expect_true(is.finite(base$dense))
  expect_identical(cost(strict = TRUE)$dense, Inf)
  expect_identical(cost(n = 5e4)$dense, Inf)
  # costs grow with the system, and a tighter bound promises fewer iterations
  bigger <- cost(n = 2e4, nnz = 2e5, k = 22)
  for (nm in c("per_iteration", "dense", "ordering")) expect_gt(bigger[[nm]], base[[nm]])
  expect_lt(cost(jacobi = 5)$bound_iterations, base$bound_iterations)
  expect_identical(cost(jacobi = Inf)$bound_iterations, Inf)
  expect_gt(cost(tau = 1e-14)$probe, base$probe)
  # orderings of lattice-like graphs cost in proportion to their entries
  expect_lt(cost(n = 1e6, nnz = 5e6, planar = TRUE)$ordering,
            cost(n = 1e6, nnz = 5e6)$ordering)
  expect_gt(cost(factor_flops = 2e9, factor_nnz = 1e7)$cholesky, 0)
  # a factor with enough flops per entry is made in supernodes, whose dense
  # kernels make a flop cheaper than the simplicial one
  expect_lt(cost(factor_flops = 4.1e8, factor_nnz = 1e7)$cholesky,
            cost(factor_flops = 3.9e8, factor_nnz = 1e7)$cholesky)
  expect_error(cost(tau = 0), "tau in \\(0, 1\\)")
  # the accuracy asked of CG: the caller's, or its reach (64 eps kappa); where
  # the dense solve could be taken instead and that reach is just beyond the
  # 1e-10 CG may promise, the promise itself
  eps <- .Machine$double.eps
  accuracy <- list(list(kappa = 50, strict = FALSE, tau = 1e-12),
                   list(kappa = 7e3, strict = FALSE, tau = 64 * eps * 7e3),
                   list(kappa = 1e4, strict = FALSE, tau = 1e-10),
                   list(kappa = 5e4, strict = FALSE, tau = 1e-10),
                   list(kappa = 6e4, strict = FALSE, tau = 64 * eps * 6e4),
                   list(kappa = 1e4, strict = TRUE, tau = 64 * eps * 1e4),
                   list(kappa = 1e6, strict = FALSE, tau = 64 * eps * 1e6))
  for (a in accuracy) {
    expect_equal(cost(kappa = a$kappa, strict = a$strict, asked = 1e-12)$cg_accuracy, a$tau,
                 tolerance = 1e-14, info = paste(a$kappa, a$strict))
  }
  expect_identical(cost()$cg_accuracy, NA_real_)
})

test_that("a forest is solved through its factor, which has no fill", {
  # a star, a random tree and a forest of two trees and an isolated node
  n <- 500
  set.seed(6)
  tree <- cbind(2:n, vapply(2:n, function(v) sample.int(v - 1, 1), 1))
  edges <- list(star = cbind(1, 2:n), tree = tree,
                forest = rbind(tree[tree[, 1] <= 200, ], tree[tree[, 1] > 201 & tree[, 2] > 201, ]))
  for (nm in names(edges)) {
    L <- edges_laplacian(n, edges[[nm]])
    for (lambda in c(0.01, 1)) {
      A <- diag(runif(n, 0.5, 2)) + lambda * L
      B <- matrix(rnorm(2 * n), n, 2)
      out <- rnc_sparse_solve(as_dgc(A), B)
      info <- sprintf("%s, lambda = %g", nm, lambda)
      expect_identical(out$method, "cholesky", info = info)
      expect_equal(out$factor_nnz, (sum(A != 0) + n) / 2, info = info)
      expect_lt(rel_err(out$x, solve(A, B)), 1e-12)
    }
  }
  # one cycle more and it is no forest: the choice is the usual one
  L <- edges_laplacian(n, rbind(edges$star, c(2, 3)))
  out <- rnc_sparse_solve(as_dgc(diag(n) + 0.01 * L), matrix(rnorm(n), n))
  expect_identical(out$method, "cg")
})

test_that("unequal weights under a heavy penalty are solved by CG to the accuracy it promises", {
  # lambda = 100 on a random graph: a condition bound near 10^4, whose
  # rounding reach (64 eps kappa) is just beyond 1e-10, where CG takes a
  # tenth of the factor's time
  L <- random_laplacian(1000, deg = 10, seed = 5)
  set.seed(5)
  A <- diag(runif(1000, 0.5, 2)) + 100 * L
  B <- matrix(rnorm(3000), 1000, 3)
  out <- rnc_sparse_solve(as_dgc(A), B)
  expect_gt(64 * .Machine$double.eps * out$kappa, 1e-10)
  expect_identical(out$method, "cg")
  expect_lt(rel_err(out$x, solve(A, B)), 1e-10)
})

test_that("the plan of a solve opens by its shape alone", {
  open <- function(...) {
    args <- utils::modifyList(list(n = 1e5, nnz = 1e6, k = 11, tau = 1e-12, jacobi = 50,
                                   strict = FALSE, planar = FALSE), list(...))
    do.call(rnc_solve_costs, args)$opening
  }
  cases <- list(
    # a small system: the dense solve costs less than the iterations' probe
    list(args = list(n = 300, nnz = 3000), opening = "dense"),
    # a random graph of 1000 rows and degree 10: the probe (about 2 ms),
    # where the dense solve takes 7 ms
    list(args = list(n = 1000, nnz = 11000), opening = "cg_probe"),
    # an accuracy out of the iterations' reach: a factor counted first where
    # the dense solve costs well over the ordering, else the dense solve
    list(args = list(tau = 1e-8), opening = "count_factor"),
    list(args = list(tau = 1e-8, n = 2000, nnz = 6000), opening = "count_factor"),
    list(args = list(tau = 1e-8, n = 300, nnz = 3000), opening = "count_factor"),
    # (a matrix with half its entries stored costs more to order than to
    # solve densely)
    list(args = list(tau = 1e-8, n = 1000, nnz = 5e5), opening = "dense"),
    # a large expander: a short run first
    list(args = list(), opening = "cg_probe"),
    list(args = list(strict = TRUE, n = 300, nnz = 3000), opening = "cg_probe"),
    # a lattice-like graph: the factor is counted first, even when small
    list(args = list(planar = TRUE), opening = "count_factor"),
    list(args = list(planar = TRUE, n = 300, nnz = 1500), opening = "count_factor"),
    # unless it is well conditioned: then CG, except where the breadth-first
    # levels are so narrow (a path) that the factor in their band is cheaper
    list(args = list(planar = TRUE, jacobi = 2, widest = 1000), opening = "cg_probe"),
    list(args = list(planar = TRUE, jacobi = 2, widest = 2), opening = "count_factor"),
    # or the graph so small that its few iterations cost more than its
    # factor (a 15 x 20 lattice), which at 1000 rows they no longer do
    list(args = list(planar = TRUE, jacobi = 2, n = 300, nnz = 1500, widest = 20),
         opening = "count_factor"),
    list(args = list(planar = TRUE, jacobi = 2, n = 1000, nnz = 5000, widest = 32),
         opening = "cg_probe"),
    # (levels not known: counted as before)
    list(args = list(planar = TRUE, jacobi = 2), opening = "count_factor"),
    # strict and a bound too weak for the asked accuracy: a small factor
    list(args = list(strict = TRUE, n = 1e4, nnz = 1e5, tau = 1e-9, asked = 1e-10),
         opening = "accurate_factor"),
    list(args = list(strict = TRUE, n = 1e5, tau = 1e-9, asked = 1e-10),
         opening = "cg_probe"),
    # a forest: its factor has no fill, and is counted first whatever else
    # the shape says
    list(args = list(forest = TRUE), opening = "count_factor"),
    list(args = list(forest = TRUE, n = 300, nnz = 900), opening = "count_factor"),
    list(args = list(forest = TRUE, tau = 1e-8, n = 1000, nnz = 2998), opening = "count_factor"))
  for (cs in cases) {
    expect_identical(do.call(open, cs$args), cs$opening,
                     info = paste(names(cs$args), cs$args, collapse = ", "))
  }
})

test_that("a graph is lattice-like by the widest level of its breadth-first search", {
  like <- function(n, widest) {
    rnc_solve_costs(n = n, nnz = 5 * n, k = 11, tau = 1e-12, jacobi = 9, strict = TRUE,
                    planar = FALSE, widest = widest)$lattice_like
  }
  cases <- list(
    # a 1000 x 1000 lattice, and a random graph whose levels hold a third
    list(n = 1e6, widest = 1999, like = TRUE), list(n = 1e6, widest = 3e5, like = FALSE),
    # at 300 rows 16 sqrt(n) is most of the graph, so a random graph of
    # degree 10 (a level of 150) counts as lattice-like too: its small
    # factor is counted first
    list(n = 300, widest = 150, like = TRUE), list(n = 300, widest = 20, like = TRUE),
    list(n = 300, widest = 290, like = FALSE))
  for (cs in cases) {
    expect_identical(like(cs$n, cs$widest), cs$like, info = paste(cs$n, cs$widest))
  }
  expect_identical(like(300, NA), NA)
})

test_that("an expander is solved by CG with no factor counted where its guessed factor costs more", {
  # the widest breadth-first level against its component's rows (levels as
  # measured at 500 rows: random graphs of degree 4 and 10 and a block model
  # 206, 341 and 258 rows; a lattice 20, a random geometric graph 53, a path
  # 1); a quarter is the line, and components under 32 rows never count
  levels <- function(widest, n) {
    rnc_solve_costs(n = n, nnz = 5 * n, k = 11, tau = 1e-12, jacobi = 9, strict = FALSE,
                    planar = TRUE, widest = widest)$expander_levels
  }
  cases <- list(list(206, 500, TRUE), list(341, 500, TRUE), list(258, 500, TRUE),
                list(20, 500, FALSE), list(53, 500, FALSE), list(1, 500, FALSE),
                list(125, 500, FALSE), list(126, 500, TRUE), list(20, 31, FALSE),
                list(9, 32, TRUE))
  for (cs in cases) {
    expect_identical(levels(cs[[1]], cs[[2]]), cs[[3]], info = paste(cs[1:2], collapse = " of "))
  }
  expect_identical(levels(NA, 500), NA)
  # How such a graph's solve opens: the dense solve where that costs less
  # than both the rest (degree 10 at 150 rows, on one BLAS thread; not
  # degree 4, whose 3-core holds two thirds of its widest level); a CG
  # probe where the factor its levels suggest (each component's widest
  # level as a dense block) costs more, counted and made, than the run it
  # is expected to need (a probe, three where its bound is far beyond one);
  # else its factor counted first, as a lattice's. Widest levels and
  # entries as measured: degree 10 about 0.6 n, degree 4 0.4 n, five
  # components of n / 5 rows 0.6 of each.
  open <- function(n, deg, jacobi, share, parts = 1, expander = TRUE, tau = 1e-12,
                   strict = FALSE) {
    w <- share * n / parts
    rnc_solve_costs(n = n, nnz = (deg + 1) * n, k = 11, tau = tau, jacobi = jacobi,
                    strict = strict, planar = TRUE, widest = w, expander = expander,
                    guess_nnz = parts * w^2 / 2, guess_flops = parts * w^3 / 3)$opening
  }
  cases <- list(
    list(500, 10, 25, 0.6, 1, "cg_probe"), list(1000, 10, 2000, 0.55, 1, "cg_probe"),
    list(4000, 4, 25, 0.4, 1, "cg_probe"), list(300, 4, 25, 0.4, 1, "count_factor"),
    list(300, 4, 2000, 0.4, 1, "count_factor"), list(500, 5, 25, 0.6, 5, "count_factor"),
    list(150, 10, 25, 0.5, 1, "dense"), list(150, 4, 25, 0.27, 1, "count_factor"))
  for (cs in cases) {
    expect_identical(do.call(open, cs[1:5]), cs[[6]], info = paste(cs[1:5], collapse = ", "))
  }
  expect_identical(open(500, 10, 25, 0.6, expander = FALSE), "count_factor")
  # never the dense solve where it is not allowed (strict, or too large to
  # hold), also where CG cannot reach the accuracy asked
  expect_identical(open(150, 10, 25, 0.5, tau = 1e-6), "dense")
  expect_identical(open(150, 10, 25, 0.5, strict = TRUE), "count_factor")
  expect_identical(open(5e4, 10, 25, 0.5, tau = 1e-6), "count_factor")
  expect_false(rnc_solve_costs(n = 1e5, nnz = 1.1e6, k = 11, tau = 1e-6, jacobi = 25,
                               strict = FALSE, planar = TRUE, widest = 500,
                               expander = TRUE)$opening == "dense")
  # the guess in the cost of counting and making it
  costs <- rnc_solve_costs(n = 300, nnz = 3300, k = 11, tau = 1e-12, jacobi = 25,
                           strict = FALSE, planar = TRUE, widest = 180, expander = TRUE,
                           guess_nnz = 180^2 / 2, guess_flops = 180^3 / 3,
                           factor_flops = 180^3 / 3, factor_nnz = 300 + 180^2 / 2)
  expect_equal(costs$guessed, costs$count + costs$cholesky)
  # the solves themselves: a random graph of degree 10 at 200 rows takes
  # the dense solve (0.14 ms, against 0.29 for the factor counted first);
  # random graphs of degree 10 at 500 rows and of degree 4 at 1000 take
  # CG; five random components of 100 rows, degree 4 at 300 rows and a
  # 20 x 25 lattice the factor; and so does degree 4 at
  # 1000 rows and lambda = 100, whose guess leaves out the third of its
  # widest level's rows outside the 3-core (its factor 1.45 ms against
  # 1.95 for 64 iterations)
  five <- do.call(rbind, lapply(0:4, function(k) {
    set.seed(k)
    v <- k * 100 + 1:100
    rbind(cbind(v, c(v[-1], v[1])), matrix(sample(v, 600, TRUE), ncol = 2))
  }))
  graphs <- list(random10_200 = list(random_laplacian(200, deg = 10, seed = 3), "dense"),
                 random10 = list(random_laplacian(500, deg = 10, seed = 3), "cg"),
                 random4 = list(random_laplacian(1000, deg = 4, seed = 3), "cg"),
                 random4_stiff = list(random_laplacian(1000, deg = 4, seed = 3), "cholesky",
                                      100),
                 components = list(edges_laplacian(500, five), "cholesky"),
                 random4_300 = list(random_laplacian(300, deg = 4, seed = 3), "cholesky"),
                 lattice = list(lattice_laplacian(20, 25), "cholesky"))
  for (g in names(graphs)) {
    L <- graphs[[g]][[1]]
    n <- nrow(L)
    set.seed(3)
    B <- matrix(rnorm(n * 11), n, 11)
    A <- diag(n) + if (length(graphs[[g]]) > 2) graphs[[g]][[3]] * L else L
    out <- rnc_sparse_solve(as_dgc(A), B)
    expect_identical(out$method, graphs[[g]][[2]], info = g)
    expect_lt(rel_err(out$x, solve(A, B)), 1e-10)
  }
})

test_that("a factor is counted after a probe only where the work left is worth it", {
  # 4000 rows, 5 entries each, 31 iterations done; lambda = 100
  budget <- function(...) {
    args <- utils::modifyList(list(n = 4000, nnz = 20000, k = 11, tau = 1e-12, jacobi = 2000,
                                   strict = FALSE, planar = TRUE, widest = 60, done = 31),
                              list(...))
    do.call(rnc_solve_costs, args)$probe_factor_budget
  }
  # a lattice-like graph with far to go: a factor within the work left
  expect_gt(budget(remaining = 300), 0)
  # nearly done (no more than twice the iterations done): none
  expect_identical(budget(remaining = 40), 0)
  # an expander: none where its guessed factor costs more than the work
  # left, else as for the lattice
  big <- list(remaining = 300, expander = TRUE, widest = 1600,
              guess_nnz = 1600^2 / 2, guess_flops = 1600^3 / 3)
  expect_identical(do.call(budget, big), 0)
  expect_gt(do.call(budget, utils::modifyList(big, list(guess_nnz = 300^2 / 2,
                                                        guess_flops = 300^3 / 3))), 0)
  expect_identical(budget(), NA_real_)
})

test_that("a lattice-like graph's counted factor is weighed against the CG bound", {
  # a million rows, 5 entries each, 11 right-hand sides; the factor of a
  # 1000 x 1000 lattice under its ordering
  step <- function(jacobi, flops = 1.82e10, nnz = 4.47e7, strict = TRUE) {
    rnc_solve_costs(n = 1e6, nnz = 5e6, k = 11, tau = 1e-12, jacobi = jacobi,
                    strict = strict, planar = TRUE, factor_flops = flops,
                    factor_nnz = nnz)$planar_step
  }
  cases <- list(
    # lambda = 1: the bound (about 43 iterations) is cheaper than the factor
    list(jacobi = 9, step = "cg"),
    # lambda = 100: the bound (about 400) is far dearer
    list(jacobi = 801, step = "factor"),
    # in between, a short run decides
    list(jacobi = 81, step = "cg_probe"),
    # no factor fits and the dense solve is out: CG
    list(jacobi = 801, flops = 0, nnz = 0, step = "cg"))
  for (cs in cases) {
    got <- do.call(step, cs[setdiff(names(cs), "step")])
    expect_identical(got, cs$step, info = paste(names(cs), cs, collapse = ", "))
  }
})

test_that("the Cholesky factor is supernodal where fronts are large and refuses indefinite systems", {
  n <- 1500
  graphs <- list(path = edges_laplacian(n, cbind(1:(n - 1), 2:n)),
                 dense_geometric = geometric_laplacian(n, radius = 0.09, seed = 7))
  set.seed(7)
  B <- matrix(rnorm(2 * n), n, 2)
  for (g in names(graphs)) {
    L <- graphs[[g]]
    A <- diag(n) + 5 * L
    out <- rnc_sparse_solve(as_dgc(A), B, "cholesky", strict = TRUE)
    expect_identical(out$supernodal, g == "dense_geometric", info = g)
    expect_gt(out$factor_flops, out$factor_nnz)
    expect_lt(rel_err(out$x, solve(A, B)), 1e-10)
    # The normalised Laplacian shifted past its smallest eigenvalue: not
    # diagonally dominant, and indefinite.
    dg <- diag(L)
    M <- diag(n) - (diag(dg) - L) / sqrt(outer(dg, dg)) - 0.5 * diag(n)
    expect_lt(min(eigen(M, symmetric = TRUE, only.values = TRUE)$values), 0)
    expect_error(rnc_sparse_solve(as_dgc(M), B, "cholesky", strict = TRUE),
                 "not symmetric positive definite", info = g)
  }
})

test_that("small supernodal factorisations and dense solves take one BLAS thread and leave the count as it was", {
  threads <- function(flops) {
    rnc_solve_costs(n = 4000, nnz = 3e4, k = 11, tau = 1e-12, jacobi = 9, strict = TRUE,
                    planar = TRUE, factor_flops = flops, factor_nnz = 3e5)$factor_blas_threads
  }
  # five random components of 800 rows (4.6e7 flops) on one thread; a
  # random graph of degree 4 and 4000 rows (2.4e8) on all of them
  expect_identical(vapply(c(4.6e7, 2.4e8, Inf), threads, 0L), c(1L, 0L, 0L))
  # the dense solve on one thread up to about 500 rows with 11 right-hand
  # sides (fifteen threads took four times as long at 150 rows, twice at
  # 300), and on all of them from 700
  dense_threads <- function(n, k = 11) {
    rnc_solve_costs(n = n, nnz = 5 * n, k = k, tau = 1e-12, jacobi = 9, strict = FALSE,
                    planar = FALSE)$dense_blas_threads
  }
  expect_identical(vapply(c(150, 300, 500, 700, 4000), dense_threads, 0L),
                   c(1L, 1L, 1L, 0L, 0L))
  expect_identical(dense_threads(300, k = 1e4), 0L)
  blas <- tarnwick:::blas_threads_cpp(NA)
  skip_if(is.na(blas), "the BLAS's thread count cannot be read")
  on.exit(tarnwick:::blas_threads_cpp(blas))
  tarnwick:::blas_threads_cpp(3L)
  n <- 1500
  L <- geometric_laplacian(n, radius = 0.09, seed = 7)
  set.seed(7)
  B <- matrix(rnorm(2 * n), n, 2)
  A <- diag(n) + 5 * L
  out <- rnc_sparse_solve(as_dgc(A), B, "cholesky", strict = TRUE)
  expect_true(out$supernodal)
  expect_lt(out$factor_flops, 1e8)
  expect_lt(rel_err(out$x, solve(A, B)), 1e-10)
  expect_identical(tarnwick:::blas_threads_cpp(NA), 3L)
  # and where the factorisation meets a non-positive pivot
  dg <- diag(L)
  M <- diag(n) - (diag(dg) - L) / sqrt(outer(dg, dg)) - 0.5 * diag(n)
  expect_error(rnc_sparse_solve(as_dgc(M), B, "cholesky", strict = TRUE),
               "non-positive pivot")
  expect_identical(tarnwick:::blas_threads_cpp(NA), 3L)
  # and after small dense solves, by the Cholesky factor and the general
  # solve (a system not shown positive definite), and a singular one
  m <- 200
  A <- diag(m) + 3 * random_laplacian(m, deg = 10, seed = 7)
  B <- B[seq_len(m), ]
  out <- rnc_sparse_solve(as_dgc(A), B, "dense")
  expect_lt(rel_err(out$x, solve(A, B)), 1e-12)
  expect_identical(tarnwick:::blas_threads_cpp(NA), 3L)
  A[1, 2] <- A[1, 2] + 0.5
  out <- rnc_sparse_solve(as_dgc(A), B)
  expect_identical(out$method, "dense")
  expect_lt(rel_err(out$x, solve(A, B)), 1e-12)
  expect_identical(tarnwick:::blas_threads_cpp(NA), 3L)
  A[2, ] <- A[1, ] <- 0
  msgs <- console_messages(out <- rnc_sparse_solve(as_dgc(A), B))
  expect_true(any(grepl("^warning: solve\\(\\): system is singular", msgs)))
  expect_identical(tarnwick:::blas_threads_cpp(NA), 3L)
})

test_that("systems of any scale are solved to the same relative accuracy", {
  # Single-precision directions span only 1e-38 .. 3e38 and squared norms
  # overflow beyond 1e154: both once stopped the iterative solve of valid
  # systems, as "not positive definite" or with a wrong answer.
  set.seed(7)
  cases <- list(random = random_laplacian(3000, deg = 10),
                lattice = lattice_laplacian(40))
  for (fam in names(cases)) {
    A0 <- Matrix::Diagonal(nrow(cases[[fam]])) + cases[[fam]]
    n <- nrow(A0)
    B0 <- matrix(rnorm(3 * n), n, 3)
    ref <- as.matrix(Matrix::solve(A0, B0))
    for (a in c(1e-300, 1e-100, 1e100, 1e300)) {
      # columns whose solutions are of scale 1 / a, 1 and 1 / sqrt(a)
      s <- c(1, a, sqrt(a))
      for (method in c("auto", "cg", "cholesky")) {
        info <- sprintf("%s, scaled by %g, %s", fam, a, method)
        out <- rnc_sparse_solve(as(a * A0, "generalMatrix"), B0 %*% diag(s),
                                method, strict = TRUE)
        expect_lt(rel_err(out$x %*% diag(a / s), ref), 1e-10)
        if (method != "auto") expect_identical(out$method, method, info = info)
      }
    }
  }
})

test_that("a fit with every weight and lambda scaled by the same factor is unchanged", {
  # With Q = 0 the coefficients and intercepts do not depend on the scale;
  # weights of 1e-200 once gave coefficients off by 1.5, silently.
  L <- as_dgc(random_laplacian(3000, deg = 10))
  n <- nrow(L)
  set.seed(8)
  X <- matrix(rnorm(2 * n), n)
  Y <- X %*% c(1, 2) + rnorm(n)
  Q <- matrix(0, 2, 2)
  fit_scaled <- function(s) {
    rnc_fit_sparse(X, Y, L, Q, s, "gaussian", "identity", matrix(0, 0, 0), 1L, 0, FALSE,
                   numeric(), rep(s, n), seq_len(n))
  }
  ref <- fit_scaled(1)
  for (s in c(1e-200, 1e-100, 1e100, 1e200)) {
    fit <- fit_scaled(s)
    expect_lt(rel_err(fit$beta, ref$beta), 1e-9)
    expect_lt(rel_err(fit$alpha, ref$alpha), 1e-9)
  }
})

# The logistic fit: one weighted solve against dense and unweighted solves,
# the link helpers' edge values, every stopping rule with its printed lines,
# and glm() where the model reduces to it.

test_that("from a zero start one step is the unweighted block solve with weights 1/4", {
  # mu = 1/2 everywhere, so W = I/4 and z = 4 (Y - 1/2); multiplying the
  # weighted equations by 4 gives the unweighted ones with 4 lambda and 4 Q.
  cases <- expand.grid(n = c(1, 6, 40), p = c(1, 3), lambda = c(0, 0.7, 25))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    info <- paste(names(cs), cs, collapse = " ")
    d <- make_logistic_data(cs$n, cs$p, seed = i, lambda = cs$lambda)
    got <- run_logistic(d, max_iter = 1L, verbose = FALSE)$fit
    ref <- rnc_solver(d$X, 4 * (d$Y - 0.5), d$L, 4 * d$Q, diag(cs$n),
                      4 * cs$lambda)
    expect_fit_equal(got, ref, info = info)
  }
})

test_that("one step from any start is the dense weighted normal-equations solve", {
  cases <- expand.grid(n = c(1, 7, 40), p = c(1, 4), lambda = c(0, 1.5),
                       Q = c("zero", "spd"), stringsAsFactors = FALSE)
  # Q = 0 needs lambda > 0 and more observations than a constant fit.
  cases <- cases[!(cases$Q == "zero" & (cases$lambda == 0 | cases$n < cases$p + 2)), ]
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    info <- paste(names(cs), cs, collapse = " ")
    d <- make_logistic_data(cs$n, cs$p, seed = 10 + i, lambda = cs$lambda)
    if (cs$Q == "zero") d$Q <- matrix(0, cs$p, cs$p) else d$Q <- make_spd(cs$p, seed = i)
    set.seed(i)
    theta0 <- matrix(rnorm(cs$n + cs$p, sd = 1.5))
    got <- run_logistic(d, theta0, max_iter = 1L, verbose = FALSE)$fit
    wk <- working_ref(theta0, d)
    ref <- oracle_rnc(d$X, wk$z, d$L, d$Q, diag(wk$w, cs$n), cs$lambda)
    expect_fit_equal(got, ref, info = info)
  }
})

test_that("the link helpers' edge values stay finite through the first step", {
  # One observation with a zero covariate, lambda = 0 and Q = 1: beta stays 0
  # and the first step sets alpha to the working response z = eta + (y - mu) / w.
  # From eta = +-30 the step lands far beyond the range of exp(), so mu is
  # exactly 0 or 1, the log-likelihood is clamped and the guard stops the fit.
  cases <- list(
    "zero: mu = 1/2"              = list(y = 1,   eta = 0,   guard = FALSE, ll = log(plogis(2))),
    "underflow: mu = 0, y = 0"    = list(y = 0,   eta = 30,  guard = TRUE,  ll = log(1 - 1e-8)),
    "overflow: mu = 1, y = 1"     = list(y = 1,   eta = -30, guard = TRUE,  ll = log(0.99999999)),
    "clamp at 1e-8, y = 1/2"      = list(y = 0.5, eta = 30,  guard = TRUE,  ll = 0.5 * log(1 - 1e-8) + 0.5 * log(1e-8)),
    "clamp at 1 - 1e-8, y = 1/2"  = list(y = 0.5, eta = -30, guard = TRUE,  ll = 0.5 * log(1 - 0.99999999) + 0.5 * log(0.99999999))
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    d <- list(X = matrix(0), Y = matrix(cs$y), L = matrix(0), Q = matrix(1),
              lambda = 0)
    theta0 <- matrix(c(cs$eta, 0))
    z <- working_ref(theta0, d)$z
    res <- run_logistic(d, theta0, max_iter = 2L, tol = 0)
    expect_identical(res$lines, c(finish_line(1, cs$ll), if (!cs$guard) cap_line),
                     info = nm)
    if (cs$guard) {
      expect_true(abs(z) > 710, info = nm)
      expect_equal(res$fit$alpha, z, tolerance = 1e-12, info = nm)
      expect_identical(res$fit$beta, matrix(0), info = nm)
    }
    expect_true(all(is.finite(unlist(res$fit))), info = nm)
  }
  expect_identical(run_logistic(list(X = matrix(0), Y = matrix(1), L = matrix(0),
                                     Q = matrix(1), lambda = 0),
                                max_iter = 1L, verbose = FALSE)$fit$alpha,
                   matrix(2))
})

test_that("a step whose linear predictor passes 710 among ordinary ones returns finite numbers", {
  d <- make_logistic_data(12, 2, seed = 3, lambda = 0)
  d$Y[5] <- 1
  theta0 <- matrix(0, 14)
  theta0[5] <- -30
  res <- run_logistic(d, theta0, max_iter = 10L, tol = 0)
  eta <- eta_ref(rbind(res$fit$alpha, res$fit$beta), d$X)
  expect_gt(max(eta), 710)
  expect_length(res$lines, 1)
  expect_identical(res$lines, finish_line(1, loglike_ref(d$Y, logit_lit(eta))))
  expect_true(all(is.finite(unlist(res$fit))))
})

test_that("max_iter = 1 and 3 print the exact lines and make that many solves", {
  d <- make_logistic_data(30, 3, seed = 4)
  set.seed(4)
  theta0 <- matrix(rnorm(33, sd = 0.3))
  for (k in c(1L, 3L)) {
    ref <- irls_ref(d, theta0, k)
    res <- run_logistic(d, theta0, max_iter = k, tol = 1e-3)
    expect_identical(res$lines,
                     c(finish_line(seq_len(k - 1), ref$ll[seq_len(k - 1)]), cap_line),
                     info = paste("max_iter", k))
    expect_fit_equal(res$fit, split_theta(ref$theta, 30), info = paste("max_iter", k))
    quiet <- run_logistic(d, theta0, max_iter = k, tol = 1e-3, verbose = FALSE)
    expect_identical(quiet$lines, character(0))
    expect_identical(quiet$fit, res$fit)
  }
  # The cap is checked before convergence: with every ratio below tol the
  # only permitted step ends with the cap message, while with room for more
  # the fit stops after its first progress line.
  expect_identical(run_logistic(d, theta0, max_iter = 1L, tol = Inf)$lines, cap_line)
  expect_identical(run_logistic(d, theta0, max_iter = 2L, tol = Inf)$lines,
                   finish_line(1, irls_ref(d, theta0, 1)$ll))
})

test_that("tol = 0 runs to the cap; a positive tol stops at convergence", {
  d <- make_logistic_data(25, 2, seed = 5)
  full <- run_logistic(d, max_iter = 40L, tol = 0)
  expect_length(full$lines, 40)
  expect_identical(full$lines[40], cap_line)
  expect_match(full$lines[1:39], "^Finish iteration [0-9]+ with loglikelihood ")
  conv <- run_logistic(d, max_iter = 40L, tol = 1e-10)
  expect_lt(length(conv$lines), 15)
  expect_false(cap_line %in% conv$lines)
  expect_fit_equal(conv$fit, full$fit, tol = 1e-6)
  # A start that is already the fixed point: every ratio is exactly 0.
  fixed <- list(X = matrix(0), Y = matrix(0.5), L = matrix(0), Q = matrix(1),
                lambda = 0)
  res <- run_logistic(fixed, max_iter = 3L, tol = 0)
  expect_identical(res$lines, c(finish_line(1:2, log(0.5)), cap_line))
  expect_identical(res$fit, list(alpha = matrix(0), beta = matrix(0)))
})

test_that("the zero start divides the first change by exactly 1e-8", {
  d <- make_logistic_data(20, 2, seed = 6)
  first <- run_logistic(d, max_iter = 1L, verbose = FALSE)$fit
  ratio <- sqrt(sum(unlist(first)^2)) / 1e-8
  above <- run_logistic(d, max_iter = 10L, tol = ratio * 1.001)
  expect_length(above$lines, 1)
  expect_identical(above$fit, first)
  below <- run_logistic(d, max_iter = 10L, tol = ratio * 0.999)
  expect_length(below$lines, 2)
})

test_that("the probability guard stops a separable fit after the iteration that crosses it", {
  x <- matrix(seq(-2, 2, length.out = 20))
  d <- list(X = x, Y = matrix(as.numeric(x > 0)), L = path_laplacian(20),
            Q = matrix(0), lambda = 1)
  res <- run_logistic(d, max_iter = 100L, tol = 0)
  k <- length(res$lines)
  expect_gt(k, 1)
  ref <- irls_ref(d, matrix(0, 21), k)
  expect_identical(res$lines, finish_line(seq_len(k), ref$ll))
  expect_fit_equal(res$fit, split_theta(ref$theta, 20), tol = 1e-6)
  mu_k <- logit_lit(eta_ref(ref$theta, x))
  mu_before <- logit_lit(eta_ref(irls_ref(d, matrix(0, 21), k - 1)$theta, x))
  expect_true(max(mu_k) > 0.99999999 || min(mu_k) < 1e-8)
  expect_true(max(mu_before) <= 0.99999999 && min(mu_before) >= 1e-8)
  # When the cap falls on the same iteration, the cap message replaces the
  # last progress line and the result is the same.
  capped <- run_logistic(d, max_iter = k, tol = 0)
  expect_identical(capped$lines, c(res$lines[-k], cap_line))
  expect_identical(capped$fit, res$fit)
})

test_that("a converged fit is stationary for the penalised log-likelihood", {
  # At convergence Y - mu = lambda L alpha and X'(Y - mu) = Q beta.
  for (s in 1:3) {
    d <- make_logistic_data(40, 3, seed = 20 + s, lambda = c(0.5, 2, 10)[s])
    fit <- run_logistic(d, tol = 1e-12, verbose = FALSE)$fit
    r <- d$Y - logit_lit(fit$alpha + d$X %*% fit$beta)
    expect_lt(max(abs(r - d$lambda * d$L %*% fit$alpha)), 1e-8, label = paste("seed", s))
    expect_lt(max(abs(t(d$X) %*% r - d$Q %*% fit$beta)), 1e-8, label = paste("seed", s))
  }
})

test_that("with a huge lambda and Q = 0 the fit is glm() with one intercept", {
  d <- make_logistic_data(60, 2, seed = 7, lambda = 1e8)
  d$Q <- matrix(0, 2, 2)
  fit <- run_logistic(d, tol = 1e-12, verbose = FALSE)$fit
  g <- glm(d$Y ~ d$X, family = binomial(),
           control = glm.control(epsilon = 1e-14, maxit = 100))
  expect_lt(diff(range(fit$alpha)), 1e-6)
  expect_equal(mean(fit$alpha), unname(coef(g)[1]), tolerance = 1e-6)
  expect_equal(as.vector(fit$beta), unname(coef(g)[-1]), tolerance = 1e-6)
})

test_that("max_iter below 1 is rejected before any work", {
  d <- make_logistic_data(5, 1)
  # NA arrives as the smallest int.
  cases <- list(list(m = 0L, got = "0"), list(m = -3L, got = "-3"),
                list(m = NA_integer_, got = "-2147483648"))
  for (cs in cases) {
    out <- capture.output(
      err <- tryCatch(run_logistic(d, max_iter = cs$m), error = identity))
    expect_identical(class(err), c("std::invalid_argument", "C++Error", "error", "condition"))
    expect_identical(conditionMessage(err),
                     paste("max_iter must be at least 1, got", cs$got))
    expect_identical(out, character(0))
  }
})

test_that("wrong shapes fail with the linear-algebra messages", {
  d <- make_logistic_data(6, 2)
  th <- matrix(0, 8)
  cases <- list(
    list(a = list(theta_init = matrix(0, 6)), cls = "std::out_of_range",
         msg = "Mat::operator(): indices out of bounds or incorrectly used"),
    list(a = list(X = d$X[0, , drop = FALSE], theta_init = th), cls = "std::out_of_range",
         msg = "Mat::operator(): indices out of bounds or incorrectly used"),
    list(a = list(X = d$X[, 0, drop = FALSE], Q = matrix(0, 0, 0), theta_init = matrix(0, 6)),
         cls = "std::out_of_range",
         msg = "Mat::operator(): indices out of bounds or incorrectly used"),
    list(a = list(theta_init = matrix(0, 9)), cls = "std::logic_error",
         msg = "matrix multiplication: incompatible matrix dimensions: 6x2 and 3x1"),
    list(a = list(theta_init = matrix(0, 8, 2)), cls = "std::logic_error",
         msg = "subtraction: incompatible matrix dimensions: 8x1 and 8x2"),
    list(a = list(Y = cbind(d$Y, d$Y)), cls = "std::logic_error",
         msg = "subtraction: incompatible matrix dimensions: 6x2 and 6x1"),
    list(a = list(L = d$L[-1, -1]), cls = "std::logic_error",
         msg = "spdiagview: given object has incompatible size"),
    list(a = list(L = cbind(d$L, 0)), cls = "std::logic_error",
         msg = "spsolve(): matrix A must be square sized"),
    list(a = list(Q = diag(3)), cls = "std::logic_error",
         msg = "addition: incompatible matrix dimensions: 2x2 and 3x3")
  )
  for (cs in cases) {
    a <- modifyList(list(X = d$X, Y = d$Y, L = d$L, Q = d$Q, lambda = 1,
                         theta_init = th, max_iter = 5L, tol = 1e-8, verbose = TRUE),
                    cs$a)
    out <- capture.output(err <- tryCatch(do.call(rnc_logistic_solver, a), error = identity))
    expect_identical(conditionMessage(err), cs$msg)
    expect_identical(class(err)[1], cs$cls, info = cs$msg)
    expect_identical(out, character(0), info = cs$msg)
  }
})

test_that("a long fit stops on a user interrupt", {
  skip_if_not_installed("callr")
  skip_on_os("windows")
  d <- make_logistic_data(150, 2, seed = 8)
  flag <- tempfile()
  p <- callr::r_bg(function(d, flag) {
    library(tarnwick)
    file.create(flag)
    tryCatch({
      rnc_logistic_solver(d$X, d$Y, d$L, d$Q, d$lambda, matrix(0, 152),
                          .Machine$integer.max, 0, FALSE)
      "finished"
    }, interrupt = function(e) "interrupted")
  }, args = list(d = d, flag = flag), libpath = .libPaths())
  on.exit(p$kill(), add = TRUE)
  deadline <- Sys.time() + 30
  while (!file.exists(flag) && p$is_alive() && Sys.time() < deadline) Sys.sleep(0.05)
  Sys.sleep(0.5)
  expect_true(p$is_alive())
  p$interrupt()
  p$wait(20000)
  expect_false(p$is_alive())
  expect_identical(p$get_result(), "interrupted")
})

test_that("steps solved loosely by conjugate gradients end at the exact stationary fit", {
  # 3000 nodes of a random graph: the steps go to the iterative solver, the
  # early ones to a loose accuracy; the last is solved exactly.
  n <- 3000
  p <- 3
  L <- random_laplacian(n, deg = 10, seed = 3)
  L <- L + Matrix::sparseMatrix(c(1:n, 2:n, 1), c(2:n, 1, 1:n), x = -0.5, dims = c(n, n)) +
    Matrix::Diagonal(n, 1)
  L <- methods::as(methods::as(L, "generalMatrix"), "CsparseMatrix")
  set.seed(4)
  X <- matrix(rnorm(n * p), n)
  Y <- matrix(rbinom(n, 1, plogis(X[, 1] - X[, 2])))
  Q <- diag(0.5, p)
  lines <- capture.output(fit <- rnc_logistic_solver_sparse(
    X, Y, L, Q, 1, matrix(0, n + p), 50L, 1e-10, TRUE))
  expect_true(any(grepl("conjugate gradients", lines)))
  r <- Y - plogis(fit$alpha + X %*% fit$beta)
  scale <- max(abs(Y - 0.5))
  expect_lt(max(abs(r - L %*% fit$alpha)) / scale, 1e-9)
  expect_lt(max(abs(crossprod(X, r) - Q %*% fit$beta)) / (n * scale), 1e-9)
})

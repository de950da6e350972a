# Binomial fits and paths with node ids, prior weights and offsets: a
# plain-R Newton oracle, glm() where the network ties all intercepts
# together, each path step against its single fit, predictions for new
# nodes, and the input errors.

test_that("binomial fits with node ids, prior weights and an offset solve the penalised deviance", {
  fx <- binomial_nodes_data()
  obs <- iface_data(30, seed = 62)
  obs_net <- iface_network(30, seed = 62)
  obs$w <- runif(30, 0.5, 2)
  obs$w[5] <- 0
  obs$off <- seq(-1, 1, length.out = 30)
  X2 <- as.matrix(obs[, c("x1", "x2")])
  cases <- list(
    "node ids, matrix" = list(
      fit = function() rnc(fx$X, fx$d$yb, fx$net$A, lambda = 0.7, penalty = 0.4,
                           weights = fx$d$w, nodes = fx$d$node, offset = fx$d$off,
                           family = "binomial", tol = 1e-12),
      ref = oracle_logistic(fx$X, fx$d$yb, fx$net$L, diag(0.4, 2), 0.7, offset = fx$d$off,
                            w = fx$d$w, N = fx$N),
      X = fx$X, N = fx$N, off = fx$d$off, nodes = fx$net$names),
    "node ids, formula and edge list" = list(
      fit = function() rnc(yb ~ x1 + x2 + offset(off), data = fx$d, network = fx$net$edges,
                           vertices = fx$net$names, lambda = 0.7, penalty = 0.4,
                           weights = w, nodes = node, family = "binomial", tol = 1e-12),
      ref = oracle_logistic(fx$X, fx$d$yb, fx$net$L, diag(0.4, 2), 0.7, offset = fx$d$off,
                            w = fx$d$w, N = fx$N),
      X = fx$X, N = fx$N, off = fx$d$off, nodes = fx$net$names),
    "one observation per node" = list(
      fit = function() rnc(yb ~ x1 + x2, data = obs, network = obs_net$A, lambda = 0.8,
                           penalty = c(0.5, 0), weights = w, offset = off,
                           family = "binomial", tol = 1e-12),
      ref = oracle_logistic(X2, obs$yb, obs_net$L, diag(c(0.5, 0)), 0.8, offset = obs$off,
                            w = obs$w),
      X = X2, N = diag(30), off = obs$off, nodes = obs_net$names))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    fit <- cs$fit()
    expect_true(fit$converged, info = nm)
    expect_lt(rel_diff(unname(coef(fit)), cs$ref$beta), 1e-8)
    expect_lt(rel_diff(unname(coef(fit, type = "intercepts")[cs$nodes]), cs$ref$alpha), 1e-8)
    eta <- drop(cs$N %*% cs$ref$alpha + cs$X %*% cs$ref$beta) + cs$off
    expect_equal(unname(fitted(fit)), plogis(eta), tolerance = 1e-8, info = nm)
    expect_equal(sum(residuals(fit, type = "deviance")^2), deviance(fit), info = nm)
  }
  expect_identical(cases[[1]]$fit()$form, "node")
  expect_identical(cases[[3]]$fit()$form, "observation")
})

test_that("prior weights count observations, and a zero weight leaves one out entirely", {
  fx <- binomial_nodes_data()
  d <- fx$d
  k <- rep_len(c(2, 1, 0, 1, 3), nrow(d))
  # The left-out observation has a fitted probability of 1 to rounding, which
  # would stop the fit if it counted.
  d$off[3] <- 40
  d$yb[3] <- 0
  expect_silent(fit <- rnc(yb ~ x1 + x2 + offset(off), data = d, network = fx$net$A,
                           lambda = 0.7, penalty = 0.4, weights = k, nodes = node,
                           family = "binomial", tol = 1e-12))
  expect_true(fit$converged)
  copies <- rnc(yb ~ x1 + x2 + offset(off), data = d[rep(seq_len(nrow(d)), k), ],
                network = fx$net$A, lambda = 0.7, penalty = 0.4, nodes = node,
                family = "binomial", tol = 1e-12)
  expect_lt(rel_diff(coef(fit), coef(copies)), 1e-8)
  expect_lt(rel_diff(coef(fit, type = "intercepts"), coef(copies, type = "intercepts")), 1e-8)
  expect_identical(nobs(fit), sum(k > 0))
})

test_that("a very large lambda gives glm() with one intercept, repeated nodes included", {
  fx <- binomial_nodes_data(n = 80, m = 15, seed = 63)
  d <- fx$d
  d$w <- rep_len(c(1, 2, 0, 3), nrow(d))
  expect_silent(fit <- rnc(yb ~ x1 + x2, data = d, network = fx$net$A, lambda = 1e8,
                           nodes = node, weights = w, offset = off, family = "binomial"))
  ref <- glm(yb ~ x1 + x2, family = binomial, data = d, weights = w, offset = off)
  expect_equal(coef(fit), coef(ref)[-1], tolerance = 1e-5)
  expect_equal(unname(coef(fit, type = "intercepts")), rep(unname(coef(ref)[1]), 15),
               tolerance = 1e-5)
  expect_equal(unname(fitted(fit)), unname(fitted(ref)), tolerance = 1e-5)
  expect_equal(deviance(fit), deviance(ref), tolerance = 1e-5)
})

test_that("binomial input errors name the argument and are classed", {
  fx <- binomial_nodes_data()
  d <- fx$d
  L <- fx$net$L
  ids <- match(d$node, fx$net$names)
  fit <- function(...) {
    args <- modifyList(list(x = fx$X, y = d$yb, network = L, lambda = 0.7, penalty = 0.4,
                            nodes = ids, weights = d$w, family = "binomial"), list(...))
    do.call(rnc, args)
  }
  expect_input_errors(list(
    "y not 0/1" = list(call = function() fit(y = replace(d$yb, 4, 2)),
                       msg = "`y` must hold proportions in [0, 1] (0/1 responses, or proportions with the trials as `weights`) for the binomial family, or be a two-column matrix of successes and failures, but element 4 is 2"),
    "negative weight" = list(call = function() fit(weights = replace(d$w, 2, -1)),
                             msg = "`weights` must be finite and non-negative, but element 2 is -1"),
    "zero weights" = list(call = function() fit(weights = 0 * d$w),
                          msg = "`weights` are all zero"),
    "node out of range" = list(call = function() fit(nodes = replace(ids, 5, 9)),
                               msg = "`nodes` must be node numbers from 1 to 8, but it holds 9"),
    "a node's only observations weigh 0, lambda 0" = list(
      call = function() fit(lambda = 0, weights = replace(d$w, ids == ids[1], 0)),
      msg = "have no observation of positive weight, and with lambda = 0 nothing else"),
    "path, node out of range" = list(
      call = function() rnc_path(fx$X, d$yb, L, 0.7, penalties = c(1, 0.1),
                                 nodes = replace(ids, 1, 0), family = "binomial"),
      msg = "`nodes` must be node numbers from 1 to 8, but it holds 0"),
    "path, negative weight" = list(
      call = function() rnc_path(fx$X, d$yb, L, 0.7, penalties = c(1, 0.1), nodes = ids,
                                 weights = replace(d$w, 1, -2), family = "binomial"),
      msg = "`weights` must be finite and non-negative, but element 1 is -2")))
  # the entry below the interface refuses what would index out of bounds
  Ls <- as(as(L, "CsparseMatrix"), "generalMatrix")
  entry <- function(node = ids, w = d$w, theta = matrix(0, 10)) {
    tarnwick:::rnc_fit_sparse(fx$X, matrix(d$yb), Ls, diag(0.4, 2), 0.7, "binomial", "logit",
                              theta, 10L, 1e-8, FALSE, numeric(), w, node)
  }
  expect_error(entry(node = replace(ids, 2, 9L)), "ids[2] is 9, not a node id in 1..8",
               fixed = TRUE)
  expect_error(entry(node = ids[-1]), "ids must hold 24 node ids", fixed = TRUE)
  expect_error(entry(w = d$w[-1]), "w must hold 24 weights", fixed = TRUE)
  expect_error(entry(theta = matrix(0, 26)), "theta_init must be 10 x 1", fixed = TRUE)
})

test_that("each step of a binomial path is the rnc() fit at its penalty", {
  fx <- binomial_nodes_data()
  steps <- list(ridge = c(0.3, 3, 0.05, 1),
                vectors = list(c(0, 2), c(0.5, 0.1), c(4, 4)))
  paths <- list()
  for (nm in names(steps)) {
    pens <- steps[[nm]]
    paths[[nm]] <- path <- rnc_path(yb ~ x1 + x2 + offset(off), data = fx$d, network = fx$net$A,
                     lambda = 0.7, penalties = pens, nodes = node, weights = w,
                     family = "binomial", tol = 1e-12)
    expect_s3_class(path, "rnc_path")
    expect_identical(family(path)$family, "binomial")
    expect_true(all(path$converged), info = nm)
    expect_length(path$iter, length(pens))
    for (k in seq_along(pens)) {
      fit <- rnc(yb ~ x1 + x2 + offset(off), data = fx$d, network = fx$net$A, lambda = 0.7,
                 penalty = pens[[k]], nodes = node, weights = w, family = "binomial",
                 tol = 1e-12)
      info <- paste(nm, "step", k)
      expect_lt(rel_diff(path$beta[, k], coef(fit)), 1e-7)
      expect_lt(rel_diff(path$intercepts[, k], coef(fit, type = "intercepts")), 1e-7)
      expect_equal(unname(predict(path, type = "response")[, k]), unname(fitted(fit)), tolerance = 1e-7,
                   info = info)
      expect_equal(unname(predict(path)[, k]), unname(fitted(fit, type = "link")), tolerance = 1e-7,
                   info = info)
    }
  }
  # the matrix method takes the same data
  pm <- rnc_path(fx$X, fx$d$yb, fx$net$A, 0.7, penalties = steps$ridge, nodes = fx$d$node,
                 weights = fx$d$w, offset = fx$d$off, family = binomial, tol = 1e-12)
  expect_lt(rel_diff(pm$beta, paths$ridge$beta), 1e-10)
  expect_lt(rel_diff(pm$intercepts, paths$ridge$intercepts), 1e-10)
})

test_that("binomial paths predict new nodes through a joint network as rnc() fits do", {
  fx <- binomial_nodes_data(n = 40, m = 12, seed = 64, empty = 9)
  d <- fx$d
  train <- !d$node %in% c("v11", "v12")
  A <- fx$net$A[1:10, 1:10]
  pens <- c(2, 0.2)
  path <- rnc_path(yb ~ x1 + x2 + offset(off), data = d[train, ], network = A, lambda = 0.5,
                   penalties = pens, nodes = node, weights = w, family = "binomial",
                   tol = 1e-12)
  new <- d[!train, ]
  link <- predict(path, new, nodes = new$node, network = fx$net$A)
  resp <- predict(path, new, nodes = new$node, network = fx$net$A, type = "response")
  expect_identical(dim(resp), c(nrow(new), 2L))
  expect_equal(resp, plogis(link), tolerance = 1e-12)
  for (k in 1:2) {
    fit <- rnc(yb ~ x1 + x2 + offset(off), data = d[train, ], network = A, lambda = 0.5,
               penalty = pens[k], nodes = node, weights = w, family = "binomial", tol = 1e-12)
    expect_equal(unname(resp[, k]),
                 unname(predict(fit, new, nodes = new$node, network = fx$net$A,
                                type = "response")), tolerance = 1e-7)
  }
  # the methods of a path serve binomial paths too
  expect_output(print(path), "binomial, lambda = 0.5, 2 steps")
  expect_output(print(path), "converged")
  expect_identical(nrow(as.data.frame(path)), 4L)
  expect_equal(coef(path, penalty = 0.2), path$beta[, 2, drop = FALSE])
  pdf(NULL)
  expect_identical(plot(path), path)
  dev.off()
})

test_that("binomial path steps that stop short warn and name the steps", {
  fx <- binomial_nodes_data()
  expect_warning(capped <- rnc_path(yb ~ x1 + x2, data = fx$d, network = fx$net$A,
                                    lambda = 0.7, penalties = c(1, 0.1), nodes = node,
                                    family = "binomial", max_iter = 1),
                 "reached max_iter = 1 iterations before converging at steps 1, 2")
  expect_identical(capped$stop_reason, c("max_iter", "max_iter"))
  expect_identical(capped$converged, c(FALSE, FALSE))
  # separable: y is 1 exactly where x1 > 0, so a tiny penalty leaves the
  # probabilities very near 0 and 1; every step still runs to its optimum
  # (no zero penalty: that optimum would be infinite)
  d <- fx$d
  d$ys <- as.integer(d$x1 > 0)
  expect_no_warning(sep <- rnc_path(ys ~ x1, data = d, network = fx$net$A, lambda = 50,
                                    penalties = c(1e-3, 10, 1e-4), nodes = node,
                                    family = "binomial"))
  expect_identical(sep$stop_reason, c("converged", "converged", "converged"))
  for (k in 1:3) {
    ok <- rnc(ys ~ x1, data = d, network = fx$net$A, lambda = 50,
              penalty = c(1e-3, 10, 1e-4)[k], nodes = node, family = "binomial")
    expect_lt(rel_diff(sep$beta[, k], coef(ok)), 1e-7)
  }
  expect_gt(abs(sep$beta[, 3]), 10)
})

# Paths and cross-validations used with the habits of other penalised
# regressions: steps chosen by their penalty `s`, exact argument names,
# fitted / deviance / nobs / summary / glance, the default grid on
# covariates of very different scales, standardize, and the plots' scales.

habit_fixture <- function(n = 40, seed = 71) {
  net <- iface_network(n, seed = seed)
  d <- iface_data(n, seed = seed)
  ridge <- c(8, 3, 2, 0.5, 0.1)
  path <- rnc_path(y ~ x1 + x2, data = d, network = net$edges, lambda = 0.7,
                   penalties = ridge, nodes = node)
  set.seed(seed)
  cv <- cv_rnc(y ~ x1 + x2, data = d, network = net$edges, lambda = c(0.2, 0.7, 3),
               penalties = ridge, nfolds = 4, nodes = node)
  list(net = net, d = d, ridge = ridge, path = path, cv = cv)
}

test_that("the traps of other regressions' habits are errors or the right result", {
  fx <- habit_fixture()
  path <- fx$path
  cv <- fx$cv
  step_of <- function(v) which(fx$ridge == v)
  # the fit of rnc() at a penalty, on the path's data
  single <- function(pen, lambda = 0.7) {
    coef(rnc(y ~ x1 + x2, data = fx$d, network = fx$net$edges, lambda = lambda,
             penalty = pen, nodes = node))
  }
  results <- list(
    # s = 2 was taken by partial matching for step 2 (the penalty 3)
    "path s is a penalty" = list(got = coef(path, s = 2)[, 1], want = single(2)),
    "cv s is a penalty at lambda_1se" = list(got = coef(cv, s = 2),
                                              want = single(2, cv$lambda_1se)),
    "lambda.min" = list(got = coef(cv, s = "lambda.min"),
                        want = single(fx$ridge[cv$index_min], cv$lambda_min)),
    "lambda.1se is the default" = list(got = coef(cv),
                                       want = single(fx$ridge[cv$index_1se], cv$lambda_1se)),
    "short names" = list(got = rbind(coef(cv, s = "min"), coef(cv, s = "1se")),
                         want = rbind(coef(cv, s = "lambda.min"), coef(cv, s = "lambda.1se"))),
    "several s" = list(got = unname(coef(path, s = c(0.5, 8))), want = unname(path$beta[, c(4, 1)])),
    "predict s" = list(got = predict(path, fx$d[1:5, ], s = 3, nodes = fx$d$node[1:5])[, 1],
                       want = predict(path, fx$d[1:5, ], step = step_of(3),
                                      nodes = fx$d$node[1:5])[, 1]),
    "predict cv s" = list(got = predict(cv, fx$d[1:5, ], s = "lambda.min", nodes = fx$d$node[1:5]),
                          want = predict(cv$fit_min, fx$d[1:5, ], s = fx$ridge[cv$index_min],
                                         nodes = fx$d$node[1:5])[, 1]),
    "nobs" = list(got = c(nobs(path), nobs(cv)), want = c(40L, 40L)),
    "fitted, all steps" = list(got = fitted(path),
                               want = predict(path, type = "response")),
    "fitted at s" = list(got = fitted(path, s = 0.1)[, 1],
                         want = fitted(rnc(y ~ x1 + x2, data = fx$d, network = fx$net$edges,
                                           lambda = 0.7, penalty = 0.1, nodes = node))),
    # the residual sum of squares of each step, in plain R
    "deviance per step" = list(got = unname(deviance(path)),
                               want = colSums((fx$d$y - predict(path))^2))
  )
  for (nm in names(results))
    expect_equal(unname(results[[nm]]$got), unname(results[[nm]]$want), tolerance = 1e-8,
                 info = nm)
  expect_identical(names(coef(path, s = c(2, 1))[1, ]), c("s3", "s=1"))
  expect_identical(names(deviance(path)), paste0("s", 1:5))

  cases <- list(
    "partial name into step" = list(call = function() coef(path, st = 2),
                                    msg = "unused argument: `st`"),
    "partial name into penalty" = list(call = function() coef(path, pen = 2),
                                       msg = "unused argument: `pen`"),
    "unknown predict argument" = list(call = function() predict(path, fx$d, node = fx$d$node),
                                      msg = "unused argument: `node`"),
    "unknown cv argument" = list(call = function() coef(cv, ty = "intercepts"),
                                 msg = "unused argument: `ty`"),
    "unknown fitted argument" = list(call = function() fitted(path, steps = 1),
                                     msg = "unused argument: `steps`"),
    "s outside the path" = list(call = function() coef(path, s = 20),
                                msg = "penalty 20 is outside the path: its ridge values run from 0.1 to 8"),
    "s a name on a path" = list(call = function() coef(path, s = "lambda.min"),
                                msg = "`s` must be ridge values of the path, not lambda.min"),
    "unknown choice" = list(call = function() coef(cv, s = "lambda.best"),
                            msg = "`s` must be one of \"lambda.1se\", \"lambda.min\", \"1se\", \"min\", or ridge values of the path; not lambda.best"),
    "s and step" = list(call = function() coef(path, s = 2, step = 1),
                        msg = "give `s` or `step`, not both"),
    "type" = list(call = function() coef(path, type = "coef"),
                  msg = "`type` must be one of \"coefficients\", \"intercepts\", not coef"),
    "predict type" = list(call = function() predict(path, type = "probability"),
                          msg = "`type` must be one of \"link\", \"response\", not probability"),
    "hold_out" = list(call = function() cv_rnc(y ~ x1, data = fx$d, network = fx$net$edges,
                                              lambda = 1, nodes = node, hold_out = "node"),
                      msg = "`hold_out` must be one of \"observations\", \"nodes\", not node"),
    "standardize" = list(call = function() rnc_path(y ~ x1, data = fx$d, network = fx$net$edges,
                                                   lambda = 1, nodes = node, standardize = NA),
                         msg = "`standardize` must be TRUE or FALSE")
  )
  expect_input_errors(cases)
  steps <- rnc_path(y ~ x1 + x2, data = fx$d, network = fx$net$edges, lambda = 0.7,
                    penalties = list(c(1, 2), c(0, 1)), nodes = node)
  expect_error(coef(steps, s = 1), "this path has penalty vectors, so use `step`",
               class = "tarnwick_input_error")
})

test_that("s between steps interpolates, close to the exact fit on a dense path", {
  fx <- habit_fixture(seed = 72)
  dense <- rnc_path(y ~ x1 + x2, data = fx$d, network = fx$net$edges, lambda = 0.7,
                    penalties = 10^seq(1, -1, length.out = 41), nodes = node)
  for (v in c(7.3, 1.234, 0.15)) {
    exact <- rnc(y ~ x1 + x2, data = fx$d, network = fx$net$edges, lambda = 0.7,
                 penalty = v, nodes = node)
    expect_lt(rel_diff(coef(dense, s = v)[, 1], coef(exact)), 2e-3)
    expect_lt(rel_diff(coef(dense, s = v, type = "intercepts")[, 1],
                       coef(exact, type = "intercepts")), 2e-3)
  }
})

test_that("binomial paths: deviance, summary, glance and progress", {
  fx <- habit_fixture(seed = 73)
  ridge <- 10^seq(1, -2, length.out = 12)
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  seen <- numeric()
  path <- withCallingHandlers(
    rnc_path(yb ~ x1 + x2, data = fx$d, network = fx$net$edges, lambda = 0.5,
             penalties = ridge, nodes = node, family = "binomial"),
    progression = function(cond) if (identical(cond$type, "update")) seen <<- c(seen, cond$amount))
  # a signal every five steps
  expect_identical(seen, c(5, 5, 2))
  # the binomial deviance in plain R, at steps on either side of the
  # chunks of five
  for (s in c(1, 5, 6, 12)) {
    fit <- rnc(yb ~ x1 + x2, data = fx$d, network = fx$net$edges, lambda = 0.5,
               penalty = ridge[s], nodes = node, family = "binomial")
    expect_equal(path$beta[, s], coef(fit), tolerance = 1e-7, info = s)
    p <- plogis(predict(path, step = s)[, 1])
    y <- fx$d$yb
    expect_equal(unname(deviance(path, step = s)), -2 * sum(y * log(p) + (1 - y) * log(1 - p)),
                 tolerance = 1e-10, info = s)
  }
  sm <- summary(path)
  expect_s3_class(sm, "summary.rnc_path")
  expect_identical(names(sm$steps), c("step", "penalty", "norm_beta", "iter", "converged",
                                      "deviance"))
  out <- paste(capture.output(print(sm)), collapse = "\n")
  expect_match(out, "^Network-cohesion solution path: binomial, lambda = 0.5\n")
  expect_match(out, "\n40 observations on 40 nodes, 2 covariates; 12 steps, ridge values 10 to 0.01\n",
               fixed = TRUE)
  g <- glance(path)
  expect_identical(nrow(g), 1L)
  expect_equal(g$deviance_min, unname(deviance(path, step = 12)))
  expect_identical(g[c("steps", "nobs", "nodes")], data.frame(steps = 12L, nobs = 40L, nodes = 40L))
  set.seed(3)
  cv <- suppressWarnings(cv_rnc(yb ~ x1 + x2, data = fx$d, network = fx$net$edges,
                                lambda = c(0.5, 2), penalties = ridge[1:4], nfolds = 3,
                                nodes = node, family = "binomial", loss = "auc"))
  gc <- glance(cv)
  tab <- as.data.frame(cv)
  best <- tab[tab$min, ]
  expect_equal(gc$cvm_min, best$cvm)
  expect_identical(c(gc$lambda_min, gc$penalty_min), c(best$lambda, best$penalty))
  expect_identical(gc$loss, "auc")
  # the best AUC is a maximum
  expect_identical(best$cvm, max(tab$cvm))
  expect_match(paste(capture.output(print(cv)), collapse = "\n"), "\nmax ")
})

# Covariates on scales six decades apart, both with real effects: a ridge
# value that hardly touches one shrinks the other to nothing.
scales_fixture <- function(n = 60, seed = 74) {
  net <- iface_network(n, seed = seed)
  set.seed(seed)
  d <- data.frame(node = net$names, big = rnorm(n, sd = 1000), small = rnorm(n, sd = 0.001))
  d$y <- d$big / 1000 + d$small * 1000 + sin(seq_len(n) / 4) + rnorm(n, sd = 0.3)
  list(net = net, d = d)
}

test_that("the default ridge values reach from full to negligible shrinkage on any scales", {
  fx <- scales_fixture()
  unpenalised <- coef(rnc(y ~ big + small, data = fx$d, network = fx$net$edges, lambda = 0.5,
                          nodes = node))
  sd <- sapply(fx$d[c("big", "small")], function(v) sqrt(mean((v - mean(v))^2)))
  for (std in c(FALSE, TRUE)) {
    path <- rnc_path(y ~ big + small, data = fx$d, network = fx$net$edges, lambda = 0.5,
                     nodes = node, standardize = std)
    K <- length(path$ridge)
    expect_gte(K, 30)
    expect_true(all(diff(log(path$ridge)) < 0))
    # the most penalised step shrinks every coefficient nearly to 0, the least
    # penalised hardly any
    expect_lt(max(abs(path$beta[, 1] / unpenalised)), 0.05, label = paste("standardize", std))
    expect_lt(max(abs(path$beta[, K] / unpenalised - 1)), 1e-3, label = paste("standardize", std))
    if (std) {
      # the ridge values are on the standardised covariates: the penalty
      # diag(c * sd^2) on the covariates as they are
      X <- as.matrix(fx$d[c("big", "small")])
      for (s in c(5, 20)) {
        ref <- oracle_fit(X, fx$d$y, fx$net$L, diag(path$ridge[s] * sd^2), 0.5)
        expect_lt(rel_diff(path$beta[, s], ref$beta), 1e-8)
      }
      expect_equal(path$scale, sd, tolerance = 1e-12, ignore_attr = TRUE)
    }
  }
  # cross-validation on the default grid is no worse than no penalty on the
  # same folds (the old grid, scaled by the mean sum of squares, started by
  # shrinking `small` away)
  set.seed(74)
  foldid <- sample(rep_len(1:5, 60))
  for (std in c(FALSE, TRUE)) {
    cv <- cv_rnc(y ~ big + small, data = fx$d, network = fx$net$edges, lambda = 0.5,
                 foldid = foldid, nodes = node, standardize = std)
    none <- cv_rnc(y ~ big + small, data = fx$d, network = fx$net$edges, lambda = 0.5,
                   foldid = foldid, nodes = node, penalties = 0)
    expect_lte(min(cv$cvm), none$cvm * (1 + 1e-4))
  }
})

test_that("label spacing and the scales of the cross-validation plots", {
  # labels at least a gap apart, within the bounds, and left where they are
  # when already apart
  for (y in list(c(0.8, 0.81, 0.1, 0.805, -0.9), c(1, 1, 1), c(0.95, 0.99, 1), c(-1, 0, 1))) {
    at <- spread_labels(y, 0.1, -1, 1)
    gaps <- diff(sort(at))
    expect_true(all(gaps >= 0.1 - 1e-12), info = toString(y))
    expect_true(all(at >= -1 - 1e-12 & at <= 1 + 1e-12), info = toString(y))
    expect_identical(order(at), order(y), info = toString(y))
  }
  expect_equal(spread_labels(c(-1, 0, 1), 0.1, -2, 2), c(-1, 0, 1))
  # more labels than fit: evenly spread over the whole range
  expect_equal(spread_labels(rep(0, 5), 1, -1, 1), seq(-1, 1, length.out = 5))

  # the one-lambda plot zooms in to ten standard errors from the best
  cv <- list(cvm = c(40, 20, 3, 1.1, 1, 1.05), cvsd = rep(0.1, 6), index_min = 5L, index_1se = 4L)
  cv$cvlo <- cv$cvm - cv$cvsd
  cv$cvup <- cv$cvm + cv$cvsd
  expect_equal(cv_zoom(cv, 1), c(0.9, 2))
  flat <- modifyList(cv, list(cvm = c(1.5, 1.2, 1, 1.1)[c(1:4, 3, 4)]))
  flat$cvlo <- flat$cvm - 0.1
  flat$cvup <- flat$cvm + 0.1
  expect_equal(cv_zoom(flat, 1), c(0.9, 1.6))
  auc <- list(cvm = c(0.5, 0.6, 0.8, 0.79), cvsd = rep(0.01, 4), index_min = 3L, index_1se = 4L)
  auc$cvlo <- auc$cvm - 0.01
  auc$cvup <- auc$cvm + 0.01
  expect_equal(cv_zoom(auc, -1), c(0.7, 0.81))

  # the best cell of a surface gets the lightest colour, for a loss that is
  # minimised and for one that is maximised
  z <- matrix(c(3, 1.2, 0.4, 2, 5, 0.9), 2)
  lightness <- function(col) colSums(grDevices::col2rgb(col))
  for (sign in c(1, -1)) {
    sc <- surface_colours(if (sign > 0) z else 1 - z / 10, sign)
    k <- findInterval(sc$z, seq(sc$zlim[1], sc$zlim[2], length.out = length(sc$cols) + 1),
                      rightmost.closed = TRUE)
    light <- lightness(sc$cols[k])
    expect_identical(which.max(light), which.min(z), info = sign)
    expect_identical(which.min(light), which.max(z), info = sign)
  }
})

test_that("every plot of paths and cross-validations draws", {
  fx <- habit_fixture(seed = 75)
  pdf(NULL)
  on.exit(dev.off())
  d <- fx$d
  plots <- list(
    ridge = fx$path,
    vectors = rnc_path(y ~ x1 + x2 + f, data = d, network = fx$net$edges, lambda = 0.7,
                       penalties = list(c(1, 2, 2, 2), c(0, 1, 1, 1), c(0, 0.1, 0.1, 0.1)),
                       nodes = node),
    "ridge with 0" = rnc_path(y ~ x1 + x2, data = d, network = fx$net$edges, lambda = 0.7,
                              penalties = c(1, 0), nodes = node),
    surface = fx$cv,
    "one lambda" = cv_rnc(y ~ x1 + x2, data = d, network = fx$net$edges, lambda = 0.7,
                          penalties = fx$ridge, foldid = fx$cv$foldid, nodes = node),
    auc = suppressWarnings(cv_rnc(yb ~ x1 + x2, data = d, network = fx$net$edges,
                                  lambda = c(0.3, 3), penalties = c(3, 0.3), nodes = node,
                                  foldid = rep_len(1:2, 40), family = "binomial",
                                  loss = "auc"))
  )
  for (nm in names(plots)) expect_invisible(plot(plots[[nm]]), label = nm)
})

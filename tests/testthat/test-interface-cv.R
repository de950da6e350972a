# cv_rnc(): fold errors against fits and predictions made one by one, the
# summary of the folds, the chosen penalties and input errors.

test_that("fold errors are those of single fits predicting the held-out nodes", {
  net <- iface_network(36, seed = 31)
  d <- iface_data(36, seed = 31)
  foldid <- rep_len(1:4, 36)
  ridge <- c(5, 0.5, 0.05)
  cv <- cv_rnc(y ~ x1 + x2, data = d, network = net$edges, lambda = 1.2,
               penalties = ridge, foldid = foldid, nodes = node)
  for (f in 1:4) {
    tr <- foldid != f
    te <- foldid == f
    for (s in seq_along(ridge)) {
      keep <- net$edges$from %in% d$node[tr] & net$edges$to %in% d$node[tr]
      fit_sub <- rnc(y ~ x1 + x2, data = d[tr, ], network = net$edges[keep, ], lambda = 1.2,
                     penalty = ridge[s], nodes = node, vertices = d$node[tr])
      pred <- predict(fit_sub, d[te, ], nodes = d$node[te], network = net$edges)
      expect_equal(cv$fold_errors[f, s], mean((pred - d$y[te])^2), tolerance = 1e-8,
                   info = paste("fold", f, "step", s))
    }
  }
  # one fold straight through the path prediction routine
  Ltr <- net$L[foldid != 1, foldid != 1]
  Ltr <- Ltr - diag(rowSums(Ltr))
  X <- as.matrix(d[, c("x1", "x2")])
  te <- foldid == 1
  low <- rnc_solver_path_predict(X[!te, ], matrix(d$y[!te]), Ltr, X[te, ], matrix(d$y[te]),
                                 net$L[te, te], net$L[te, !te], 1.2, lapply(ridge, rep, 2), FALSE)
  expect_equal(cv$fold_errors[1, ], low$errs[, 1], tolerance = 1e-10)
  # the summary of the folds
  expect_equal(cv$cvm, colMeans(cv$fold_errors), tolerance = 1e-12)
  expect_identical(cv$index_min, which.min(cv$cvm))
  within <- which(cv$cvm <= min(cv$cvm) + cv$cvsd[cv$index_min])
  expect_identical(cv$penalty_1se, max(ridge[within]))
  expect_equal(coef(cv), coef(cv$fit, step = cv$index_1se)[, 1])
  expect_equal(coef(cv, s = "min"), coef(cv$fit, step = cv$index_min)[, 1])
  expect_equal(cv$fit$beta, rnc_path(y ~ x1 + x2, data = d, network = net$edges, lambda = 1.2,
                                     penalties = ridge, nodes = node)$beta)
})

test_that("node-id cross-validation predicts held-out observations at their nodes", {
  net <- iface_network(15, seed = 32)
  set.seed(32)
  idx <- sample(15, 40, TRUE)
  d <- data.frame(node = net$names[idx], x1 = rnorm(40), x2 = rnorm(40))
  d$y <- d$x1 + idx / 4 + rnorm(40, sd = 0.3)
  foldid <- rep_len(1:3, 40)
  steps <- list(c(1, 1), c(0, 0.2))
  cv <- cv_rnc(y ~ x1 + x2, data = d, network = net$edges, lambda = 0.5,
               penalties = steps, foldid = foldid, nodes = node)
  for (f in 1:3) {
    tr <- foldid != f
    for (s in 1:2) {
      fit <- rnc(y ~ x1 + x2, data = d[tr, ], network = net$edges, lambda = 0.5,
                 penalty = steps[[s]], nodes = node)
      pred <- predict(fit, d[!tr, ], nodes = d$node[!tr])
      expect_equal(cv$fold_errors[f, s], mean((pred - d$y[!tr])^2), tolerance = 1e-8)
    }
  }
  w <- tabulate(foldid) / 40
  expect_equal(cv$cvm, colSums(cv$fold_errors * w), tolerance = 1e-12)
  expect_null(cv$penalty_min)
})

test_that("held-out observations cut off from the training ones are left out with a warning", {
  A <- matrix(0, 8, 8)
  for (i in 1:5) A[i, i + 1] <- A[i + 1, i] <- 1
  A[7, 8] <- A[8, 7] <- 1
  d <- iface_data(8, seed = 33)
  foldid <- c(1, 2, 1, 2, 1, 2, 1, 1)
  expect_warning(cv <- cv_rnc(y ~ x1, data = d, network = A, lambda = 1, penalties = c(1, 0.1),
                              foldid = foldid),
                 "fold 1: 2 held-out observations have no path to a training observation")
  expect_identical(cv$fold_n, c(3L, 3L))
  expect_true(all(is.finite(cv$cvm)))
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(cv))
  expect_output(print(cv), "2 folds")
})

test_that("cross-validation input errors", {
  net <- iface_network(10, seed = 34)
  d <- iface_data(10, seed = 34)
  cases <- list(
    "one fold" = list(call = function() cv_rnc(y ~ x1, data = d, network = net$A, lambda = 1, nfolds = 1),
                      msg = "`nfolds` must be from 2 to the number of observations (10), not 1"),
    "foldid length" = list(call = function() cv_rnc(y ~ x1, data = d, network = net$A, lambda = 1,
                                                    foldid = 1:3),
                           msg = "`foldid` has 3 elements but `x` has 10 rows"),
    "foldid gap" = list(call = function() cv_rnc(y ~ x1, data = d, network = net$A, lambda = 1,
                                                 foldid = rep(c(1, 3), 5)),
                        msg = "`foldid` must use every fold number from 1 to 3"),
    "step choice" = list(call = function() coef(cv_rnc(y ~ x1, data = d, network = net$A, lambda = 1,
                                                       penalties = 1:2, nfolds = 2), s = 3),
                         msg = "penalty 3 is outside the path")
  )
  expect_input_errors(cases)
})

test_that("holding out whole nodes predicts them through the network", {
  net <- iface_network(24, seed = 43)
  set.seed(43)
  ids <- sample(net$names, 60, replace = TRUE)
  X <- matrix(rnorm(120), 60, dimnames = list(NULL, c("a", "b")))
  y <- drop(X %*% c(1, -0.5)) + match(ids, net$names) / 8 + rnorm(60, sd = 0.3)
  ridge <- c(2, 0.2)
  set.seed(5)
  cv <- cv_rnc(X, y, net$A, lambda = 0.6, penalties = ridge, nfolds = 4, nodes = ids,
               hold_out = "nodes")
  # every node's observations share one fold
  expect_true(all(tapply(cv$foldid, ids, function(f) length(unique(f))) == 1))
  for (f in 1:4) {
    tr <- cv$foldid != f
    expect_false(any(ids[!tr] %in% ids[tr]))
    for (s in seq_along(ridge)) {
      fit <- rnc(X[tr, ], y[tr], net$A, lambda = 0.6, penalty = ridge[s], nodes = ids[tr])
      pred <- predict(fit, X[!tr, ], nodes = ids[!tr])
      expect_equal(cv$fold_errors[f, s], mean((pred - y[!tr])^2), tolerance = 1e-8,
                   info = paste("fold", f, "step", s))
    }
  }
  expect_match(paste(capture.output(print(cv)), collapse = "\n"), "4 folds of whole nodes")
  expect_error(cv_rnc(X, y, net$A, lambda = 0.6, nodes = ids, hold_out = "nodes",
                      foldid = rep_len(1:3, 60)),
               "holds out whole nodes", class = "tarnwick_input_error")
})

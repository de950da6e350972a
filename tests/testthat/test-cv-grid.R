# cv_rnc() over several network penalties: the error surface against fits
# made one by one on the same folds, the two choices against a hand search
# of the surface, and the grid of network penalties made from the data.

# Every pair scored by hand: fits with rnc() on the training rows and
# predictions of the held-out rows, through the whole network.
brute_surface <- function(d, net, foldid, lambdas, ridge, nodes) {
  K <- max(foldid)
  E <- array(NA_real_, c(K, length(lambdas), length(ridge)))
  for (f in seq_len(K)) {
    tr <- foldid != f
    for (l in seq_along(lambdas)) for (s in seq_along(ridge)) {
      if (nodes) {
        fit <- rnc(y ~ x1 + x2, data = d[tr, ], network = net$edges, lambda = lambdas[l],
                   penalty = ridge[s], nodes = node)
        pred <- predict(fit, d[!tr, ], nodes = d$node[!tr])
      } else {
        keep <- net$edges$from %in% d$node[tr] & net$edges$to %in% d$node[tr]
        fit <- rnc(y ~ x1 + x2, data = d[tr, ], network = net$edges[keep, ],
                   lambda = lambdas[l], penalty = ridge[s], nodes = node, vertices = d$node[tr])
        pred <- predict(fit, d[!tr, ], nodes = d$node[!tr], network = net$edges)
      }
      E[f, l, s] <- mean((pred - d$y[!tr])^2)
    }
  }
  E
}

test_that("the error surface and both choices match a search made pair by pair", {
  net <- iface_network(30, seed = 41)
  base <- iface_data(30, seed = 41)
  set.seed(41)
  idx <- sample(30, 50, TRUE)
  grouped <- data.frame(node = net$names[idx], x1 = rnorm(50), x2 = rnorm(50))
  grouped$y <- grouped$x1 - grouped$x2 + sin(idx / 3) + rnorm(50, sd = 0.4)
  lambdas <- c(5, 0.05, 0.5)
  ridge <- c(20, 2, 0.2, 0.02)
  cases <- list(observations = list(d = base, nodes = FALSE),
                "node ids" = list(d = grouped, nodes = TRUE))
  for (nm in names(cases)) {
    d <- cases[[nm]]$d
    foldid <- rep_len(1:3, nrow(d))
    cv <- cv_rnc(y ~ x1 + x2, data = d, network = net$edges, lambda = lambdas,
                 penalties = ridge, foldid = foldid, nodes = node)
    E <- brute_surface(d, net, foldid, sort(lambdas), ridge, cases[[nm]]$nodes)
    expect_equal(cv$lambda, sort(lambdas), info = nm)
    expect_equal(cv$fold_errors, E, tolerance = 1e-8, info = nm)
    # the surface: means over the folds weighted by their sizes
    w <- as.vector(table(foldid)) / nrow(d)
    cvm <- apply(E, c(2, 3), function(e) sum(w * e))
    cvsd <- apply(E, c(2, 3), function(e) sqrt(sum(w * (e - sum(w * e))^2) / 2))
    expect_equal(unname(cv$cvm), cvm, tolerance = 1e-8, info = nm)
    expect_equal(unname(cv$cvsd), cvsd, tolerance = 1e-8, info = nm)
    # the choices, searched by hand
    at <- which(cvm == min(cvm), arr.ind = TRUE)
    expect_identical(c(cv$lambda_min, cv$index_min), c(sort(lambdas)[at[1]], at[2]), info = nm)
    ok <- cvm <= min(cvm) + cvsd[at]
    l1 <- max(which(rowSums(ok) > 0))
    s1 <- which(ok[l1, ])[which.max(ridge[ok[l1, ]])]
    expect_identical(c(cv$lambda_1se, cv$index_1se), c(sort(lambdas)[l1], s1), info = nm)
    expect_identical(cv$penalty_1se, ridge[s1])
    # coef and predict use the chosen pair
    for (s in c("min", "1se")) {
      lam <- cv[[paste0("lambda_", s)]]
      pen <- ridge[cv[[paste0("index_", s)]]]
      fit <- rnc(y ~ x1 + x2, data = d, network = net$edges, lambda = lam, penalty = pen,
                 nodes = node)
      expect_equal(coef(cv, s = s), coef(fit), tolerance = 1e-8, info = paste(nm, s))
      expect_equal(unname(predict(cv, d[1:5, ], s = s, nodes = d$node[1:5])),
                   unname(predict(fit, d[1:5, ], nodes = d$node[1:5])), tolerance = 1e-8)
    }
    # one row per pair, the choices flagged
    tab <- as.data.frame(cv)
    expect_identical(nrow(tab), length(lambdas) * length(ridge))
    expect_equal(tab$cvm, as.vector(t(cvm)), tolerance = 1e-8)
    expect_identical(tab$lambda[tab$min], cv$lambda_min)
    expect_identical(tab$penalty[tab[["1se"]]], cv$penalty_1se)
    expect_output(print(cv), "3 network penalties")
  }
})

test_that("without lambda the grid spans free to coinciding intercepts", {
  # the connectivity bound against eigenvalues of dense Laplacians
  lattice <- igraph::make_lattice(c(12, 12))
  graphs <- list(path = igraph::make_ring(40, circular = FALSE), lattice = lattice,
                 random = igraph::sample_gnp(150, 0.08, loops = FALSE),
                 two = igraph::disjoint_union(igraph::make_ring(10), igraph::make_star(6, "undirected")))
  igraph::igraph_options(return.vs.es = FALSE)
  for (nm in names(graphs)) {
    L <- graph_laplacian(graphs[[nm]])
    bound <- tarnwick:::algebraic_connectivity(L)
    comp <- igraph::components(graphs[[nm]])$membership
    mu2 <- vapply(split(seq_along(comp), comp), function(v) {
      e <- eigen(as.matrix(L[v, v]), symmetric = TRUE, only.values = TRUE)$values
      sort(e)[2]
    }, 0)
    expect_true(all(bound >= mu2 * (1 - 1e-10)), info = nm)
    expect_true(all(bound <= 2.5 * mu2), info = nm)
  }
  # the grid's ends by the rule, with two observations at every node
  L <- graph_laplacian(lattice)
  d <- list(L = L, index = rep(1:144, 2), weights = NULL)
  g <- tarnwick:::lambda_grid(d, 7)
  deg <- Matrix::diag(L)
  expect_length(g, 7)
  expect_equal(g[1], 2 / (20 * median(deg)))
  expect_equal(g[7], 10 * 2 / tarnwick:::algebraic_connectivity(L))
  expect_equal(diff(log(g)), rep(log(g[2] / g[1]), 6))
  # and it behaves so: nearly free at the bottom, nearly flat at the top
  set.seed(5)
  y <- rep(rnorm(144, sd = 2), 2) + rnorm(288, sd = 0.1)
  X <- matrix(rnorm(288), ncol = 1)
  spread <- function(lam) sd(coef(rnc(X, y, L, lam, penalty = 1, nodes = d$index),
                                  type = "intercepts"))
  expect_gt(spread(g[1]), 0.8 * sd(tapply(y, d$index, mean)))
  expect_lt(spread(g[7]), 0.15 * sd(tapply(y, d$index, mean)))
})

test_that("a grid from the data, and wrong network penalties", {
  d <- iface_data(30, seed = 42)
  net <- iface_network(30, seed = 42)
  set.seed(1)
  cv <- cv_rnc(y ~ x1 + x2, data = d, network = net$edges, nodes = node, nfolds = 3,
               nlambda = 6, penalties = c(1, 0.1))
  expect_length(cv$lambda, 6)
  expect_identical(dim(cv$cvm), c(6L, 2L))
  expect_true(cv$lambda_1se >= cv$lambda_min)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plot(cv), cv)
  empty <- data.frame(from = character(), to = character())
  expect_input_errors(list(
    "negative" = list(call = function() cv_rnc(y ~ x1, data = d, network = net$edges, nodes = node,
                                               lambda = c(1, -1)),
                      msg = "`lambda` must hold finite numbers"),
    "NA" = list(call = function() cv_rnc(y ~ x1, data = d, network = net$edges, nodes = node,
                                         lambda = c(1, NA)),
                msg = "`lambda` must hold finite numbers"),
    "nlambda 0" = list(call = function() cv_rnc(y ~ x1, data = d, network = net$edges,
                                                nodes = node, nlambda = 0),
                       msg = "`nlambda` must be at least 1"),
    "no edges" = list(call = function() cv_rnc(y ~ x1, data = d, network = empty,
                                               nodes = node, vertices = d$node),
                      msg = "a network with edges")
  ))
})

test_that("a solve started from the last network penalty's solution gives the same path", {
  L <- as_dgc(make_laplacian(400, deg = 6, seed = 7))
  dat <- make_data(400, 3, seed = 7)
  gam <- lapply(c(10, 1, 0.1), rep, 3)
  first <- rnc_solver_path_sparse(dat$X, dat$Y, L, 0.5, gam, FALSE, NULL, TRUE)
  expect_identical(dim(first$solved), c(400L, 4L))
  cold <- rnc_solver_path_sparse(dat$X, dat$Y, L, 0.9, gam, FALSE, NULL, TRUE)
  warm <- rnc_solver_path_sparse(dat$X, dat$Y, L, 0.9, gam, FALSE, first$solved, TRUE)
  expect_equal(warm$beta, cold$beta, tolerance = 1e-10)
  expect_equal(warm$alpha, cold$alpha, tolerance = 1e-10)
  expect_lte(warm$iterations, cold$iterations)
  # a start far off (a large multiple, of the wrong sign) is scaled back to
  # the best multiple of itself, and costs no more than none
  far <- rnc_solver_path_sparse(dat$X, dat$Y, L, 0.9, gam, FALSE, -1e6 * first$solved, TRUE)
  expect_equal(far$beta, cold$beta, tolerance = 1e-10)
  expect_equal(far$iterations, warm$iterations)
  expect_error(rnc_solver_path_sparse(dat$X, dat$Y, L, 0.9, gam, FALSE, first$solved[, 1:2]),
               "start must be 400 x 4")
  # the cross-validation is the same either way
  foldid <- rep_len(1:3, 400)
  cv_warm <- cv_rnc(dat$X, dat$Y[, 1], L, lambda = c(0.2, 0.5, 1), penalties = c(1, 0.1),
                    foldid = foldid)
  old <- options(tarnwick.warm_start = FALSE)
  on.exit(options(old))
  cv_cold <- cv_rnc(dat$X, dat$Y[, 1], L, lambda = c(0.2, 0.5, 1), penalties = c(1, 0.1),
                    foldid = foldid)
  expect_equal(cv_warm$fold_errors, cv_cold$fold_errors, tolerance = 1e-9)
  expect_lte(cv_warm$iterations, cv_cold$iterations)
})

test_that("binomial cross-validation scores each pair as single logistic fits do", {
  net <- iface_network(24, seed = 43)
  set.seed(43)
  idx <- sample(24, 90, TRUE)
  d <- data.frame(node = net$names[idx], x1 = rnorm(90), off = runif(90, -0.3, 0.3),
                  w = sample(1:3, 90, TRUE))
  d$yb <- rbinom(90, 1, plogis(d$x1 + cos(idx / 4) + d$off))
  foldid <- rep_len(1:3, 90)
  lambdas <- c(0.3, 3)
  ridge <- c(2, 0.2)
  # a plain AUC over all (positive, negative) pairs, weighted
  pair_auc <- function(s, y, w) {
    P <- which(y == 1); N <- which(y == 0)
    sum(outer(w[P], w[N]) * (outer(s[P], s[N], ">") + 0.5 * outer(s[P], s[N], "=="))) /
      (sum(w[P]) * sum(w[N]))
  }
  losses <- list(
    deviance = function(eta, y, w) sum(w * -2 * dbinom(y, 1, plogis(eta), log = TRUE)) / sum(w),
    misclassification = function(eta, y, w) sum(w * ((eta > 0) != (y == 1))) / sum(w),
    auc = pair_auc)
  for (loss in names(losses)) {
    cv <- cv_rnc(yb ~ x1, data = d, network = net$edges, lambda = lambdas, penalties = ridge,
                 foldid = foldid, nodes = node, family = "binomial", weights = w,
                 offset = off, loss = loss)
    for (f in 1:3) for (l in 1:2) for (s in 1:2) {
      tr <- foldid != f
      fit <- rnc(yb ~ x1, data = d[tr, ], network = net$edges, lambda = lambdas[l],
                 penalty = ridge[s], nodes = node, family = "binomial", weights = w,
                 offset = off)
      eta <- predict(fit, d[!tr, ], nodes = d$node[!tr])
      expect_equal(cv$fold_errors[f, l, s], losses[[loss]](eta, d$yb[!tr], d$w[!tr]),
                   tolerance = 1e-6, info = paste(loss, f, l, s))
    }
    best <- if (loss == "auc") max(cv$cvm) else min(cv$cvm)
    expect_equal(cv$cvm[cv$lambda == cv$lambda_min, cv$index_min], best)
  }
  expect_match(paste(capture.output(print(cv)), collapse = "\n"), "2 network penalties")
  fit <- rnc(yb ~ x1, data = d, network = net$edges, lambda = cv$lambda_1se,
             penalty = ridge[cv$index_1se], nodes = node, family = "binomial", weights = w,
             offset = off)
  expect_equal(coef(cv), coef(fit), tolerance = 1e-6)
  expect_equal(unname(predict(cv, d[1:4, ], nodes = d$node[1:4], type = "response")),
               unname(predict(fit, d[1:4, ], nodes = d$node[1:4], type = "response")),
               tolerance = 1e-6)
  expect_input_errors(list(
    "gaussian auc" = list(call = function() cv_rnc(x1 ~ off, data = d, network = net$edges,
                                                   nodes = node, lambda = 1, loss = "auc"),
                          msg = "`loss` must be one of \"mse\"")))
})

test_that("binomial folds of one observation per node carry intercepts to held-out nodes", {
  net <- iface_network(40, seed = 44)
  d <- iface_data(40, seed = 44)
  foldid <- rep_len(1:8, 40)
  cv <- cv_rnc(yb ~ x1 + x2, data = d, network = net$edges, lambda = 5, penalties = c(3, 1),
               foldid = foldid, nodes = node, family = "binomial")
  tr <- foldid != 2
  keep <- net$edges$from %in% d$node[tr] & net$edges$to %in% d$node[tr]
  fit <- rnc(yb ~ x1 + x2, data = d[tr, ], network = net$edges[keep, ], lambda = 5,
             penalty = 1, nodes = node, vertices = d$node[tr], family = "binomial")
  p <- predict(fit, d[!tr, ], nodes = d$node[!tr], network = net$edges, type = "response")
  dev <- mean(-2 * dbinom(d$yb[!tr], 1, p, log = TRUE))
  expect_equal(cv$fold_errors[2, 2], dev, tolerance = 1e-6)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plot(cv), cv)
})

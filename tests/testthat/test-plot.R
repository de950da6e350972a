# The pictures of a fit: diagnostic panels and the intercepts on the network.

# A ring of 12 named nodes and a separate triangle; v10-v12 hold no
# observations and the triangle's binomial responses are all 1, so that its
# intercepts run to Inf. Coordinates by node name, rows shuffled.
plot_fixture <- function(seed = 7) {
  set.seed(seed)
  ring <- paste0("v", 1:12)
  tri <- paste0("t", 1:3)
  edges <- data.frame(from = c(ring, tri), to = c(ring[c(2:12, 1)], tri[c(2, 3, 1)]),
                      stringsAsFactors = FALSE)
  node <- rep(c(ring[1:9], tri), each = 3)
  n <- length(node)
  d <- data.frame(node = node, x1 = rnorm(n), x2 = rnorm(n), stringsAsFactors = FALSE)
  level <- setNames(c(sin(1:12 / 2), rep(1, 3)), c(ring, tri))[node]
  d$y <- level + d$x1 - 0.5 * d$x2 + rnorm(n, sd = 0.5)
  d$yb <- ifelse(node %in% tri, 1, rbinom(n, 1, plogis(level + d$x1)))
  d$count <- rpois(n, exp(0.5 + 0.3 * level))
  d$expo <- runif(n, 1, 2)
  d$time <- rexp(n, exp(0.3 * level))
  d$status <- rbinom(n, 1, 0.8)
  xy <- rbind(cbind(cos(2 * pi * 1:12 / 12), sin(2 * pi * 1:12 / 12)),
              cbind(c(2, 2.5, 2.25), c(0, 0, 0.4)))
  rownames(xy) <- c(ring, tri)
  list(d = d, edges = edges, coords = xy[sample(nrow(xy)), ])
}

plot_fits <- function(fx) {
  d <- fx$d
  e <- fx$edges
  fit <- function(f, ...) rnc(f, data = d, network = e, lambda = 1, nodes = node, ...)
  list(gaussian = fit(y ~ x1 + x2),
       binomial = suppressWarnings(fit(yb ~ x1, family = "binomial")),
       poisson = fit(count ~ x1 + offset(log(expo)), family = "poisson"),
       cox = fit(survival::Surv(time, status) ~ x1, family = cox_ph()),
       "no covariates" = fit(y ~ 0),
       "one observation per node" = rnc(y ~ x1, data = d[1:12, ], network = e[1:12, ],
                                        vertices = paste0("v", 1:12), lambda = 1))
}

# `code` run with functions of the package replaced by those in `bindings`.
with_bindings <- function(bindings, code) {
  ns <- asNamespace("tarnwick")
  set <- function(values) for (n in names(values)) {
    unlockBinding(n, ns)
    assign(n, values[[n]], envir = ns)
    lockBinding(n, ns)
  }
  old <- mget(names(bindings), envir = ns)
  on.exit(set(old))
  set(bindings)
  code
}

# Replacements that store in `seen` what the network panels would draw,
# in place of drawing it.
panel_capture <- function(seen) {
  list(draw_network = function(pic, fill, main, sub, ...) {
    seen[[main]] <- list(pic = pic, fill = unname(fill), sub = sub)
  }, colour_bar = function(...) NULL, class_key = function(...) NULL)
}

test_that("each family's fit draws every picture and leaves par() as it was", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("survival")
  fx <- plot_fixture()
  fits <- plot_fits(fx)
  pictures <- list(
    "diagnostics" = list(),
    "diagnostics, panel 1, own title" = list(which = 1, main = "mine"),
    "diagnostics, panel 2" = list(which = 2),
    "network, sd" = list(type = "network"),
    "network, signif, coords" = list(type = "network", show = "signif", coords = fx$coords),
    "network, panel 2, larger nodes" = list(type = "network", which = 2, cex = 2))
  # what the pictures set; the panel position and scales move on as drawn
  settings <- c("mfrow", "mfcol", "mar", "mai", "oma", "xpd", "cex", "mgp", "las")
  pdf(NULL)
  on.exit(dev.off())
  for (f in names(fits)) for (p in names(pictures)) {
    args <- pictures[[p]]
    if (f == "one observation per node" && !is.null(args$coords))
      args$coords <- unname(fx$coords[paste0("v", 1:12), ])
    par(mfrow = c(2, 2), mar = c(1, 2, 3, 4))
    before <- par(settings)
    expect_silent(out <- do.call(plot, c(list(fits[[f]]), args)))
    expect_identical(out, fits[[f]], info = paste(f, p))
    expect_identical(par(settings), before, info = paste(f, p))
  }
})

test_that("residuals are drawn against the covariate part, free of the shrinkage trend", {
  fx <- plot_fixture()
  fits <- plot_fits(fx)
  d <- fx$d
  g <- fits$gaussian
  ax <- residual_axes(g)
  expect_equal(ax$f, as.vector(cbind(d$x1, d$x2) %*% coef(g)), tolerance = 1e-10,
               ignore_attr = TRUE)
  # without a coefficient penalty the residuals are orthogonal to the
  # covariate part and sum to 0, while against the fitted values the
  # shrunken intercepts tilt them upwards by lambda a'La
  expect_lt(abs(sum(ax$r * (ax$f - mean(ax$f)))), 1e-8)
  a <- g$intercepts
  tilt <- g$lambda * sum(a * as.vector(g$laplacian %*% a))
  expect_gt(tilt, 0.1)
  expect_equal(sum(ax$r * (fitted(g) - mean(fitted(g)))), tilt, tolerance = 1e-8)
  p <- residual_axes(fits$poisson)
  expect_equal(p$f, d$x1 * coef(fits$poisson)[["x1"]] + log(d$expo), tolerance = 1e-10,
               ignore_attr = TRUE)
  expect_identical(p$ylab, "deviance residuals")
  expect_equal(p$r, residuals(fits$poisson, type = "deviance"), ignore_attr = TRUE)
  none <- residual_axes(fits[["no covariates"]])
  expect_identical(none$f, fits[["no covariates"]]$linear.predictors)
  expect_match(none$sub, "shrinkage")
})

test_that("intercepts are coloured about 0 or their median, unbounded and unobserved nodes marked", {
  skip_if_not_installed("igraph")
  fx <- plot_fixture()
  fits <- plot_fits(fx)
  pdf(NULL)
  on.exit(dev.off())
  seen <- new.env()
  top <- grDevices::hcl.colors(64, "Blue-Red 3")[64]
  fb <- fits$binomial
  with_bindings(panel_capture(seen), plot(fb, type = "network", which = 1, coords = fx$coords))
  pic <- seen[["Fitted intercepts"]]
  a <- fb$intercepts
  expect_true(all(is.infinite(a[c("t1", "t2", "t3")])))
  expect_identical(pic$pic$shape, ifelse(names(a) %in% c("t1", "t2", "t3"), 24L,
                                         ifelse(names(a) %in% c("v10", "v11", "v12"), 22L, 21L)))
  expect_identical(pic$fill[names(a) %in% c("t1", "t2", "t3")], rep(top, 3))
  expect_identical(names(pic$pic$shapes), c("+Inf", "no observations"))
  expect_equal(pic$pic$xy, unname(fx$coords[names(a), ]))
  # the largest |intercept| takes an end colour of the scale centred at 0
  finite <- which(is.finite(a))
  far <- finite[which.max(abs(a[finite]))]
  expect_identical(pic$fill[far], grDevices::hcl.colors(64, "Blue-Red 3")[if (a[far] > 0) 64 else 1])
  expect_match(pic$sub, "centred at 0", fixed = TRUE)
  # intercepts all of one sign: the median node takes a middle colour
  fp <- fits$gaussian
  fp$intercepts <- setNames(seq(1, 3, length.out = 15), names(fp$intercepts))
  with_bindings(panel_capture(seen), plot(fp, type = "network", which = 1, coords = fx$coords))
  pic <- seen[["Fitted intercepts"]]
  expect_true(pic$fill[8] %in% grDevices::hcl.colors(64, "Blue-Red 3")[32:33])
  expect_match(pic$sub, "centred at the median 2", fixed = TRUE)
})

test_that("the second panel shows the sds or which intervals exclude 0", {
  fx <- plot_fixture()
  fit <- plot_fits(fx)$gaussian
  m <- length(fit$intercepts)
  se <- c(NA, seq(0.1, 1, length.out = m - 1))
  low <- c(NA, -2, 0.5, rep(-1, m - 3))
  high <- c(NA, -0.5, 2, rep(1, m - 3))
  effects <- function(object, ...)
    data.frame(node = names(object$intercepts), estimate = unname(object$intercepts),
               std.error = se, conf.low = low, conf.high = high)
  pdf(NULL)
  on.exit(dev.off())
  seen <- new.env()
  with_bindings(c(panel_capture(seen), node_effects = effects), {
    plot(fit, type = "network", which = 2, coords = fx$coords)
    plot(fit, type = "network", which = 2, coords = fx$coords, show = "signif")
  })
  sds <- seen[["Posterior sd of the intercepts"]]$fill
  expect_identical(sds[1], "grey55")
  expect_false(sds[2] == sds[m])
  # darker as the sd grows
  expect_true(all(diff(colSums(col2rgb(sds[-1]))) < 0))
  ends <- grDevices::hcl.colors(64, "Blue-Red 3")[c(64, 1)]
  expect_identical(seen[["95% intervals of the intercepts"]]$fill,
                   c("grey55", ends[2], ends[1], rep("grey88", m - 3)))
  expect_match(seen[["95% intervals of the intercepts"]]$sub, "2 of 15 exclude 0", fixed = TRUE)
})

test_that("coords are matched by node name or taken in node order, and bad ones refused", {
  fx <- plot_fixture()
  fit <- plot_fits(fx)$gaussian
  a <- fit$intercepts
  xy <- fx$coords[names(a), ]
  expect_equal(check_coords(fx$coords, a), unname(xy))
  expect_equal(check_coords(unname(xy), a), unname(xy))
  expect_equal(check_coords(data.frame(x = xy[, 1], y = xy[, 2], row.names = NULL), a),
               unname(xy))
  expect_equal(check_coords(as.data.frame(fx$coords), a), unname(xy))
  dup <- fx$coords
  rownames(dup)[2] <- rownames(dup)[1]
  na <- xy
  na[4, 2] <- NA
  fit_call <- function(coords) function() plot(fit, type = "network", coords = coords)
  expect_input_errors(list(
    "three columns" = list(call = fit_call(cbind(xy, 1)),
                           msg = "`coords` must be a numeric matrix of 2 columns"),
    "character" = list(call = fit_call(matrix(letters[1:30], 15)),
                       msg = "a character matrix of 2 columns"),
    "text column" = list(call = fit_call(data.frame(x = 1:15, y = letters[1:15])),
                         msg = "non-numeric columns"),
    "a vector" = list(call = fit_call(1:30), msg = "`coords` must be a numeric matrix"),
    "a node missing" = list(call = fit_call(fx$coords[-3, ]),
                            msg = sprintf("no row for node \"%s\"", rownames(fx$coords)[3])),
    "repeated names" = list(call = fit_call(dup), msg = "repeated row names"),
    "rows short" = list(call = fit_call(unname(xy[-1, ])),
                        msg = "`coords` has 14 rows but the fit has 15 nodes"),
    "not finite" = list(call = fit_call(na), msg = "the row of node \"v4\" is")))
})

test_that("large networks ask for coords and are drawn without their edges", {
  m <- 5001
  i <- rep(seq_len(m), 5)
  j <- (i - 1 + rep(1:5, each = m)) %% m + 1
  d <- data.frame(node = seq_len(m), y = sin(seq_len(m) / 50) + rnorm(m))
  fit <- rnc(y ~ 0, data = d, network = data.frame(from = i, to = j), lambda = 1, nodes = node)
  err <- error_of(plot(fit, type = "network"))
  expect_s3_class(err, "tarnwick_input_error")
  expect_match(conditionMessage(err), "5001 nodes, too many for a readable layout.*give `coords`")
  xy <- cbind(cos(2 * pi * seq_len(m) / m), sin(2 * pi * seq_len(m) / m))
  pic <- network_picture(fit, xy)
  expect_false(pic$drawn)
  expect_identical(pic$about, "25005 edges not drawn")
  pdf(NULL)
  on.exit(dev.off())
  expect_silent(plot(fit, type = "network", coords = xy, which = 1))
})

test_that("without igraph the network needs coords; bad choices are classed errors", {
  fx <- plot_fixture()
  fit <- plot_fits(fx)$gaussian
  pdf(NULL)
  on.exit(dev.off())
  without_igraph <- list(has_package = function(name) FALSE)
  expect_input_errors(list(
    "no igraph" = list(call = function() with_bindings(without_igraph, plot(fit, type = "network")),
                       msg = "laid out by the igraph package, which is not installed"),
    "type" = list(call = function() plot(fit, type = "map"), msg = "`type` must be one of"),
    "show" = list(call = function() plot(fit, type = "network", show = "p"),
                  msg = "`show` must be one of"),
    "which 3" = list(call = function() plot(fit, which = 3), msg = "`which` must hold 1, 2 or both, not 3"),
    "which text" = list(call = function() plot(fit, which = "1"), msg = "`which` must hold 1, 2 or both")))
  expect_silent(with_bindings(without_igraph, plot(fit, type = "network", coords = fx$coords)))
})

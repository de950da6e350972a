# The methods of rnc() fits with the habits of lm() and glm() fits:
# model.frame(), update(), residual types, anova(), pairing rows with named
# nodes, unknown arguments and printing within the console width.

test_that("model.frame() is lm's frame, with the nodes as an extra variable", {
  net <- iface_network(30, seed = 21)
  d <- iface_data(30, seed = 21)
  d$w <- runif(30, 0.5, 2)
  d$x1[5] <- NA
  d$extra <- "unused"
  cases <- list(
    plain = list(rnc = quote(rnc(y ~ x1 + f, data = d, network = net$A, lambda = 1,
                                 na.action = na.omit)),
                 lm = quote(lm(y ~ x1 + f, data = d, na.action = na.omit))),
    "weights, offset and a transformed term" = list(
      rnc = quote(rnc(y ~ log(abs(x2)) + f + offset(x2), data = d, network = net$edges,
                      lambda = 1, weights = w, offset = x2 / 2, nodes = node, subset = x2 > -1)),
      lm = quote(lm(y ~ log(abs(x2)) + f + offset(x2), data = d, weights = w, offset = x2 / 2,
                    subset = x2 > -1))),
    "na.exclude" = list(rnc = quote(rnc(y ~ x1, data = d, network = net$edges, lambda = 1,
                                        nodes = node, na.action = na.exclude)),
                        lm = quote(lm(y ~ x1, data = d, na.action = na.exclude))))
  for (nm in names(cases)) {
    fit <- eval(cases[[nm]]$rnc)
    ref <- model.frame(eval(cases[[nm]]$lm))
    mf <- model.frame(fit)
    expect_identical(setdiff(names(mf), "(nodes)"), names(ref), info = nm)
    expect_equal(mf[names(ref)], ref, ignore_attr = c("terms", "row.names", "na.action"), info = nm)
    expect_identical(row.names(mf), row.names(ref), info = nm)
    expect_identical(attr(mf, "na.action"), attr(ref, "na.action"), info = nm)
    if ("(nodes)" %in% names(mf))
      expect_identical(mf[["(nodes)"]], d$node[as.integer(row.names(ref))], info = nm)
    expect_identical(nrow(mf), nobs(fit), info = nm)
  }
  X <- as.matrix(d[-5, c("x1", "x2")])
  err <- error_of(model.frame(rnc(X, d$y[-5], net$A[-5, -5], lambda = 1)))
  expect_s3_class(err, "tarnwick_input_error")
  expect_match(conditionMessage(err), "no model frame: model.matrix()", fixed = TRUE)
})

test_that("update() refits with a new formula, data, lambda or family, as lm's does", {
  net <- iface_network(40, seed = 22)
  d <- iface_data(40, seed = 22)
  fit <- rnc(y ~ x1 + x2 + f, data = d, network = net$edges, lambda = 0.5, penalty = 0.1,
             nodes = node)
  ref <- lm(y ~ x1 + x2 + f, data = d)
  half <- d[1:30, ]
  cases <- list(
    "drop a term" = list(up = update(fit, . ~ . - x2), lm = update(ref, . ~ . - x2),
                         direct = rnc(y ~ x1 + f, data = d, network = net$edges, lambda = 0.5,
                                      penalty = 0.1, nodes = node)),
    "add an interaction" = list(up = update(fit, . ~ . + x1:x2), lm = update(ref, . ~ . + x1:x2),
                                direct = rnc(y ~ x1 + x2 + f + x1:x2, data = d,
                                             network = net$edges, lambda = 0.5, penalty = 0.1,
                                             nodes = node)),
    "other data" = list(up = update(fit, data = half), lm = update(ref, data = half),
                        direct = rnc(y ~ x1 + x2 + f, data = half, network = net$edges,
                                     lambda = 0.5, penalty = 0.1, nodes = node)),
    "other lambda" = list(up = update(fit, lambda = 3), lm = ref,
                          direct = rnc(y ~ x1 + x2 + f, data = d, network = net$edges,
                                       lambda = 3, penalty = 0.1, nodes = node)),
    "other response and family" = list(
      up = update(fit, yb ~ ., family = "binomial"), lm = update(ref, yb ~ .),
      direct = rnc(yb ~ x1 + x2 + f, data = d, network = net$edges, lambda = 0.5,
                   penalty = 0.1, nodes = node, family = "binomial")))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    expect_identical(formula(cs$up), formula(cs$lm), info = nm)
    expect_identical(names(coef(cs$up)), names(coef(cs$lm))[-1], info = nm)
    expect_equal(coef(cs$up), coef(cs$direct), tolerance = 1e-10, info = nm)
    expect_equal(coef(cs$up, type = "intercepts"), coef(cs$direct, type = "intercepts"),
                 tolerance = 1e-10, info = nm)
  }
  # the call names the formula as lm's does, and a refit is the same fit
  expect_identical(names(fit$call)[2], "formula")
  expect_equal(coef(eval(fit$call)), coef(fit), tolerance = 1e-12)
  # a fit from a matrix updates its arguments too
  X <- as.matrix(d[, c("x1", "x2")])
  fm <- rnc(X, d$y, net$A, lambda = 0.5)
  expect_equal(coef(update(fm, lambda = 2)), coef(rnc(X, d$y, net$A, lambda = 2)),
               tolerance = 1e-12)
})

test_that("rows of data paired with named nodes by position must agree with a column naming them", {
  net <- iface_network(20, seed = 23)
  d <- iface_data(20, seed = 23)
  d$id <- seq_len(20)
  set.seed(23)
  shuffled <- d[sample(20), ]
  numbered <- net$A
  dimnames(numbered) <- list(as.character(1:20), as.character(1:20))
  anonymous <- unname(net$A)
  by_node <- rnc(y ~ x1 + x2, data = shuffled, network = net$A, lambda = 1, nodes = node)
  cases <- list(
    "shuffled names" = list(data = shuffled, network = net$A, column = "node"),
    "shuffled numbers" = list(data = shuffled[names(shuffled) != "node"], network = numbered,
                              column = "id"),
    "shuffled, subset" = list(data = shuffled, network = net$A, column = "node",
                              subset = quote(x1 > -1)),
    "rows in node order" = list(data = d, network = net$A, column = NULL),
    "unnamed network" = list(data = shuffled, network = anonymous, column = NULL))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    call <- substitute(rnc(y ~ x1 + x2, data = D, network = N, lambda = 1, subset = S),
                       list(D = cs$data, N = cs$network, S = cs$subset))
    if (is.null(cs$subset)) call$subset <- NULL
    err <- error_of(fit <- eval(call))
    if (is.null(cs$column)) {
      expect_null(err, info = nm)
      next
    }
    expect_s3_class(err, "tarnwick_node_pairing")
    expect_s3_class(err, "tarnwick_input_error")
    expect_identical(err$column, cs$column, info = nm)
    expect_match(conditionMessage(err), sprintf("give nodes = %s", cs$column), fixed = TRUE,
                 info = nm)
  }
  # rows in node order pair as the column says: the fit of the shuffled rows by node
  expect_equal(coef(rnc(y ~ x1 + x2, data = d, network = net$A, lambda = 1)), coef(by_node),
               tolerance = 1e-10)
})

test_that("residuals of every type are glm's, with glm's default, and working ones for the reweighted step", {
  # with lambda = 0 and one node per community, the fit is glm's with a
  # level per community
  d <- iface_data(60, seed = 24)
  d$g <- rep(c("a", "b", "c"), 20)
  d$n <- rpois(60, exp(0.3 * d$x1))
  d$x1[7] <- NA
  net <- data.frame(from = c("a", "b"), to = c("b", "c"))
  for (fam in c("binomial", "poisson")) {
    resp <- if (fam == "binomial") "yb" else "n"
    form <- stats::as.formula(paste(resp, "~ x1 + x2"))
    fit <- rnc(form, data = d, network = net, lambda = 0, nodes = g, family = fam,
               na.action = na.exclude)
    ref <- glm(update(form, . ~ . + g), data = d, family = fam, na.action = na.exclude)
    for (type in c("deviance", "pearson", "working", "response"))
      expect_equal(residuals(fit, type = type), residuals(ref, type = type), tolerance = 1e-6,
                   info = paste(fam, type))
    expect_identical(residuals(fit), residuals(fit, type = "deviance"), info = fam)
    expect_true(is.na(residuals(fit, type = "working")[7]), info = fam)
  }
  gauss <- rnc(y ~ x1, data = d, network = net, lambda = 0, nodes = g, na.action = na.omit)
  expect_identical(residuals(gauss), residuals(gauss, type = "response"))
  expect_equal(residuals(gauss, type = "working"), residuals(gauss, type = "response"))
  # an unbounded component's working residuals are 0, the limit
  u <- data.frame(y = c(0, 0, 0, 1, 0, 1, 1, 0, 0, 1), x = c(1, 2, 3, 1, 2, 3, 4, 5, 6, 7),
                  node = c(1, 1, 2, 3, 3, 3, 4, 4, 4, 4))
  fu <- suppressWarnings(rnc(y ~ x, data = u, network = data.frame(from = c(1, 3), to = c(2, 4)),
                             lambda = 1, nodes = node, family = "binomial"))
  expect_identical(unname(residuals(fu, type = "working")[1:3]), c(0, 0, 0))
  expect_true(all(is.finite(residuals(fu, type = "working"))))
})

test_that("Cox fits keep the martingale residuals as their default and have no working ones", {
  skip_if_not_installed("survival")
  d <- iface_data(40, seed = 25)
  net <- iface_network(40, seed = 25)
  d$time <- rexp(40, exp(0.5 * d$x1))
  d$status <- rbinom(40, 1, 0.8)
  fit <- rnc(survival::Surv(time, status) ~ x1, data = d, network = net$A, lambda = 1,
             family = "cox")
  expect_identical(residuals(fit), residuals(fit, type = "response"))
  err <- error_of(residuals(fit, type = "working"))
  expect_s3_class(err, "tarnwick_not_available")
  expect_match(conditionMessage(err), "use type = \"response\" (martingale) or \"deviance\"",
               fixed = TRUE)
})

test_that("anova() tabulates deviance, edf and AIC of fits of the same data, with no test", {
  net <- iface_network(40, seed = 26)
  d <- iface_data(40, seed = 26)
  small <- rnc(y ~ x1, data = d, network = net$A, lambda = 0.5)
  big <- update(small, . ~ . + x2 + f)
  smooth <- update(big, lambda = 5)
  a <- anova(small, big, smooth)
  expect_s3_class(a, "anova")
  fits <- list(small, big, smooth)
  e <- vapply(fits, function(f) edf(f)$total, 0)
  expect_equal(a$edf, e)
  expect_equal(a[["Resid. Dev"]], vapply(fits, deviance, 0))
  expect_equal(a$AIC, vapply(fits, AIC, 0))
  expect_equal(a$lambda, c(0.5, 0.5, 5))
  expect_equal(a[["Diff. AIC"]], c(NA, diff(a$AIC)))
  expect_equal(a[["Diff. edf"]], c(NA, diff(e)))
  expect_false(any(grepl("Pr\\(|Chi", names(a))))
  out <- capture.output(print(a))
  expect_true(any(grepl("Model 2: y ~ x1 + x2 + f", out, fixed = TRUE)))
  expect_true(any(grepl("no test", out, fixed = TRUE)))

  fb <- rnc(yb ~ x1, data = d, network = net$A, lambda = 0.5, family = "binomial")
  cases <- list(
    "one fit" = list(call = function() anova(big), msg = "compares two or more fits"),
    "a test asked for" = list(call = function() anova(small, big, test = "Chisq"),
                              msg = "was given `test`: there is no test"),
    "not a fit" = list(call = function() anova(small, lm(y ~ x1, d)),
                       msg = "argument 2 is an object of class"),
    "other family" = list(call = function() anova(small, fb),
                          msg = "fit 2 is a binomial fit but fit 1 is a gaussian fit"),
    "other data" = list(call = function() anova(small, update(small, data = d[-1, ],
                                                              network = net$A[-1, -1])),
                        msg = "fit 2 is not a fit of the observations of fit 1 (39 observations against 40"))
  expect_input_errors(cases)
})

test_that("misspelt arguments and unknown choices are classed errors that name them", {
  net <- iface_network(20, seed = 27)
  d <- iface_data(20, seed = 27)
  fit <- rnc(y ~ x1, data = d, network = net$A, lambda = 1)
  s <- summary(fit)
  cases <- list(
    "rnc" = list(call = function() rnc(y ~ x1, data = d, network = net$A, lamda = 1, lambda = 1),
                 arg = "lamda"),
    "coef" = list(call = function() coef(fit, types = "intercepts"), arg = "types"),
    "fitted" = list(call = function() fitted(fit, typo = "link"), arg = "typo"),
    "residuals" = list(call = function() residuals(fit, typ_e = "pearson"), arg = "typ_e"),
    "print" = list(call = function() print(fit, 3, 7, digts = 1), arg = c("", "digts")),
    "summary" = list(call = function() summary(fit, metod = "exact"), arg = "metod"),
    "print.summary" = list(call = function() print(s, sig.stars = FALSE), arg = "sig.stars"),
    "model.frame" = list(call = function() model.frame(fit, data = d), arg = "data"),
    "deviance" = list(call = function() deviance(fit, scaled = TRUE), arg = "scaled"),
    "nobs" = list(call = function() nobs(fit, use.fallback = TRUE), arg = "use.fallback"))
  for (nm in names(cases)) {
    err <- error_of(cases[[nm]]$call())
    expect_s3_class(err, "tarnwick_unused_argument")
    expect_s3_class(err, "tarnwick_input_error")
    expect_identical(err$arguments, cases[[nm]]$arg, info = nm)
    named <- cases[[nm]]$arg[nzchar(cases[[nm]]$arg)]
    expect_match(conditionMessage(err), paste0("`", named[1], "`"), fixed = TRUE, info = nm)
  }
  expect_match(conditionMessage(error_of(print(fit, 3, 7))), "the 1st extra one", fixed = TRUE)
  # printCoefmat()'s own arguments still pass
  expect_output(print(s, signif.legend = FALSE), "Coefficients")

  choices <- list(
    "coef type" = list(call = function() coef(fit, type = "intercept"),
                       msg = "`type` must be one of \"coefficients\", \"intercepts\", not intercept"),
    "fitted type" = list(call = function() fitted(fit, type = "mean"),
                         msg = "`type` must be one of \"response\", \"link\", not mean"),
    "residuals type" = list(call = function() residuals(fit, type = "partial"),
                            msg = "`type` must be one of \"deviance\", \"pearson\", \"working\", \"response\", not partial"),
    "summary method" = list(call = function() summary(fit, method = "fast"),
                            msg = "`method` must be one of \"auto\", \"exact\", \"stochastic\", not fast"))
  expect_input_errors(choices)
})

test_that("prints stay within the console width", {
  net <- iface_network(40, seed = 28)
  d <- iface_data(40, seed = 28)
  d$a_rather_long_covariate_name <- d$x2
  g <- rnc(y ~ x1 + a_rather_long_covariate_name + f, data = d, network = net$edges,
           lambda = "gcv", penalty = 0.1, standardize = TRUE, nodes = node)
  b <- rnc(yb ~ x1 + a_rather_long_covariate_name, data = d, network = net$edges,
           lambda = 0.5, nodes = node, family = "binomial")
  printed <- list(fit = function() print(g), summary = function() print(summary(g)),
                  binomial = function() print(b), "binomial summary" = function() print(summary(b)),
                  anova = function() print(anova(update(g, . ~ . - f), g)))
  for (width in c(40, 60)) {
    old <- options(width = width)
    for (nm in names(printed)) {
      out <- capture.output(printed[[nm]]())
      expect_true(all(nchar(out) <= width), info = paste(nm, width))
    }
    options(old)
  }
  # the wrapped lines still read as the unwrapped ones
  old <- options(width = 40)
  on.exit(options(old))
  out <- paste(capture.output(print(b)), collapse = " ")
  expect_match(gsub("\\s+", " ", out), "40 observations, 40 nodes (one intercept per observation)",
               fixed = TRUE)
})

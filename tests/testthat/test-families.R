# Exponential-family fits of rnc(): Poisson (log link, offsets, prior
# weights), quasi-Poisson, binomial with trials (cbind() or proportions with
# weights) and the probit and complementary log-log links, against a plain-R
# Newton oracle of the penalised deviance, glm() and mgcv.

test_that("the oracle minimises the penalised deviance: glm() at both ends of lambda", {
  fx <- family_data(30, seed = 3)
  m <- nrow(fx$net$L)
  for (nm in names(family_cases())) {
    case <- family_cases()[[nm]]
    # lambda = 0: glm() with a factor of nodes
    o <- oracle_family_case(case, fx, 0, 0)
    expect_lt(o$gradient, 1e-12 * o$gradient_scale)
    g <- glm_family_case(case, fx)
    expect_close(c(o$alpha, o$beta), coef(g), 1e-8, paste(nm, "glm, lambda = 0"))
    expect_equal(o$deviance, deviance(g), tolerance = 1e-10, info = nm)
    expect_equal(oracle_loglik(o), as.numeric(logLik(g)), tolerance = 1e-10, info = nm)
    inf <- oracle_glm_inference(o)
    expect_equal(inf$edf, m + 2, tolerance = 1e-10, info = nm)
    expect_equal(unname(inf$vcov), unname(vcov(g)[c("x1", "x2"), c("x1", "x2")]),
                 tolerance = 1e-8, info = nm)
    # a very large lambda on the connected network: glm() with one intercept
    # (the intercepts' spread and the difference fall as 1 / lambda)
    o <- oracle_family_case(case, fx, 1e9, 0)
    g <- glm_family_case(case, fx, nodes = FALSE)
    expect_close(c(o$alpha, o$beta), coef(g)[c(rep(1, m), 2, 3)], 1e-7,
                 paste(nm, "glm, lambda = 1e9"))
  }
  # the Gaussian and 0/1 logistic objectives of the other oracles
  N <- diag(m)[fx$index, ]
  y <- fx$d$x1 + sin(fx$index)
  o <- oracle_glm_fit(fx$X[, 2, drop = FALSE], y, fx$index, fx$net$L, 0.7, diag(0.1, 1), gaussian())
  ref <- oracle_fit(fx$X[, 2, drop = FALSE], y, fx$net$L, diag(0.1, 1), 0.7, N = N)
  expect_close(c(o$alpha, o$beta), c(ref$alpha, ref$beta), 1e-10, "gaussian")
  yb <- as.numeric(fx$d$prop > 0.5)
  o <- oracle_glm_fit(fx$X, yb, fx$index, fx$net$L, 0.7, diag(0.1, 2), binomial())
  ref <- oracle_logistic(fx$X, yb, fx$net$L, diag(0.1, 2), 0.7, N = N)
  expect_close(c(o$alpha, o$beta), c(ref$alpha, ref$beta), 1e-10, "0/1 logistic")
})

test_that("the oracle is mgcv's mrf smooth at sp = lambda * S.scale", {
  skip_if_not_installed("mgcv")
  fx <- family_data(30, seed = 3)
  for (nm in names(family_cases())) {
    case <- family_cases()[[nm]]
    o <- oracle_family_case(case, fx, 0.7, 0)
    expect_lt(o$gradient, 1e-12 * o$gradient_scale)
    gm <- gam_family_case(case, fx, 0.7)
    expect_close(c(o$alpha, o$beta), c(gm$alpha, gm$beta), 1e-8, paste(nm, "mgcv"))
    expect_equal(o$deviance, gm$deviance, tolerance = 1e-9, info = nm)
  }
})

test_that("each family's fit is the penalised deviance's optimum, in the node-id and observation forms", {
  forms <- list(nodes = family_data(30, seed = 3), observations = family_data(30, per = 1, seed = 4))
  for (form in names(forms)) {
    fx <- forms[[form]]
    for (nm in names(family_cases())) {
      case <- family_cases()[[nm]]
      info <- paste(form, nm, sep = ": ")
      fit <- fit_family_case(case, fx, lambda = 0.7, penalty = 0.1, nodes = form == "nodes")
      o <- oracle_family_case(case, fx, 0.7, 0.1)
      expect_s3_class(family(fit), "family")
      expect_identical(family(fit)[c("family", "link")], case$family[c("family", "link")],
                       info = info)
      expect_identical(names(coef(fit)), c("x1", "x2"), info = info)
      expect_identical(names(coef(fit, type = "intercepts")), fx$net$names, info = info)
      expect_close(coef(fit), o$beta, 1e-8, paste(info, "coefficients"))
      expect_close(coef(fit, type = "intercepts"), o$alpha, 1e-8, paste(info, "intercepts"))
      expect_equal(unname(fitted(fit)), o$mu, tolerance = 1e-8, info = info)
      expect_equal(unname(predict(fit, type = "link")), o$eta, tolerance = 1e-8, info = info)
      expect_equal(unname(predict(fit, type = "response")), unname(fitted(fit)), info = info)
      # the family's deviance and glm()'s log-likelihood, on the fit's edf
      expect_equal(deviance(fit), o$deviance, tolerance = 1e-8, info = info)
      e <- edf(fit)$total
      ll <- logLik(fit)
      expect_equal(as.numeric(ll), oracle_loglik(o), tolerance = 1e-8, info = info)
      expect_equal(attr(ll, "df"), e, info = info)
      expect_equal(AIC(fit), -2 * oracle_loglik(o) + 2 * e, tolerance = 1e-8, info = info)
      # residuals as glm() defines them (binomial: on the proportions)
      fam <- case$family
      r <- o$y - o$mu
      expect_equal(unname(residuals(fit, type = "response")), r, tolerance = 1e-8, info = info)
      expect_equal(unname(residuals(fit, type = "pearson")),
                   r * sqrt(o$weights / fam$variance(o$mu)), tolerance = 1e-8, info = info)
      expect_equal(unname(residuals(fit, type = "deviance")),
                   sign(r) * sqrt(fam$dev.resids(o$y, o$mu, o$weights)), tolerance = 1e-8,
                   info = info)
    }
  }
})

test_that("without penalties the fit is glm() with a factor of nodes, and with a huge lambda glm() with one intercept", {
  fx <- family_data(30, seed = 3)
  m <- nrow(fx$net$L)
  for (nm in names(family_cases())) {
    case <- family_cases()[[nm]]
    fit <- fit_family_case(case, fx, lambda = 0, penalty = 0)
    g <- glm_family_case(case, fx)
    expect_close(c(coef(fit, type = "intercepts"), coef(fit)), coef(g), 1e-8, nm)
    expect_equal(deviance(fit), deviance(g), tolerance = 1e-8, info = nm)
    expect_equal(as.numeric(logLik(fit)), as.numeric(logLik(g)), tolerance = 1e-8, info = nm)
    expect_equal(edf(fit)$total, m + 2, tolerance = 1e-8, info = nm)
    expect_equal(unname(vcov(fit)), unname(vcov(g)[c("x1", "x2"), c("x1", "x2")]),
                 tolerance = 1e-6, info = nm)
    tab <- summary(fit)$coefficients
    expect_identical(colnames(tab), c("Estimate", "Std. Error", "z value", "Pr(>|z|)"))
    expect_equal(unname(tab), unname(summary(g)$coefficients[c("x1", "x2"), ]), tolerance = 1e-6,
                 info = nm)
    # the fit is within about 2e-6 of that limit at lambda = 1e7, whose system's
    # condition (about 1e9) lets successive iterates settle to about 1e-9
    big <- fit_family_case(case, fx, lambda = 1e7, penalty = 0, tol = 1e-8)
    g1 <- glm_family_case(case, fx, nodes = FALSE)
    expect_close(c(coef(big, type = "intercepts"), coef(big)), coef(g1)[c(rep(1, m), 2, 3)], 1e-5,
                 paste(nm, "lambda = 1e7"))
  }
})

test_that("with penalty = 0 the fit is mgcv's mrf smooth at sp = lambda * S.scale", {
  skip_if_not_installed("mgcv")
  fx <- family_data(30, seed = 3)
  for (nm in names(family_cases())[c(1, 3, 4, 6, 7)]) {
    case <- family_cases()[[nm]]
    fit <- fit_family_case(case, fx, lambda = 0.7, penalty = 0)
    gm <- gam_family_case(case, fx, 0.7)
    expect_close(c(coef(fit, type = "intercepts"), coef(fit)), c(gm$alpha, gm$beta), 1e-6, nm)
    expect_equal(deviance(fit), gm$deviance, tolerance = 1e-6, info = nm)
  }
})

test_that("a family may be named, a function or an object, and trials as cbind() or as weights", {
  fx <- family_data(30, seed = 3)
  d <- fx$d
  A <- fx$net$A
  fits <- lapply(list(poisson, poisson(), "poisson"), function(f)
    rnc(count ~ x1 + x2 + offset(log(expo)), data = d, network = A, lambda = 0.7,
        penalty = 0.1, nodes = node, family = f, tol = 1e-12))
  for (k in 2:3) {
    expect_identical(coef(fits[[k]]), coef(fits[[1]]))
    expect_identical(coef(fits[[k]], type = "intercepts"), coef(fits[[1]], type = "intercepts"))
    expect_identical(unclass(family(fits[[k]]))[c("family", "link")],
                     list(family = "poisson", link = "log"))
  }
  # the same binomial fit from counts of successes and failures and from
  # proportions weighted by the trials, as glm() takes them
  for (link in c("logit", "probit", "cloglog")) {
    fam <- binomial(link = link)
    cb <- rnc(cbind(succ, fail) ~ x1 + x2, data = d, network = A, lambda = 0.7, penalty = 0.1,
              nodes = node, family = fam, tol = 1e-12)
    pr <- rnc(prop ~ x1 + x2, data = d, network = A, lambda = 0.7, penalty = 0.1,
              nodes = node, family = fam, weights = trials, tol = 1e-12)
    expect_equal(coef(pr), coef(cb), tolerance = 1e-10, info = link)
    expect_equal(coef(pr, type = "intercepts"), coef(cb, type = "intercepts"), tolerance = 1e-10,
                 info = link)
    expect_equal(fitted(pr), fitted(cb), tolerance = 1e-10, info = link)
    expect_equal(deviance(pr), deviance(cb), tolerance = 1e-10, info = link)
    expect_equal(as.numeric(logLik(pr)), as.numeric(logLik(cb)), tolerance = 1e-10, info = link)
    expect_equal(residuals(pr, type = "pearson"), residuals(cb, type = "pearson"),
                 tolerance = 1e-10, info = link)
  }
  expect_identical(family(rnc(cbind(succ, fail) ~ x1, data = d, network = A, lambda = 0.7,
                              nodes = node, family = "binomial"))$link, "logit")
})

test_that("new nodes of the network are predicted on the link scale and through the inverse link", {
  fx <- family_data(30, seed = 3)
  new <- fx$index > 24
  train <- fx$d[!new, ]
  test <- fx$d[new, ]
  edges <- fx$net$edges
  for (nm in names(family_cases())) {
    case <- family_cases()[[nm]]
    # the network holds nodes v25..v30, which have no training observations;
    # the intercepts are read by name (the edge list puts those in `nodes` first)
    fit <- eval(as.call(c(list(quote(rnc), case$formula, data = quote(train), network = quote(edges),
                               lambda = 0.7, penalty = 0.1, nodes = quote(node),
                               family = case$family, tol = 1e-12), case$args)))
    o <- oracle_family_case(case, fx, 0.7, 0.1, keep = which(!new))
    expect_close(coef(fit, type = "intercepts")[fx$net$names], o$alpha, 1e-8, nm)
    link <- predict(fit, test, nodes = test$node, type = "link")
    resp <- predict(fit, test, nodes = test$node, type = "response")
    g <- case$glm(test)
    off <- if (is.null(g$offset)) 0 else g$offset
    expect_equal(unname(link), unname(o$alpha[fx$index[new]] + drop(fx$X[new, ] %*% o$beta) + off),
                 tolerance = 1e-8, info = nm)
    expect_equal(unname(resp), case$family$linkinv(unname(link)), tolerance = 1e-12, info = nm)
  }
})

test_that("quasi-Poisson fits are Poisson's, with the dispersion from Pearson's statistic", {
  fx <- family_data(30, seed = 3)
  d <- fx$d
  A <- fx$net$A
  fit_with <- function(family, lambda, penalty)
    rnc(count ~ x1 + x2 + offset(log(expo)), data = d, network = A, lambda = lambda,
        penalty = penalty, nodes = node, family = family, tol = 1e-12)
  fp <- fit_with(poisson, 0.7, 0.1)
  fq <- fit_with(quasipoisson, 0.7, 0.1)
  expect_identical(family(fq)$family, "quasipoisson")
  expect_equal(coef(fq), coef(fp), tolerance = 1e-10)
  expect_equal(coef(fq, type = "intercepts"), coef(fp, type = "intercepts"), tolerance = 1e-10)
  # Poisson's edf and covariance are those of the oracle's information
  o <- oracle_glm_fit(fx$X, d$count, fx$index, fx$net$L, 0.7, diag(0.1, 2), poisson(),
                      offset = log(d$expo))
  inf <- oracle_glm_inference(o)
  e <- edf(fp)$total
  expect_equal(e, inf$edf, tolerance = 1e-8)
  expect_equal(unname(vcov(fp)), unname(inf$vcov), tolerance = 1e-8)
  expect_equal(edf(fq)$total, e, tolerance = 1e-10)
  disp <- sum((d$count - o$mu)^2 / o$mu) / (nrow(d) - e)
  sq <- summary(fq)
  sp <- summary(fp)
  expect_equal(sq$dispersion, disp, tolerance = 1e-8)
  expect_identical(sp$dispersion, 1)
  expect_equal(vcov(fq), disp * vcov(fp), tolerance = 1e-8)
  expect_identical(colnames(sq$coefficients), c("Estimate", "Std. Error", "t value", "Pr(>|t|)"))
  expect_identical(colnames(sp$coefficients), c("Estimate", "Std. Error", "z value", "Pr(>|z|)"))
  expect_equal(unname(sq$coefficients[, "Std. Error"]), sqrt(disp * diag(unname(inf$vcov))),
               tolerance = 1e-8)
  # without penalties, summary.glm() of the quasi-Poisson glm()
  g <- glm(count ~ 0 + node + x1 + x2 + offset(log(expo)), family = quasipoisson, data = d,
           control = glm.control(epsilon = 1e-16, maxit = 100))
  sg <- summary(g)
  s0 <- summary(fit_with("quasipoisson", 0, 0))
  expect_equal(s0$dispersion, sg$dispersion, tolerance = 1e-8)
  expect_equal(unname(s0$coefficients), unname(sg$coefficients[c("x1", "x2"), ]), tolerance = 1e-6)
  # counts need not be whole for the quasi-likelihood
  d$half <- d$count + 0.5
  expect_no_warning(rnc(half ~ x1 + x2, data = d, network = A, lambda = 0.7, nodes = node,
                        family = quasipoisson))
})

test_that("responses outside a family's range and unsupported links are classed errors", {
  fx <- family_data(10, seed = 5)
  d <- fx$d
  A <- fx$net$A
  fit_with <- function(formula, family)
    rnc(formula, data = d, network = A, lambda = 1, nodes = node, family = family)
  d$neg <- d$count
  d$neg[2] <- -1
  d$neg_s <- d$succ
  d$neg_s[3] <- -2
  d$over <- d$prop
  d$over[4] <- 1.25
  cases <- list(
    "negative count" = list(call = function() fit_with(neg ~ x1, poisson), msg = "negative"),
    "negative count, quasi-Poisson" = list(call = function() fit_with(neg ~ x1, quasipoisson),
                                           msg = "negative"),
    "negative successes" = list(call = function() fit_with(cbind(neg_s, fail) ~ x1, binomial),
                                msg = "negative"),
    "proportion above 1" = list(call = function() rnc(over ~ x1, data = d, network = A, lambda = 1,
                                                      nodes = node, family = binomial,
                                                      weights = trials),
                                msg = "between 0 and 1|\\[0, ?1\\]"),
    "cauchit link" = list(call = function() fit_with(cbind(succ, fail) ~ x1, binomial(link = "cauchit")),
                          msg = "cauchit"),
    "Poisson with the sqrt link" = list(call = function() fit_with(count ~ x1, poisson(link = "sqrt")),
                                        msg = "sqrt")
  )
  for (nm in names(cases)) {
    err <- error_of(cases[[nm]]$call())
    expect_s3_class(err, "tarnwick_input_error")
    if (!is.null(err)) expect_match(conditionMessage(err), cases[[nm]]$msg, info = nm)
  }
  # counts that are not whole: a warning, as glm() gives
  d$half <- d$count + 0.5
  expect_warning(fit_with(half ~ x1, poisson), "non-integer")
})

test_that("a component whose counts are all 0 is fitted at its limit, the rest at the optimum", {
  # iface_network(12) and a path v13 - v14 - v15 apart, whose counts are all 0
  net <- iface_network(12, seed = 7)
  A <- matrix(0, 15, 15)
  A[1:12, 1:12] <- net$A
  A[13, 14] <- A[14, 13] <- A[14, 15] <- A[15, 14] <- 1
  nm <- paste0("v", 1:15)
  dimnames(A) <- list(nm, nm)
  set.seed(8)
  index <- c(1:15, sample.int(15, 25, TRUE))
  d <- data.frame(node = nm[index], x1 = rnorm(40), expo = runif(40, 1, 3),
                  stringsAsFactors = FALSE)
  d$count <- rpois(40, d$expo * exp(1 + 0.5 * d$x1))
  gone <- index > 12
  d$count[gone] <- 0
  w <- expect_warning(fit <- rnc(count ~ x1 + offset(log(expo)), data = d, network = A,
                                 lambda = 0.5, penalty = 0.1, nodes = node, family = poisson,
                                 tol = 1e-12),
                      class = "tarnwick_unbounded_intercepts")
  expect_length(w$nodes, 1)
  expect_true(w$nodes %in% nm[13:15])
  a <- coef(fit, type = "intercepts")
  expect_identical(unname(a[nm[13:15]]), rep(-Inf, 3))
  expect_identical(unname(fitted(fit)[gone]), rep(0, sum(gone)))
  o <- oracle_glm_fit(cbind(x1 = d$x1[!gone]), d$count[!gone], index[!gone], net$L, 0.5,
                      diag(0.1, 1), poisson(), offset = log(d$expo[!gone]))
  expect_close(c(a[1:12], coef(fit)), c(o$alpha, o$beta), 1e-8, "the bounded part")
  expect_equal(deviance(fit), o$deviance, tolerance = 1e-8)
  expect_identical(unname(residuals(fit, type = "pearson")[gone]), rep(0, sum(gone)))
  expect_identical(unname(residuals(fit, type = "deviance")[gone]), rep(0, sum(gone)))
  expect_true(is.finite(edf(fit)$total))
  expect_true(all(is.finite(vcov(fit))))
})

test_that("a Poisson or binomial path is a sequence of rnc() fits, and cross-validation scores the deviance", {
  fx <- family_data(30, seed = 3)
  d <- fx$d
  A <- fx$net$A
  pens <- c(10, 1, 0.1)
  for (nm in names(family_cases())[c(1, 4, 6)]) {
    case <- family_cases()[[nm]]
    path <- eval(as.call(c(list(quote(rnc_path), case$formula, data = quote(d), network = quote(A),
                                lambda = 0.7, penalties = pens, nodes = quote(node),
                                family = case$family, tol = 1e-12), case$args)))
    for (k in seq_along(pens)) {
      fit <- fit_family_case(case, fx, lambda = 0.7, penalty = pens[k])
      expect_close(c(path$intercepts[, k], path$beta[, k]),
                   c(coef(fit, type = "intercepts"), coef(fit)), 1e-8, paste(nm, "step", k))
    }
  }
  foldid <- rep(1:3, length.out = nrow(d))
  cv <- cv_rnc(count ~ x1 + x2 + offset(log(expo)), data = d, network = A, lambda = 0.7,
               penalties = pens, nodes = node, family = poisson, foldid = foldid, tol = 1e-12)
  expect_identical(cv$loss, "deviance")
  # fold 1's error at each step: the mean Poisson deviance of its held-out
  # counts under the fit to the other folds
  tr <- foldid != 1
  for (k in seq_along(pens)) {
    fit <- rnc(count ~ x1 + x2 + offset(log(expo)), data = d[tr, ], network = A, lambda = 0.7,
               penalty = pens[k], nodes = node, family = poisson, tol = 1e-12)
    mu <- predict(fit, d[!tr, ], nodes = d$node[!tr], type = "response")
    expect_equal(cv$fold_errors[1, k], mean(poisson()$dev.resids(d$count[!tr], unname(mu), 1)),
                 tolerance = 1e-7, info = k)
  }
})

test_that("probit and cloglog fits take Newton steps to the optimum where offsets push means to their bounds", {
  fx <- family_data(m = 12, per = 5, seed = 31)
  d <- fx$d
  set.seed(31)
  d$o <- sample(c(-2.5, 2.5), nrow(d), TRUE)
  yb <- rbinom(nrow(d), 1, 0.5)
  for (link in c("probit", "cloglog")) {
    fit <- rnc(yb ~ x1 + x2 + offset(o), data = cbind(d, yb = yb), network = fx$net$A,
               lambda = 0.7, nodes = node, family = binomial(link), tol = 1e-12)
    ref <- oracle_glm_fit(cbind(d$x1, d$x2), yb, match(d$node, fx$net$names), as.matrix(fx$net$L),
                          0.7, diag(0, 2), binomial(link), offset = d$o)
    expect_true(fit$converged, info = link)
    expect_lt(fit$iter, 30)
    expect_equal(unname(coef(fit)), ref$beta, tolerance = 1e-8, info = link)
  }
  # a mean that rounds to 1 keeps its finite deviance and likelihood
  d$o <- 0
  d$o[1] <- 40
  yb[1] <- 0
  fit <- rnc(yb ~ x1 + offset(o), data = cbind(d, yb = yb), network = fx$net$A, lambda = 0.7,
             nodes = node, family = binomial)
  eta <- fit$linear.predictors
  soft <- ifelse(eta > 0, eta + log1p(exp(-eta)), log1p(exp(eta)))   # log(1 + e^eta)
  expect_equal(deviance(fit), 2 * sum(soft - yb * eta), tolerance = 1e-12)
  expect_equal(as.numeric(logLik(fit)), -deviance(fit) / 2, tolerance = 1e-12)
  expect_true(all(is.finite(residuals(fit, "deviance"))))
})

test_that("cross-validated AUC and misclassification of trials count their successes and failures", {
  fx <- family_data(m = 15, per = 3, seed = 32)
  d <- fx$d
  set.seed(32)
  d$n <- sample(2:4, nrow(d), TRUE)
  d$s <- rbinom(nrow(d), d$n, plogis(d$x1))
  d$f <- d$n - d$s
  foldid <- rep_len(1:3, nrow(d))
  # the same data one trial per row
  rows <- rep(seq_len(nrow(d)), d$n)
  b <- d[rows, ]
  b$yb <- unlist(lapply(seq_len(nrow(d)), function(i) rep(1:0, c(d$s[i], d$f[i]))))
  for (loss in c("auc", "misclassification")) {
    cv <- cv_rnc(cbind(s, f) ~ x1 + x2, data = d, network = fx$net$A, lambda = 0.5,
                 penalties = c(1, 0.1), foldid = foldid, nodes = node, family = binomial,
                 loss = loss, tol = 1e-12)
    cvb <- cv_rnc(yb ~ x1 + x2, data = b, network = fx$net$A, lambda = 0.5,
                  penalties = c(1, 0.1), foldid = foldid[rows], nodes = node, family = binomial,
                  loss = loss, tol = 1e-12)
    expect_equal(cv$fold_errors, cvb$fold_errors, tolerance = 1e-8, info = loss)
  }
})

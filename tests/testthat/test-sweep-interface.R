# Extreme and malformed inputs through the R interface, run in a child R
# process (under the sanitizer build too): each call ends in a correct
# result or a classed input error that names the argument and the cause,
# never in a crash, a silent NaN or the core's internal wording.

test_that("extreme and malformed inputs to the interface end in clear R errors", {
  res <- run_child(function() {
    set.seed(1)
    n <- 50
    X <- matrix(rnorm(2 * n), n)
    y <- rnorm(n)
    edges <- cbind(1:(n - 1), 2:n)
    L <- tarnwick::graph_laplacian(edges)
    B <- methods::as(L, "generalMatrix")
    broken <- list(
      "p with NA" = function(B) { B@p[2] <- NA_integer_; B },
      "p too short" = function(B) { B@p <- B@p[-1]; B },
      "i beyond nrow" = function(B) { B@i[1] <- 100L; B },
      "i NA" = function(B) { B@i[1] <- NA_integer_; B },
      "i INT_MAX" = function(B) { B@i[1] <- .Machine$integer.max; B },
      "i negative" = function(B) { B@i[1] <- -1L; B },
      "Dim negative" = function(B) { B@Dim <- c(-1L, -1L); B },
      "Dim INT_MAX" = function(B) { B@Dim <- rep(.Machine$integer.max, 2L); B },
      "p[last] short of i" = function(B) { B@p[length(B@p)] <- B@p[length(B@p)] - 1L; B })
    g_dup <- igraph::make_ring(4)
    igraph::V(g_dup)$name <- c("a", "b", "a", "c")
    X1 <- cbind(X, 1)
    calls <- c(
      lapply(broken, function(f) function() tarnwick::rnc(X, y, f(B), 0.8, type = "laplacian")),
      lapply(broken, function(f) function() tarnwick::graph_laplacian(f(B))),
      list(
        "path step collinear with the intercepts" = function()
          tarnwick::rnc_path(X1, y, edges, 0.5, penalties = c(1, 0)),
        "path step at lambda 0" = function()
          tarnwick::rnc_path(X, y, edges, 0, penalties = c(1, 0)),
        "cross-validation at lambda 0" = function()
          tarnwick::cv_rnc(X, y, edges, 0, penalties = c(1, 0), nfolds = 2),
        "lambda 1e16" = function() tarnwick::rnc(X, y, L, 1e16),
        "weights 1e-20" = function() tarnwick::rnc(X, y, L, 1, weights = rep(1e-20, n)),
        "lambda 1e308" = function() tarnwick::rnc(X, y, L, 1e308),
        "penalty 1e308" = function() tarnwick::rnc(X, y, L, 1, penalty = 1e308),
        "x scaled by 1e160" = function() tarnwick::rnc(X * 1e160, y, L, 1),
        "x scaled by 1e-170" = function() tarnwick::rnc(X * 1e-170, y, L, 1),
        "offset 1.7e308" = function() tarnwick::rnc(X, y, L, 1, offset = rep(1.7e308, n)),
        "offset 1e160 in cross-validation" = function()
          tarnwick::cv_rnc(X, y, L, 1, offset = c(1e160, rep(0, n - 1)), nfolds = 2),
        "weights 1e308" = function() tarnwick::rnc(X, y, L, 1, weights = rep(1e308, n)),
        "weights times squares" = function()
          tarnwick::rnc(X * 1e100, y, L, 1, weights = c(1e120, rep(1, n - 1))),
        "max_iter Inf" = function() tarnwick::rnc(X, as.numeric(y > 0), L, 1, penalty = 1,
                                                  family = "binomial", max_iter = Inf),
        "nfolds 1e10" = function() tarnwick::cv_rnc(X, y, L, 1, nfolds = 1e10),
        "n 1e10" = function() tarnwick::graph_laplacian(edges, n = 1e10),
        "edge id 2^31" = function() tarnwick::graph_laplacian(cbind(1, 2^31)),
        "weights summing to Inf" = function()
          tarnwick::graph_laplacian(data.frame(from = c(1, 1), to = c(2, 2), weight = 1e308)),
        "duplicated node names" = function() tarnwick::graph_laplacian(g_dup),
        "missing node names" = function()
          tarnwick::graph_laplacian(matrix(c(1, -1, 0, -1, 2, -1, 0, -1, 1), 3,
                                           dimnames = rep(list(c("a", NA, "c")), 2)))))
    lapply(calls, function(f) tryCatch({ f(); "no error" }, error = function(e)
      list(class = class(e), message = conditionMessage(e))))
  }, timeout = 120)
  expect_child_ok(res, "the interface sweep")
  expect <- c(
    "path step collinear with the intercepts" = "step 2: covariate x3 is collinear with the network intercepts",
    "path step at lambda 0" = "step 2: 50 observations of positive weight cannot determine",
    "cross-validation at lambda 0" = "step 2:",
    "lambda 1e16" = "`lambda` = 1e+16 is beyond the range that the fit resolves",
    "weights 1e-20" = "times its degree) is lost in rounding beside lambda times the Laplacian",
    "lambda 1e308" = "`lambda` = 1e+308 times the largest degree",
    "penalty 1e308" = "`penalty` has values as large as 1e+308",
    "x scaled by 1e160" = "rescale `x`",
    "x scaled by 1e-170" = "its squares underflow in the fit's sums: rescale it",
    "offset 1.7e308" = "`offset` has values as large as 1.7e+308",
    "offset 1e160 in cross-validation" = "`offset` has values as large as 1e+160",
    "weights 1e308" = "`weights` has values as large as 1e+308",
    "weights times squares" = "the weighted squares of the data reach about",
    "max_iter Inf" = "`max_iter` must be one whole number from 0 to 2147483647, not Inf",
    "nfolds 1e10" = "`nfolds` must be one whole number from 0 to 2147483647, not 1e+10",
    "n 1e10" = "`n` must be one whole number",
    "edge id 2^31" = "but 2147483648 is one",
    "weights summing to Inf" = "add up to more than the largest number",
    "duplicated node names" = "names two nodes \"a\" (nodes 1 and 3)",
    "missing node names" = "has a node without a name (node 2)")
  for (nm in names(res$value)) {
    out <- res$value[[nm]]
    expect_true(is.list(out) && "tarnwick_input_error" %in% out$class, info = nm)
    want <- if (nm %in% names(expect)) expect[[nm]] else "is not a valid dgCMatrix"
    expect_match(out$message, want, fixed = TRUE, info = nm)
  }
})

test_that("a path keeps the exact fit at extreme ratios of penalties", {
  set.seed(2)
  n <- 60
  X <- matrix(rnorm(3 * n), n)
  y <- rnorm(n)
  edges <- cbind(1:(n - 1), 2:n)
  L <- as.matrix(graph_laplacian(edges))
  for (r in 10^c(2, 4, 6, 12, 16)) {
    g <- c(1 / r, r, 1)
    path <- rnc_path(X, y, edges, 0.8, penalties = list(g, 2 * g))
    for (s in 1:2) {
      fit <- rnc(X, y, edges, 0.8, penalty = s * g)
      expect_lt(rel_diff(unname(path$beta[, s]), unname(coef(fit))), 1e-10)
      expect_lt(rel_diff(unname(path$intercepts[, s]), unname(coef(fit, type = "intercepts"))),
                1e-10)
      if (r <= 1e6) {
        ref <- oracle_fit(X, y, L, diag(s * g), 0.8)
        expect_lt(rel_diff(unname(path$beta[, s]), ref$beta), 1e-8)
      }
    }
  }
})

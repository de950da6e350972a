# The data of a fit: covariates, response, weights and network, from a
# matrix or from a formula and a data frame, checked and tied together.

# Checks and ties together the pieces of a fit (used by rnc(), rnc_path()
# and cv_rnc()).
fit_data <- function(x, y, network, weights = NULL, nodes = NULL,
                     family = "gaussian", type = "auto", directed = "refuse") {
  X <- check_design(x)
  n <- nrow(X)
  y <- check_response(y, n, family)
  w <- check_weights(weights, n)
  net <- network_for_data(network, n, nodes, type, directed)
  c(list(X = X, y = y, weights = w), net)
}

# Model frame, response and design of a formula call (the matched call of a
# formula method, with the formula as `x`). The network intercepts replace
# the global intercept, so the intercept column is dropped after coding
# factors as with an intercept.
formula_data <- function(call, env) {
  keep <- match(c("x", "data", "weights", "nodes", "subset"), names(call), 0L)
  mf <- call[c(1L, keep)]
  names(mf)[names(mf) == "x"] <- "formula"
  mf[[1L]] <- quote(stats::model.frame)
  mf$na.action <- quote(stats::na.pass)
  mf$drop.unused.levels <- TRUE
  mf <- eval(mf, env)
  check_complete(mf)
  mt <- attr(mf, "terms")
  X <- formula_design(mt, mf)
  list(X = unname_attrs(X), y = stats::model.response(mf),
       weights = stats::model.weights(mf), nodes = mf[["(nodes)"]],
       terms = mt, xlevels = stats::.getXlevels(mt, mf),
       contrasts = attr(X, "contrasts"))
}

formula_design <- function(terms, mf, contrasts = NULL) {
  X <- stats::model.matrix(terms, mf, contrasts.arg = contrasts)
  ctr <- attr(X, "contrasts")
  X <- X[, colnames(X) != "(Intercept)", drop = FALSE]
  attr(X, "contrasts") <- ctr
  X
}

check_complete <- function(mf, arg = "data") {
  bad <- vapply(mf, anyNA, TRUE)
  if (any(bad)) {
    rows <- which(!stats::complete.cases(mf))
    input_error("`%s` has missing values in %s (row%s %s); the network ties each row to a node, so remove such rows together with their nodes or fill them in",
                arg, paste(names(mf)[bad], collapse = ", "), if (length(rows) > 1) "s" else "",
                paste(utils::head(rows, 5), collapse = ", "))
  }
}

# The covariates of new observations for a fit: a matrix with the training
# columns, or a data frame run through the training formula.
new_design <- function(object, newdata) {
  if (!is.null(object$terms)) {
    if (!is.data.frame(newdata))
      input_error("`newdata` must be a data frame for a fit made with a formula")
    tt <- stats::delete.response(object$terms)
    mf <- stats::model.frame(tt, newdata, na.action = stats::na.pass, xlev = object$xlevels)
    check_complete(mf, "newdata")
    X <- formula_design(tt, mf, object$contrasts)
    return(unname_attrs(X))
  }
  X <- check_design(newdata, "newdata")
  p <- length(object$coef_names)
  if (ncol(X) != p)
    input_error("`newdata` has %d columns but the fit has %d covariates", ncol(X), p)
  X
}

unname_attrs <- function(X) {
  attr(X, "assign") <- NULL
  attr(X, "contrasts") <- NULL
  X
}

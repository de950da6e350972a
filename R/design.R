# The data of a fit: covariates, response, weights and network, from a
# matrix or from a formula and a data frame, checked and tied together.

# Checks and ties together the pieces of a fit (used by rnc(), rnc_path()
# and cv_rnc()). `rows` are the observations' rows in the data of a formula
# call (see network_for_data()).
fit_data <- function(x, y, network, weights = NULL, nodes = NULL,
                     family = gaussian_family(), how = network_reading(), offset = NULL,
                     rows = NULL) {
  family <- check_family(family)
  X <- check_design(x)
  n <- nrow(X)
  r <- family$response(y, n, check_weights(weights, n), "y")
  offset <- check_offset(offset, n)
  check_products(X, r$y, r$weights, offset)
  net <- network_for_data(network, n, nodes, how, rows)
  c(list(X = X, y = r$y, weights = r$weights, offset = offset, trials = r$trials,
         surv = r$surv), net)
}

# Model frame, response and design of a formula call (the matched call of a
# formula method, with the formula as `formula` or `x`), with `subset`, `na.action`,
# `weights`, `offset` and `nodes` taken as model.frame() takes them. The
# network intercepts replace the global intercept, so the intercept column is
# dropped after coding factors as with an intercept. Without `na.action`,
# missing values are an error. `rows` are the positions of the frame's rows
# in the data (attribute "total": the number of rows of the data), for
# pairing observations with nodes by position.
formula_data <- function(call, env) {
  keep <- match(c(if ("formula" %in% names(call)) "formula" else "x", "data", "subset",
                  "weights", "nodes", "offset", "na.action"), names(call), 0L)
  mf <- call[c(1L, keep)]
  names(mf)[names(mf) == "x"] <- "formula"
  mf[[1L]] <- quote(stats::model.frame)
  mf$drop.unused.levels <- TRUE
  if (is.null(mf$na.action)) mf$na.action <- quote(stats::na.pass)
  data <- eval(mf$data, env)
  if (!is.data.frame(data) || nrow(data) != 1) check_not_quoted(call)
  if (!is.null(data)) mf$data <- data
  total <- if (is.data.frame(data)) nrow(data) else frame_rows(mf, env)
  mf$tarnwick_row <- seq_len(total)
  # strata() terms, as coxph() takes them, stratify a Cox fit's baseline
  form <- eval(mf$formula, env)
  if (inherits(form, "formula") && "strata" %in% all.names(form))
    mf$formula <- stats::terms(form, specials = "strata", data = data)
  mf <- eval(mf, env)
  if (nrow(mf) == 0)
    input_error("no rows of `data` are left%s", if (!is.null(call$subset) || !is.null(call$na.action))
      " after `subset` and `na.action`" else "")
  if (is.null(call$na.action)) check_complete(mf)
  mt <- attr(mf, "terms")
  y <- stats::model.response(mf)
  st <- attr(mt, "specials")$strata
  if (length(st)) {
    # the strata ride with the response, and leave the design
    attr(y, "strata") <- as.integer(interaction(mf[st], drop = TRUE))
    drop <- which(colSums(attr(mt, "factors")[st, , drop = FALSE]) > 0)
    mt <- mt[-drop]
  }
  X <- formula_design(mt, mf)
  # without `nodes`, the columns that could name the rows' nodes, to check
  # the pairing by position against
  rows <- structure(mf[["(tarnwick_row)"]], total = total,
                    columns = if (is.null(call$nodes)) naming_columns(data, total))
  mf[["(tarnwick_row)"]] <- NULL
  list(X = unname_attrs(X), y = y,
       weights = stats::model.weights(mf), nodes = mf[["(nodes)"]],
       offset = stats::model.offset(mf), rows = rows, frame = mf, formula = form,
       terms = mt, xlevels = stats::.getXlevels(mt, mf),
       contrasts = attr(X, "contrasts"), na.action = attr(mf, "na.action"),
       offset_call = call$offset)
}

# The columns of a data frame of `total` rows that could name the nodes of
# the observations: those of character or factor values, and of whole
# numbers, none of them repeated.
naming_columns <- function(data, total) {
  if (!is.data.frame(data) || nrow(data) != total || total < 2) return(NULL)
  ids <- function(v) {
    whole <- is.numeric(v) && all(v == round(v), na.rm = TRUE)
    is.null(dim(v)) && (is.character(v) || is.factor(v) || whole) &&
      !anyDuplicated(v, incomparables = NA)
  }
  Filter(ids, as.list(data))
}

# A column of `data` given by its name in quotes (nodes = "node") would reach
# model.frame() as one string and fail there as "variable lengths differ"
# (where the data have more than one row).
check_not_quoted <- function(call) {
  for (arg in c("weights", "nodes", "offset")) {
    e <- call[[arg]]
    if (is.character(e) && length(e) == 1 && !is.na(e) && nzchar(e))
      input_error("`%s` is the string \"%s\"; give the column itself, without quotes: %s = %s",
                  arg, e, arg, if (identical(make.names(e), e)) e else paste0("`", e, "`"))
  }
}

# Number of rows of the variables of a model-frame call whose data is not a
# data frame: the frame without subset and with every row kept.
frame_rows <- function(mf, env) {
  mf$subset <- NULL
  mf$na.action <- quote(stats::na.pass)
  nrow(eval(mf, env))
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
    vars <- sub("^\\((.*)\\)$", "\\1", names(mf)[bad])   # "(nodes)" is the argument nodes
    input_error("`%s` has missing values in %s (row%s %s); use na.action = na.omit to drop those rows (their nodes stay in the network without observations), or fill them in",
                arg, paste(vars, collapse = ", "), if (length(rows) > 1) "s" else "",
                paste(utils::head(rows, 5), collapse = ", "))
  }
}

# The covariates and offset of new observations for a fit: a matrix with the
# training columns (and the new observations' `offset` when the fit had one),
# or a data frame run through the training formula, offset() terms and an
# `offset` argument of the call evaluated in it as in predict.lm().
new_design <- function(object, newdata, offset = NULL) {
  if (!is.null(object$terms)) {
    if (!is.data.frame(newdata))
      input_error("`newdata` must be a data frame for a fit made with a formula")
    if (!is.null(offset))
      input_error("`offset` is taken from `newdata` for a fit made with a formula")
    tt <- stats::delete.response(object$terms)
    mf <- stats::model.frame(tt, newdata, na.action = stats::na.pass, xlev = object$xlevels)
    check_complete(mf, "newdata")
    X <- unname_attrs(formula_design(tt, mf, object$contrasts))
    off <- stats::model.offset(mf)
    if (!is.null(object$offset_call))
      off <- (if (is.null(off)) 0 else off) +
        eval(object$offset_call, newdata, environment(object$terms))
    return(list(X = X, offset = check_offset(off, nrow(X), "the offset of `newdata`")))
  }
  X <- check_design(newdata, "newdata")
  p <- length(object$coef_names)
  if (ncol(X) != p)
    input_error("`newdata` has %d columns but the fit has %d covariates", ncol(X), p)
  if (is.null(offset) && !is.null(object$offset))
    input_error("the fit has an offset, so predictions for `newdata` need its `offset` too")
  list(X = X, offset = check_offset(offset, nrow(X)))
}

unname_attrs <- function(X) {
  attr(X, "assign") <- NULL
  attr(X, "contrasts") <- NULL
  X
}

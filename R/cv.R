# cv_rnc(): K-fold cross-validation of the coefficient penalty over
# observations, with print, plot, coef and predict methods.

#' Cross-validation of the coefficient penalty
#'
#' Splits the observations into `nfolds` folds; for each fold, fits the
#' solution path of [rnc_path()] on the other folds and measures the mean
#' squared error of its predictions for the held-out observations. With one
#' intercept per observation the held-out observations are new nodes: the
#' training network is the subgraph of the training observations, and the
#' held-out intercepts are carried over from it through the whole network,
#' all in one call of [rnc_solver_path_predict()] per fold. With node ids,
#' the held-out observations keep their nodes, whose intercepts the training
#' fit gives.
#'
#' A held-out observation whose node has no path to any training
#' observation has no prediction; it is left out of that fold's error, with
#' a warning.
#'
#' The folds are fitted through the future framework: one after another
#' unless a plan is set with [future::plan()], and then on its workers, local
#' cores (`plan(multisession, workers = 2)`) or other machines
#' (`plan(cluster, workers = c("node1", "node2"))`, or any future backend),
#' with no change to the call. The folds are fixed before the work is sent
#' out and the fits involve nothing random, so the result is the same under
#' every plan. Progress is signalled one step per fold through progressr and
#' shown when asked for, as that package has it: `progressr::with_progress(cv
#' <- cv_rnc(...))`, or `progressr::handlers(global = TRUE)` once per session.
#'
#' @inheritParams rnc_path
#' @inheritParams rnc
#' @param nfolds number of folds (at least 2).
#' @param foldid optional fold of each observation, whole numbers from 1 to
#'   the number of folds; random folds of near-equal size otherwise (set the
#'   seed for reproducible folds).
#' @param hold_out what a fold holds out when several observations share a
#'   node (node ids): `"observations"` (the default) draws the folds over
#'   observations, so a held-out observation usually has a node that training
#'   observations share, and the error measures prediction for new
#'   observations of the network's nodes, which is what a fit is mostly used
#'   for; `"nodes"` puts all observations of a node in one fold, so the
#'   held-out nodes have no training observation and are predicted through
#'   the network, as [predict.rnc()] does for new nodes: the error for new
#'   nodes. With one observation per node the two are the same.
#' @return An object of class `"cv_rnc"`: a list with `cvm` (the mean
#'   cross-validated squared error per penalty step, weighted by fold
#'   size), `cvsd` (its standard error), `cvlo` and `cvup` (`cvm` minus and
#'   plus `cvsd`), `fold_errors` (one row per fold), `index_min` (the step
#'   with the smallest error), `index_1se` (the most penalised step whose
#'   error is within one standard error of the smallest), `penalty_min` and
#'   `penalty_1se` (their ridge values, for ridge paths), `foldid`, and `fit`,
#'   the path fitted to all observations. Methods: `print`, `plot`, `coef`
#'   and `predict`, the last two at the step chosen by `s`.
#' @export
#' @examples
#' data(netsim)
#' set.seed(1)
#' cv <- cv_rnc(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'              lambda = 0.1, nfolds = 5, nodes = node)
#' cv
#' plot(cv)
#' coef(cv)
#' coef(cv, s = "min")
cv_rnc <- function(x, ...) UseMethod("cv_rnc")

#' @rdname cv_rnc
#' @export
cv_rnc.default <- function(x, y, network, lambda, penalties = NULL, nfolds = 10,
                           foldid = NULL, hold_out = c("observations", "nodes"),
                           nodes = NULL, offset = NULL, family = "gaussian",
                           type = c("auto", "adjacency", "laplacian", "edgelist"),
                           directed = c("refuse", "symmetrise", "symmetrize"),
                           vertices = NULL, ...) {
  check_no_dots(...)
  pen <- path_data(x, y, network, lambda, penalties, nodes, offset, family,
                   network_reading(type, directed, vertices))
  cross_validate(pen, nfolds, foldid, match.arg(hold_out), match.call())
}

#' @rdname cv_rnc
#' @export
cv_rnc.formula <- function(x, data = NULL, network, lambda, penalties = NULL,
                           nfolds = 10, foldid = NULL, hold_out = c("observations", "nodes"),
                           nodes = NULL, offset = NULL, subset, na.action, weights = NULL,
                           ...) {
  cl <- match.call()
  fd <- formula_data(cl, parent.frame())
  pen <- path_data_formula(fd, network, lambda, penalties, "cross-validation", ...)
  if (!is.null(foldid) && length(foldid) == attr(fd$rows, "total") &&
      length(foldid) != length(fd$rows))
    foldid <- foldid[fd$rows]
  cv <- cross_validate(pen, nfolds, foldid, match.arg(hold_out), cl)
  cv$fit <- with_formula(cv$fit, fd, cl)
  cv$call <- cv$fit$call
  cv
}

# K-fold cross-validation of the path data `pen` (from path_data()).
cross_validate <- function(pen, nfolds, foldid, hold_out, call) {
  d <- pen$d
  lambda <- pen$lambda
  foldid <- make_folds(d$index, nfolds, foldid, hold_out)
  K <- max(foldid)
  fit <- new_rnc_path(d, path_fit(d, lambda, pen$G), pen, lambda, call)
  if (!is.null(d$offset)) {
    d$y <- d$y - d$offset
    d$offset <- NULL
  }
  # The held-out observations of each fold that the network links to its
  # training observations, decided (and warned about) before any fit.
  comp <- graph_components(d$L)[d$index]
  held <- lapply(seq_len(K), function(f) {
    te <- which(foldid == f)
    linked <- comp[te] %in% comp[foldid != f]
    if (!all(linked))
      warning(sprintf("fold %d: %d held-out observation%s no path to a training observation and %s left out of the fold's error",
                      f, sum(!linked), if (sum(!linked) > 1) "s have" else " has",
                      if (sum(!linked) > 1) "are" else "is"), call. = FALSE)
    te[linked]
  })
  fold_n <- lengths(held)
  errors <- fold_map(seq_len(K), function(f) {
    te <- held[[f]]
    if (length(te) == 0) return(rep(NA_real_, length(pen$G)))
    tr <- which(foldid != f)
    if (d$form == "observation") {
      fold_errors_obs(d, tr, te, lambda, pen$G, sprintf("fold %d: ", f))
    } else {
      fold_errors_node(d, tr, te, lambda, pen$G, sprintf("fold %d: ", f))
    }
  })
  fold_errors <- matrix(unlist(errors), K, length(pen$G), byrow = TRUE)
  cv <- new_cv_rnc(fit, fold_errors, fold_n, foldid, call)
  cv$hold_out <- hold_out
  cv
}

# lapply(tasks, fun) through the future framework: sequential unless the
# user has set a plan (future::plan()), and then on its workers, local or
# remote, with no change here. The data that fun refers to goes to each
# worker once, with its share of the tasks; nothing random happens in a task,
# so the result is the same under every plan. Progress is signalled through
# progressr, one step a task, and shown only when the user asks for it
# (progressr::with_progress() or handlers(global = TRUE)).
fold_map <- function(tasks, fun) {
  p <- progressr::progressor(along = tasks)
  future.apply::future_lapply(tasks, function(t) {
    out <- fun(t)
    p()
    out
  }, future.seed = NULL)
}

# The fold of each observation, whose node is `index`: drawn at random over
# observations, or over nodes (every observation of a node in its node's
# fold), or checked when given.
make_folds <- function(index, nfolds, foldid, hold_out = "observations") {
  n <- length(index)
  if (is.null(foldid)) {
    nfolds <- check_count(nfolds, "nfolds")
    if (hold_out == "nodes") {
      nodes <- unique(index)
      if (nfolds < 2 || nfolds > length(nodes))
        input_error("`nfolds` must be from 2 to the number of observed nodes (%d) when whole nodes are held out, not %d",
                    length(nodes), nfolds)
      return(sample(rep_len(seq_len(nfolds), length(nodes)))[match(index, nodes)])
    }
    if (nfolds < 2 || nfolds > n)
      input_error("`nfolds` must be from 2 to the number of observations (%d), not %d", n, nfolds)
    return(sample(rep_len(seq_len(nfolds), n)))
  }
  if (!is.numeric(foldid) || length(foldid) != n)
    input_error("`foldid` has %d elements but `x` has %d rows", length(foldid), n)
  if (any(!is.finite(foldid) | foldid < 1 | foldid != round(foldid)))
    input_error("`foldid` must hold whole numbers from 1")
  foldid <- as.integer(foldid)
  if (length(unique(foldid)) < 2 || !all(seq_len(max(foldid)) %in% foldid))
    input_error("`foldid` must use every fold number from 1 to %d, and at least two", max(foldid))
  if (hold_out == "nodes") {
    split <- tapply(foldid, index, function(f) length(unique(f)) > 1)
    if (any(split))
      input_error("`foldid` puts the observations of %d node%s in more than one fold, but hold_out = \"nodes\" holds out whole nodes",
                  sum(split), if (sum(split) > 1) "s" else "")
  }
  foldid
}

# Errors per step of one fold, one intercept per observation: the held-out
# observations are new nodes joined to the training subgraph by the network.
fold_errors_obs <- function(d, tr, te, lambda, G, where = "") {
  Lo <- d$L[d$index, d$index]
  Ltr <- as_dgc(induced_laplacian(Lo, tr))
  L22 <- Lo[te, te, drop = FALSE]
  L21 <- Lo[te, tr, drop = FALSE]
  Y <- matrix(d$y)
  X <- d$X
  dtr <- list(X = X[tr, , drop = FALSE], y = d$y[tr], L = Ltr, index = seq_along(tr),
              names = d$names[d$index[tr]], form = "observation", weights = NULL)
  group <- check_path(dtr, lambda, G, where)
  X <- unname(X)
  errs <- numeric(length(G))
  for (g in path_groups(G)) {
    if (is.null(g$scale)) {
      sol <- solve_gaussian(dtr, diag(G[[g$steps]], ncol(X)), lambda,
                            where = step_where(where, g$steps), group = group)
      pred <- carry_intercepts(L22, L21, matrix(sol$alpha)) + X[te, , drop = FALSE] %*% sol$beta
      errs[g$steps] <- mean((pred - d$y[te])^2)
      next
    }
    Xs <- X * rep(g$scale, each = nrow(X))
    r <- rnc_solver_path_predict_sparse(Xs[tr, , drop = FALSE], Y[tr, , drop = FALSE], Ltr,
                                        Xs[te, , drop = FALSE], Y[te, , drop = FALSE],
                                        as_dgc(L22), as_dgc(L21), lambda, g$gammas, FALSE)
    errs[g$steps] <- r$errs[, 1]
  }
  errs
}

# Errors per step of one fold with node ids: the path is fitted on the
# training observations over the nodes they reach, and the held-out
# observations take the intercepts of their nodes.
fold_errors_node <- function(d, tr, te, lambda, G, where = "") {
  comp <- graph_components(d$L)
  keep <- which(comp %in% comp[d$index[tr]])
  dtr <- list(X = d$X[tr, , drop = FALSE], y = d$y[tr],
              L = d$L[keep, keep, drop = FALSE], index = match(d$index[tr], keep),
              names = d$names[keep], form = "node", weights = NULL)
  fit <- path_fit(dtr, lambda, G, where)
  pred <- fit$alpha[match(d$index[te], keep), , drop = FALSE] +
    d$X[te, , drop = FALSE] %*% fit$beta
  colMeans((pred - d$y[te])^2)
}

# Intercepts of new nodes from training intercepts alpha (m x K) through the
# new-new and new-training blocks of the joint Laplacian.
# Each row of both blocks is divided by its diagonal entry in L22 first
# (the degree of that new node), which leaves the solution as it is and gives
# the factorisation a unit diagonal however small or large the edge weights.
carry_intercepts <- function(L22, L21, alpha) {
  d <- Matrix::diag(L22)
  if (all(d > 0)) {
    D <- Matrix::Diagonal(x = 1 / d)
    L22 <- D %*% L22
    L21 <- D %*% L21
  }
  tryCatch(as.matrix(Matrix::solve(L22, -as.matrix(L21 %*% alpha))),
           error = function(e)
             input_error("the intercepts of the new nodes could not be carried over through `network` (%s): its edge weights among the new nodes may span too wide a range",
                         conditionMessage(e)))
}

new_cv_rnc <- function(fit, fold_errors, fold_n, foldid, call) {
  w <- fold_n / sum(fold_n)
  used <- fold_n > 0
  E <- fold_errors[used, , drop = FALSE]
  w <- w[used]
  cvm <- colSums(E * w)
  cvsd <- sqrt(colSums(w * sweep(E, 2, cvm)^2) / max(1, sum(used) - 1))
  index_min <- which.min(cvm)
  within <- which(cvm <= cvm[index_min] + cvsd[index_min])
  size <- vapply(fit$penalties, sum, 0)
  index_1se <- within[which.max(size[within])]
  structure(list(cvm = cvm, cvsd = cvsd, cvlo = cvm - cvsd, cvup = cvm + cvsd,
                 fold_errors = fold_errors, fold_n = fold_n,
                 index_min = index_min, index_1se = index_1se,
                 penalty_min = fit$ridge[index_min], penalty_1se = fit$ridge[index_1se],
                 penalties = fit$penalties, ridge = fit$ridge, lambda = fit$lambda,
                 foldid = foldid, fit = fit, call = call),
            class = "cv_rnc")
}

cv_step <- function(object, s) {
  if (is.numeric(s)) return(path_steps(object$fit, penalty = s))
  switch(match.arg(s, c("1se", "min")), "1se" = object$index_1se, min = object$index_min)
}

#' @method print cv_rnc
#' @export
print.cv_rnc <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("Cross-validated network-cohesion path (lambda = %s, %d folds%s, %d steps)\n",
              format(x$lambda, digits = digits), length(x$fold_n),
              if (identical(x$hold_out, "nodes")) " of whole nodes" else "", length(x$cvm)))
  if (!is.null(x$call)) cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  k <- c(min = x$index_min, "1se" = x$index_1se)
  tab <- data.frame(step = k, cvm = x$cvm[k], cvsd = x$cvsd[k], row.names = names(k))
  if (!is.null(x$ridge)) tab$penalty <- x$ridge[k]
  print(tab, digits = digits)
  invisible(x)
}

#' @method plot cv_rnc
#' @export
plot.cv_rnc <- function(x, ...) {
  ridge <- !is.null(x$ridge) && all(x$ridge > 0)
  xs <- if (ridge) log10(x$ridge) else seq_along(x$cvm)
  defaults <- list(x = xs, y = x$cvm, ylim = range(x$cvlo, x$cvup), pch = 20, col = "red",
                   xlab = if (ridge) "log10(penalty)" else "step",
                   ylab = "cross-validated mean squared error",
                   main = sprintf("%d-fold cross-validation (lambda = %s)", length(x$fold_n),
                                  format(x$lambda, digits = 3)))
  do.call(graphics::plot, utils::modifyList(defaults, list(...)))
  graphics::segments(xs, x$cvlo, xs, x$cvup, col = "grey40")
  graphics::abline(v = xs[c(x$index_min, x$index_1se)], lty = 3)
  invisible(x)
}

#' Coefficients and predictions at a cross-validated penalty
#'
#' @param object a cross-validation from [cv_rnc()].
#' @param s the step to use: `"1se"` (the most penalised step within one
#'   standard error of the smallest error), `"min"` (the smallest error), or
#'   a ridge value of the path.
#' @param type `"coefficients"` or `"intercepts"`.
#' @return `coef`: a named vector. `predict`: one prediction per new
#'   observation, as from [predict.rnc_path()].
#' @examples
#' data(netsim)
#' set.seed(1)
#' cv <- cv_rnc(y ~ x1 + x2, data = netsim, network = netsim_edges,
#'              lambda = 0.1, nfolds = 3, nodes = node)
#' coef(cv, s = "min")
#' head(predict(cv, netsim, nodes = netsim$node))
#' @method coef cv_rnc
#' @export
coef.cv_rnc <- function(object, s = c("1se", "min"), type = c("coefficients", "intercepts"), ...) {
  coef(object$fit, step = cv_step(object, s), type = match.arg(type))[, 1]
}

#' @param newdata,... new observations and further arguments of
#'   [predict.rnc_path()] (`nodes`, `network`); `...` is unused by `coef`.
#' @rdname coef.cv_rnc
#' @method predict cv_rnc
#' @export
predict.cv_rnc <- function(object, newdata = NULL, s = c("1se", "min"), ...) {
  predict(object$fit, newdata, step = cv_step(object, s), ...)[, 1]
}

#' @rdname as.data.frame.rnc_path
#' @export
as.data.frame.cv_rnc <- function(x, row.names = NULL, optional = FALSE, ...) {
  K <- length(x$cvm)
  out <- data.frame(step = seq_len(K), penalty = step_penalties(x$fit), cvm = x$cvm,
                    cvsd = x$cvsd, cvlo = x$cvlo, cvup = x$cvup,
                    nonzero_folds = colSums(!is.na(x$fold_errors)),
                    min = seq_len(K) == x$index_min, check.names = FALSE)
  out[["1se"]] <- seq_len(K) == x$index_1se
  out
}

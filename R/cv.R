# cv_rnc(): K-fold cross-validation over the network penalty and the
# coefficient penalty together; the folds, the tasks and the fold errors.

#' Cross-validation of the network and coefficient penalties
#'
#' Splits the observations into `nfolds` folds; for each fold and each
#' network penalty `lambda`, fits the solution path of [rnc_path()] over the
#' coefficient penalties on the other folds and measures the `loss` of its
#' predictions for the held-out observations (the mean squared error for a
#' Gaussian response; the deviance, misclassification or AUC for a binomial
#' one, whose fits are paths of logistic fits). The result is an
#' error surface over the pairs (lambda, coefficient penalty), all scored on
#' the same folds. With one intercept per observation the held-out
#' observations are new nodes: the training network is the subgraph of the
#' training observations, and the held-out intercepts are carried over from
#' it through the whole network, all in one call of
#' [rnc_solver_path_predict()] per fold and lambda. With node ids, the
#' held-out observations keep their nodes, whose intercepts the training fit
#' gives (or, with `hold_out = "nodes"`, that the network carries over).
#'
#' Without `lambda`, the network penalties are a grid of `nlambda` values,
#' log-spaced, from one at which the intercepts are nearly free to one at
#' which they nearly coincide on each connected component. The rule comes
#' from the Gaussian fit with `c` observations at every node: along an
#' eigenvector of the Laplacian with eigenvalue `mu`, the network penalty
#' shrinks the intercepts by the factor `c / (c + lambda * mu)`. The
#' intercepts are nearly free when that factor is at least about 0.9 for a
#' typical node, `lambda * mu <= c / 10` with `mu` twice the median
#' weighted degree of the nodes with edges; they nearly coincide when it is
#' at most about 0.1 on every component, `lambda * mu_2 >= 10 c` with `mu_2`
#' the smallest non-zero eigenvalue (the algebraic connectivity) of the
#' component whose intercepts are hardest to pull together. So the grid runs
#' from `c / (20 * median degree)` to `10 c / min(mu_2)` (at least two
#' decades wide). Here `c` is the median number of observations of the
#' observed nodes, or their total prior weight (for a binomial response, times `pbar (1 - pbar)`, the
#' variance at its mean `pbar`, which takes the place of the unit weight in
#' the reweighted fits), and `mu_2` is estimated on each component without an
#' eigen-solve, by the Rayleigh quotient of the hop distance from a node at
#' the component's edge: an upper bound on `mu_2` within a small factor of
#' it for paths, lattices and well-mixed random graphs (about 1.2 times it
#' on a square lattice, up to about twice it on random graphs), found in
#' time linear in the number of edges. Given
#' network penalties are used in increasing order.
#'
#' Two choices are made on the surface. `"min"` is the pair with the
#' smallest error. `"1se"` is the most regularised pair whose error is
#' within one standard error (that of the smallest) of the smallest: more
#' regularised means a larger network penalty first, then a larger
#' coefficient penalty, so it is the largest lambda with such a pair and, at
#' it, the largest coefficient penalty (for penalty vectors, the largest
#' sum) within the bound. With one `lambda` this is the usual rule over the
#' path.
#'
#' A held-out observation whose node has no path to any training
#' observation has no prediction; it is left out of that fold's error, with
#' a warning.
#'
#' The work is split into tasks, each a fold with up to five consecutive
#' network penalties (fewer where that would leave fewer than 48 tasks),
#' and the tasks are run through the future framework: one after another
#' unless a plan is set with [future::plan()], and then on its workers,
#' local cores (`plan(multisession, workers = 2)`) or other machines
#' (`plan(cluster, workers = c("node1", "node2"))`, or any future backend),
#' with no change to the call. The workers receive the data with runs of
#' consecutive tasks: first one run each, of about equal size, holding three
#' quarters of the fits, then shorter runs for those that finish first. The
#' folds and the tasks are fixed
#' before the work is sent out and the fits involve nothing random, so the
#' result is the same under every plan. Progress is signalled one step per
#' task through progressr and shown when asked for, as that package has it:
#' `progressr::with_progress(cv <- cv_rnc(...))`, or
#' `progressr::handlers(global = TRUE)` once per session.
#'
#' @inheritParams rnc_path
#' @inheritParams rnc
#' @param lambda the network penalties to search: one value, several, or
#'   `NULL` (the default) for a grid of `nlambda` values from the data (see
#'   Details).
#' @param nlambda the number of network penalties of the grid made when
#'   `lambda` is `NULL`.
#' @param loss what a fold measures: `"mse"`, the mean squared error, for
#'   the Gaussian family; for the binomial family `"deviance"` (the default:
#'   the mean binomial deviance of the held-out observations, their
#'   predicted probabilities kept within `[1e-5, 1 - 1e-5]` as glmnet
#'   does, so that an observation predicted at exactly 0 or 1 by a
#'   training component whose responses were all 0 or all 1 costs a large
#'   but finite loss; one between such components at both 0 and 1 is
#'   scored at probability 1/2),
#'   `"misclassification"` (the share of them on the wrong side of
#'   probability 1/2) or `"auc"` (the area under the ROC curve of their
#'   linear predictors, a fold without both classes left out). Prior weights
#'   weight the first two and the AUC's pairs. For the Poisson families,
#'   `"deviance"` (the default, the mean Poisson deviance, means kept at
#'   least 1e-5) or `"mse"`. For Cox fits, `"deviance"` (the default: the
#'   cross-validated partial likelihood of Verweij and van Houwelingen,
#'   minus twice the log partial likelihood of the fold's training and
#'   held-out observations at the training fit less that of its training
#'   observations, per held-out observation) or `"cindex"` (Harrell's
#'   concordance of the held-out observations). The AUC and the concordance
#'   are maximised, the others minimised.
#' @param weights optional non-negative prior weights, as in [rnc()].
#' @param max_iter,tol for the families other than `"gaussian"`: the
#'   iteration cap and tolerance of each fit, as in [rnc()].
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
#'   cross-validated loss, weighted by fold size: a vector over the
#'   steps with one `lambda`, otherwise a matrix with one row per network
#'   penalty and one column per step), `cvsd` (its standard error), `cvlo`
#'   and `cvup` (`cvm` minus and plus `cvsd`), `fold_errors` (per fold: a
#'   folds x steps matrix, or a folds x lambdas x steps array), `lambda`
#'   (the network penalties), `lambda_min`, `index_min` and `penalty_min`
#'   (the network penalty, step and ridge value of the smallest error),
#'   `lambda_1se`, `index_1se` and `penalty_1se` (those of the
#'   one-standard-error choice), `foldid`, `fit` (the path fitted to all
#'   observations at `lambda_1se`) and `fit_min` (at `lambda_min`), and
#'   `iterations` (the conjugate-gradient iterations of the fold solves; each
#'   solve starts from the solution at the network penalty before, within a
#'   task); with `standardize`, `scale` (the ridge values are on the
#'   standardised covariates). Methods:
#'   `print`, [plot.cv_rnc()], [coef.cv_rnc()], [predict.cv_rnc()], `nobs`,
#'   [glance.cv_rnc()][glance.rnc_path()] and `as.data.frame` (one row per pair).
#' @export
#' @examples
#' data(netsim)
#' set.seed(1)
#' cv <- cv_rnc(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'              nfolds = 5, nodes = node, nlambda = 8)
#' cv
#' plot(cv)
#' coef(cv)
#' coef(cv, s = "lambda.min")
#'
#' # one network penalty: the path over the coefficient penalty only
#' cv1 <- cv_rnc(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'               lambda = 0.1, nfolds = 5, nodes = node)
#' plot(cv1)
cv_rnc <- function(x, ...) UseMethod("cv_rnc")

#' @rdname cv_rnc
#' @export
cv_rnc.default <- function(x, y, network, lambda = NULL, penalties = NULL, nfolds = 10,
                           foldid = NULL, hold_out = c("observations", "nodes"),
                           nodes = NULL, offset = NULL, family = "gaussian", weights = NULL,
                           loss = NULL, nlambda = 20, max_iter = 100L, tol = 1e-8,
                           type = c("auto", "adjacency", "laplacian", "edgelist"),
                           directed = c("refuse", "symmetrise", "symmetrize"),
                           vertices = NULL, standardize = FALSE, ...) {
  check_no_dots(...)
  pen <- path_data(x, y, network, lambda, penalties, nodes, offset, family,
                   network_reading(type, directed, vertices), weights = weights,
                   nlambda = nlambda, standardize = standardize)
  pen$control <- cv_control(pen$family, loss, max_iter, tol)
  cross_validate(pen, nfolds, foldid, check_hold_out(hold_out), match.call())
}

#' @rdname cv_rnc
#' @export
cv_rnc.formula <- function(x, data = NULL, network, lambda = NULL, penalties = NULL,
                           nfolds = 10, foldid = NULL, hold_out = c("observations", "nodes"),
                           nodes = NULL, offset = NULL, subset, na.action, weights = NULL,
                           loss = NULL, nlambda = 20, max_iter = 100L, tol = 1e-8, ...) {
  cl <- match.call()
  fd <- formula_data(cl, parent.frame())
  pen <- path_data_formula(fd, network, lambda, penalties, nlambda = nlambda, ...)
  pen$control <- cv_control(pen$family, loss, max_iter, tol)
  if (!is.null(foldid) && length(foldid) == attr(fd$rows, "total") &&
      length(foldid) != length(fd$rows))
    foldid <- foldid[fd$rows]
  cv <- cross_validate(pen, nfolds, foldid, check_hold_out(hold_out), cl)
  cv$fit <- with_formula(cv$fit, fd, cl)
  cv$fit_min <- with_formula(cv$fit_min, fd, cl)
  cv$call <- cv$fit$call
  cv
}

check_hold_out <- function(hold_out) {
  check_choice(hold_out, c("observations", "nodes"), "hold_out")
}

# The loss and the controls of the reweighted fits.
cv_control <- function(family, loss, max_iter, tol) {
  family <- check_family(family)
  losses <- family$losses
  if (!length(losses))
    not_available(family, "cross-validation",
                  "choose the penalties by fitting rnc_path() at several network penalties")
  if (is.null(loss)) loss <- losses[1]
  if (!is.character(loss) || length(loss) != 1 || !loss %in% losses)
    input_error("`loss` must be one of %s for family = \"%s\"",
                paste0("\"", losses, "\"", collapse = ", "), family$family)
  max_iter <- check_count(max_iter, "max_iter")
  if (max_iter < 1) input_error("`max_iter` must be at least 1")
  list(family = family, loss = loss, max_iter = max_iter, tol = check_number(tol, "tol", min = 0))
}

# K-fold cross-validation of the path data `pen` (from path_data()) at each
# of its network penalties.
cross_validate <- function(pen, nfolds, foldid, hold_out, call) {
  d <- pen$d
  lambdas <- pen$lambda
  foldid <- make_folds(d$index, nfolds, foldid, hold_out)
  K <- max(foldid)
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
  tasks <- cv_tasks(K, length(lambdas))
  warm <- !isFALSE(getOption("tarnwick.warm_start"))
  out <- fold_map(tasks, fold_worker(d, foldid, held, lambdas, pen$G, length(lambdas) > 1,
                                     warm, pen$control, future::nbrOfWorkers() > 1))
  E <- array(NA_real_, c(K, length(lambdas), length(pen$G)))
  stopped <- array(FALSE, dim(E))
  for (k in seq_along(tasks)) {
    E[tasks[[k]]$fold, tasks[[k]]$lambdas, ] <- out[[k]]$errors
    stopped[tasks[[k]]$fold, tasks[[k]]$lambdas, ] <- out[[k]]$stopped
  }
  if (any(stopped))
    warn_not_converged(sprintf("%d of the %d reweighted fits of the folds stopped before converging (max_iter, or coefficients separating the responses while unpenalised), at network penalties from %s to %s: their losses are those of the fits where they stopped",
                               sum(stopped), length(stopped),
                               format(min(lambdas[apply(stopped, 2, any)]), digits = 4),
                               format(max(lambdas[apply(stopped, 2, any)]), digits = 4)),
                       "folds", stopped = sum(stopped))
  cv <- new_cv_rnc(E, lengths(held), foldid, pen, call)
  cv$hold_out <- hold_out
  cv$iterations <- sum(vapply(out, function(o) o$iterations, 0))
  cv
}

# The work of a cross-validation in tasks: each fold with a run of
# consecutive network penalties, which one task fits in turn, each solve
# starting from the one before. A run is up to five penalties long, shorter
# where that would leave fewer than `enough` tasks, so that several workers
# can share the work evenly. The split depends on the problem only, never
# on the plan, so every plan gives the same result.
cv_tasks <- function(K, nlambda, chunk = 5L, enough = 48L) {
  chunk <- max(1L, min(chunk, (K * nlambda) %/% enough))
  runs <- split(seq_len(nlambda), ceiling(seq_len(nlambda) / chunk))
  unlist(lapply(seq_len(K), function(f) {
    lapply(runs, function(r) list(fold = f, lambdas = unname(r)))
  }), recursive = FALSE, use.names = FALSE)
}

# The tasks (positions in `tasks`) of the futures of `workers` workers:
# runs of consecutive tasks, so that a future sets up few folds. The first
# three quarters of the fits go in one run per worker, of about equal size,
# and the last quarter in as many runs again, which the workers that finish
# first take up (future_lapply() starts a future when a worker is free), so
# that workers slowed by others' load or started later still finish
# together.
task_groups <- function(tasks, workers) {
  workers <- max(1, min(workers, length(tasks)))
  fits <- vapply(tasks, function(t) length(t$lambdas), 0)
  middle <- (cumsum(fits) - fits / 2) / sum(fits)
  run <- if (workers == 1) rep(1, length(tasks)) else
    ifelse(middle < 3 / 4, floor(middle / (3 / 4) * workers) + 1,
           workers + floor((middle - 3 / 4) / (1 / 4) * workers) + 1)
  unname(split(seq_along(tasks), run))
}

# Errors (one row per network penalty in `lambdas`, one column per step of
# G) of fold f, whose held-out observations with a prediction are te, and
# the iterations its solves took. With `warm`, each solve starts from the
# one of the network penalty before. `fold`, when given, is the fold's
# setup from fold_setup(), shared by the tasks of one fold.
fold_task <- function(d, foldid, f, te, lambdas, G, several, warm = TRUE,
                      control = cv_control(gaussian_family(), NULL, 100L, 1e-8), fold = NULL) {
  errors <- matrix(NA_real_, length(lambdas), length(G))
  stopped <- matrix(FALSE, length(lambdas), length(G))
  if (length(te) == 0) return(list(errors = errors, stopped = stopped, iterations = 0))
  state <- warm_state(warm)
  if (is.null(fold)) fold <- fold_setup(d, foldid, f, te, G, control)
  for (k in seq_along(lambdas)) {
    where <- if (several) sprintf("fold %d, lambda = %s: ", f, format(lambdas[k], digits = 4))
             else sprintf("fold %d: ", f)
    e <- fold$errors(lambdas[k], where, state)
    errors[k, ] <- e
    if (!is.null(attr(e, "stopped"))) stopped[k, ] <- attr(e, "stopped")
  }
  list(errors = errors, stopped = stopped, iterations = state$iterations)
}

# The training data, network pieces and checks of fold f, which every
# network penalty of the fold fits with.
fold_setup <- function(d, foldid, f, te, G, control) {
  tr <- which(foldid != f)
  if (d$form == "observation") fold_obs(d, tr, te, G, control) else fold_node(d, tr, te, G, control)
}

# The function that runs one task of cv_tasks(). Made here, away from the
# caller's frame, so that what goes to each worker is these arguments and
# not every object the caller holds. The setup of the last fold is kept for
# the next task of the same fold (the tasks of a worker come in fold order).
# A task keeps the BLAS to one thread, since the spare threads of a
# multithreaded BLAS spin on after each call; with several workers
# (`shared`), the tasks themselves are what runs in parallel, and the
# package's own loops take one thread too.
fold_worker <- function(d, foldid, held, lambdas, G, several, warm, control, shared = FALSE) {
  force(d); force(foldid); force(held); force(lambdas); force(G); force(several)
  force(warm); force(control); force(shared)
  last <- list(fold = NULL, setup = NULL)
  function(t) {
    blas <- blas_threads_cpp(1L)
    on.exit(blas_threads_cpp(blas))
    if (shared) {
      omp <- omp_threads_cpp(1L)
      on.exit(omp_threads_cpp(omp), add = TRUE)
    }
    te <- held[[t$fold]]
    if (!identical(last$fold, t$fold)) {
      last <<- list(fold = NULL, setup = NULL)
      if (length(te)) last <<- list(fold = t$fold, setup = fold_setup(d, foldid, t$fold, te, G, control))
    }
    fold_task(d, foldid, t$fold, te, lambdas[t$lambdas], G, several = several,
              warm = warm, control = control, fold = last$setup)
  }
}

# lapply(tasks, fun) through the future framework: sequential unless the
# user has set a plan (future::plan()), and then on its workers, local or
# remote, with no change here. Each worker gets a future with a run of
# tasks (task_groups()), and the first to finish a few more. Off the calling
# process, fun and the data it holds are serialized here once: workers on
# this machine read them from a temporary file, all at once; remote ones
# receive the bytes, which they read in one piece (a socket would otherwise
# carry every name of the network's nodes as a read of its own) while the
# next worker waits for its copy. Nothing random happens in a task, so the
# result is the same under every plan. Progress is signalled through
# progressr, one step a task, and shown only when the user asks for it
# (progressr::with_progress() or handlers(global = TRUE)).
fold_map <- function(tasks, fun) {
  p <- progressr::progressor(along = tasks)
  strategy <- future::plan()
  if (inherits(strategy, "uniprocess")) {
    groups <- list(seq_along(tasks))
    data <- fun
  } else {
    groups <- task_groups(tasks, future::nbrOfWorkers())
    data <- serialize(fun, NULL)
    if (inherits(strategy, c("multisession", "multicore", "callr"))) {
      path <- tempfile("tarnwick-cv-", fileext = ".bin")
      on.exit(unlink(path), add = TRUE)
      writeBin(data, path)
      data <- structure(path, class = "tarnwick_task_file", size = length(data))
    }
  }
  out <- future.apply::future_lapply(groups, group_runner(data, tasks, p), future.seed = NULL,
                                     future.chunk.size = 1L)
  unlist(out, recursive = FALSE, use.names = FALSE)
}

# The function that runs a group of tasks with fun, given as it is, as its
# bytes, or as the file that holds them; only these three objects go with
# each future.
group_runner <- function(fun, tasks, p) {
  force(fun); force(tasks); force(p)
  function(group) {
    run <- if (inherits(fun, "tarnwick_task_file")) {
      unserialize(readBin(unclass(fun), "raw", attr(fun, "size")))
    } else if (is.raw(fun)) unserialize(fun) else fun
    lapply(tasks[group], function(t) {
      out <- run(t)
      p()
      out
    })
  }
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
  # whole numbers from 1 use every number up to their largest exactly when
  # there are as many distinct ones (no table of that size is made)
  k <- length(unique(foldid))
  if (k < 2 || max(foldid) != k)
    input_error("`foldid` must use every fold number from 1 to %s, and at least two (it holds %d distinct numbers)",
                format(max(foldid), scientific = FALSE, big.mark = ""), k)
  foldid <- as.integer(foldid)
  if (hold_out == "nodes") {
    split <- tapply(foldid, index, function(f) length(unique(f)) > 1)
    if (any(split))
      input_error("`foldid` puts the observations of %d node%s in more than one fold, but hold_out = \"nodes\" holds out whole nodes",
                  sum(split), if (sum(split) > 1) "s" else "")
  }
  foldid
}

# One fold with one intercept per observation: the held-out observations
# are new nodes joined to the training subgraph by the network. `errors`
# gives the loss of every step of G at a network penalty.
fold_obs <- function(d, tr, te, G, control) {
  Lo <- observation_laplacian(d)
  Ltr <- as_dgc(induced_laplacian(Lo, tr))
  L22 <- Lo[te, te, drop = FALSE]
  L21 <- Lo[te, tr, drop = FALSE]
  dtr <- fold_training(d, tr, Ltr, seq_along(tr), d$names[d$index[tr]], "observation")
  check <- fold_checks(dtr, G)
  if (control$family$iterative || !is.null(d$weights) || !is.null(d$offset)) {
    # the fold's path, its intercepts carried over to the held-out nodes
    errors <- function(lambda, where, warm) {
      fit <- fold_path(dtr, lambda, G, where, warm, check, control)
      eta <- carry_intercepts(L22, L21, fit$alpha)
      structure(fold_loss(d, te, eta, fit$beta, control, tr,
                          fit$alpha[dtr$index, , drop = FALSE]),
                stopped = if (!is.null(fit$stop)) fit$stop != "converged")
    }
    return(list(errors = errors))
  }
  L22c <- as_dgc(L22)
  L21c <- as_dgc(L21)
  X <- unname(d$X)
  Ytr <- matrix(d$y[tr])
  Yte <- matrix(d$y[te])
  # The scaled covariates of each group of steps, made once for every
  # network penalty (the groups depend on the steps only).
  scaled <- list()
  groups_of <- function(G) {
    groups <- path_groups(G)
    if (!length(scaled)) {
      scaled <<- lapply(groups, function(g) {
        if (is.null(g$scale)) return(NULL)
        Xs <- X * rep(g$scale, each = nrow(X))
        list(tr = Xs[tr, , drop = FALSE], te = Xs[te, , drop = FALSE])
      })
    }
    groups
  }
  errors <- function(lambda, where, warm) {
    group <- check(lambda, where)
    errs <- numeric(length(G))
    groups <- groups_of(G)
    for (k in seq_along(groups)) {
      g <- groups[[k]]
      if (is.null(g$scale)) {
        sol <- solve_gaussian(dtr, diag(G[[g$steps]], ncol(X)), lambda,
                              where = step_where(where, g$steps), group = group)
        pred <- carry_intercepts(L22, L21, matrix(sol$alpha)) + X[te, , drop = FALSE] %*% sol$beta
        errs[g$steps] <- mean((pred - d$y[te])^2)
        next
      }
      r <- rnc_solver_path_predict_sparse(scaled[[k]]$tr, Ytr, Ltr, scaled[[k]]$te, Yte,
                                          L22c, L21c, lambda, g$gammas, FALSE, FALSE,
                                          warm_start(warm, k), TRUE)
      warm_keep(warm, k, r)
      errs[g$steps] <- r$errs[, 1]
    }
    errs
  }
  list(errors = errors)
}

# One fold with node ids: the path is fitted on the training observations
# over the nodes they reach, and the held-out observations take the
# intercepts of their nodes.
fold_node <- function(d, tr, te, G, control) {
  comp <- graph_components(d$L)
  keep <- which(comp %in% comp[d$index[tr]])
  dtr <- fold_training(d, tr, d$L[keep, keep, drop = FALSE], match(d$index[tr], keep),
                       d$names[keep], "node")
  at <- match(d$index[te], keep)
  check <- fold_checks(dtr, G)
  errors <- function(lambda, where, warm) {
    fit <- fold_path(dtr, lambda, G, where, warm, check, control)
    structure(fold_loss(d, te, fit$alpha[at, , drop = FALSE], fit$beta, control, tr,
                        fit$alpha[dtr$index, , drop = FALSE]),
              stopped = if (!is.null(fit$stop)) fit$stop != "converged")
  }
  list(errors = errors)
}

# The path of a fold's training data dtr at one network penalty: the
# family's, without warnings (the folds' stops are counted together).
fold_path <- function(dtr, lambda, G, where, warm, check, control) {
  if (!control$family$iterative) return(path_fit(dtr, lambda, G, where, warm, check = check))
  path_fit_iterative(dtr, lambda, G, control$family, control$max_iter, control$tol, FALSE,
                     FALSE, check = check)
}

# The identification checks of a fold's training data dtr for the steps G,
# kept from one network penalty to the next.
fold_checks <- function(dtr, G) path_checks(dtr, G, prior_weights(dtr))

# The training part of a fold: rows tr of the data d on the network L, whose
# nodes the rows reach at `index`.
fold_training <- function(d, tr, L, index, names, form) {
  list(X = d$X[tr, , drop = FALSE], y = d$y[tr], L = L, index = index, names = names,
       form = form, weights = if (!is.null(d$weights)) d$weights[tr],
       offset = if (!is.null(d$offset)) d$offset[tr],
       trials = if (!is.null(d$trials)) d$trials[tr],
       surv = surv_rows(d$surv, tr))
}

# Loss of each step's predictions for the held-out rows te, from their
# intercepts `a` (rows te x steps) and the coefficients beta (p x steps).
# A family whose loss reads the training fit too (a Cox fit's
# cross-validated partial likelihood) has the training rows tr and their
# intercepts a_tr.
fold_loss <- function(d, te, a, beta, control, tr, a_tr) {
  eta_of <- function(rows, a) {
    eta <- as.matrix(a + d$X[rows, , drop = FALSE] %*% beta)
    # a held-out node between training components at Inf and at -Inf has no
    # limit; it is scored at the linear predictor 0 (probability 1/2)
    eta[is.nan(eta)] <- 0
    if (!is.null(d$offset)) eta <- eta + d$offset[rows]
    eta
  }
  eta <- eta_of(te, a)
  if (!is.null(control$family$held_out))
    return(control$family$held_out(d, tr, te, eta_of(tr, a_tr), eta, control$loss))
  y <- d$y[te]
  w <- if (is.null(d$weights)) rep(1, length(te)) else d$weights[te]
  family_loss(control$family, control$loss, y, eta, w)
}

# Area under the ROC curve of scores s for 0/1 responses y with weights w:
# the weighted share of (1, 0) pairs that the scores order correctly, ties
# counting one half. NA without both classes.
auc <- function(s, y, w) {
  # a proportion y brings the weight w y to the successes and w (1 - y) to
  # the failures, as its trials taken one by one would
  wp <- w * y
  wn <- w * (1 - y)
  if (!any(wp > 0) || !any(wn > 0)) return(NA_real_)
  o <- order(s)
  s <- s[o]; wp <- wp[o]; wn <- wn[o]
  # negatives' weight below each distinct score, and at it
  key <- match(s, unique(s))
  at_n <- rowsum(wn, key)[, 1]
  at_p <- rowsum(wp, key)[, 1]
  below <- cumsum(at_n) - at_n
  sum(at_p * (below + at_n / 2)) / (sum(wp) * sum(wn))
}

# Intercepts of new nodes from training intercepts alpha (m x K) through the
# new-new and new-training blocks of the joint Laplacian, by the compiled
# kernel that the path predictions use too.
# Infinite training intercepts (the unbounded components of a binomial fit)
# carry over as the limit: a new node whose component among the new nodes
# touches a node at Inf (-Inf) gets Inf (-Inf), and NaN where it touches
# both; the finite intercepts carry over as they are, with the infinite
# ones counting as 0.
carry_intercepts <- function(L22, L21, alpha) {
  alpha <- as.matrix(alpha)
  carry <- function(a) {
    tryCatch(rnc_carry_intercepts_sparse(as_dgc(L22), as_dgc(L21), a),
             error = function(e)
               input_error("the intercepts of the new nodes could not be carried over through `network` (%s): its edge weights among the new nodes may span too wide a range",
                           conditionMessage(e)))
  }
  infinite <- !is.finite(alpha)
  if (!any(infinite)) return(carry(alpha))
  finite <- alpha
  finite[infinite] <- 0
  out <- carry(finite)
  comp <- graph_components(L22)
  touches <- function(cols) {
    linked <- Matrix::rowSums(abs(L21[, cols, drop = FALSE])) > 0
    comp %in% comp[linked]
  }
  for (k in seq_len(ncol(alpha))) {
    up <- touches(which(alpha[, k] == Inf))
    down <- touches(which(alpha[, k] == -Inf))
    out[up, k] <- Inf
    out[down, k] <- -Inf
    out[up & down, k] <- NaN
  }
  out
}


# The log-determinant of a fit's node system and its derivative in lambda,
# for the restricted likelihood.

#' Log-determinant of a node system
#'
#' `log|K|` for the node system `K = diag(c) + lambda L` of a
#' network-cohesion fit (`c` the node sums of the (working) weights, `L`
#' the network's Laplacian, possibly with excess on its diagonal), and its
#' derivative in `lambda`, `tr(K^-1 L)`.
#'
#' * `"cholesky"`: from the sparse Cholesky factor of `K` (exact); the
#'   derivative exact for up to 4000 nodes, else Hutchinson's estimate over
#'   `probes` random sign vectors solved with the factor.
#' * `"stochastic"`: stochastic Lanczos quadrature. With `D = diag(K)`,
#'   `log|K| = sum(log(D)) + log|D^-1/2 K D^-1/2|`, and the second term is
#'   the mean over `probes` random sign vectors `u` of Gauss's quadrature
#'   of `u' log(D^-1/2 K D^-1/2) u` from at most `steps` Lanczos steps
#'   (fewer once the probe's recurrence has converged; a classed warning,
#'   `"tarnwick_not_converged"`, where some probe has not). The same
#'   recurrences give `D^-1/2 K^-1 D^-1/2 u` (as conjugate gradients) and
#'   with it Hutchinson's estimate of the derivative.
#' * `"auto"`: the factor where the fits' solve of `K` would take one, the
#'   quadrature otherwise.
#'
#' The probes are a fixed function of `seed` (drawn without the session's
#' random number stream, which is left as it was), so that for a fixed seed
#' the estimate is a smooth function of `lambda`. At `lambda = 0` both
#' values are exact.
#'
#' @param c Node weights: `length(c)` finite non-negative numbers.
#' @param L The network's Laplacian (`length(c)` square, symmetric; entries
#'   off the diagonal non-positive, row sums non-negative), dense or from
#'   the Matrix package.
#' @param lambda The cohesion penalty, a finite number `>= 0`.
#' @param method `"auto"`, `"cholesky"` or `"stochastic"`.
#' @param probes Random sign vectors of the stochastic estimates, at least 2.
#' @param steps Most Lanczos steps per probe.
#' @param seed Seed of the probes.
#' @return A list: `value` (the estimate of `log|K|`), `se` (its standard
#'   error over the probes, 0 when exact), `method` (`"cholesky"` or
#'   `"stochastic"`), `probes` (the probes used, 0 when none), `derivative`
#'   (of `tr(K^-1 L)`) and `derivative_se`.
#' @examples
#' # a ring of 10 nodes
#' A <- Matrix::sparseMatrix(c(1:9, 1), c(2:10, 10), x = 1, dims = c(10, 10),
#'                           symmetric = TRUE)
#' L <- graph_laplacian(A)
#' node_logdet(rep(1, 10), L, lambda = 2)
#' node_logdet(rep(1, 10), L, lambda = 2, method = "stochastic")
#' @export
node_logdet <- function(c, L, lambda, method = c("auto", "cholesky", "stochastic"),
                        probes = 30L, steps = 100L, seed = 1L) {
  method <- check_choice(method, c("auto", "cholesky", "stochastic"), "method")
  if (!is.numeric(c) || !is.null(dim(c)))
    input_error("`c` must be a numeric vector of node weights, not %s", describe_class(c))
  bad <- which(!is.finite(c) | c < 0)
  if (length(bad))
    input_error("`c` must hold finite non-negative node weights, but c[%d] is %s",
                bad[1], format(c[bad[1]]))
  L <- check_laplacian(L, length(c))
  lambda <- check_number(lambda, "lambda", min = 0)
  probes <- check_count(probes, "probes")
  if (probes < 2) input_error("`probes` must be at least 2, so that the estimate has a standard error")
  steps <- check_count(steps, "steps")
  if (steps < 1) input_error("`steps` must be at least 1")
  seed <- as.integer(check_number(seed, "seed"))
  logdet_checked(c, L, lambda, method, probes, steps, seed)
}

# node_logdet() for arguments already checked (L a symmetric dgCMatrix
# Laplacian of the c's size), as the fits' own node systems are.
logdet_checked <- function(c, L, lambda, method, probes, steps, seed) {
  m <- length(c)
  singular <- function(node)
    input_error("the node system is singular: no node of the network component of node %d has weight (`c` is 0 there and `L` has no excess on its diagonal), so its log-determinant is -Inf",
                node)
  if (lambda == 0) {
    # K = diag(c): both exact
    if (any(c == 0)) singular(which(c == 0)[1])
    return(list(value = sum(log(c)), se = 0, method = "cholesky", probes = 0L,
                derivative = sum(Matrix::diag(L) / c), derivative_se = 0))
  }
  r <- tryCatch(rnc_node_logdet(as.double(c), L, lambda, method, probes, seed, steps,
                                LANCZOS_TOL, m <= EXACT_TRACE_NODES),
                error = function(e) {
                  if (!inherits(e, "tarnwick::SingularSystem")) stop(e)
                  singular(e$row)
                })
  mean_se <- function(v) c(mean(v), if (length(v) > 1) stats::sd(v) / sqrt(length(v)) else 0)
  d <- mean_se(r$derivative)
  if (r$method == "cholesky")
    return(list(value = r$value, se = 0, method = "cholesky",
                probes = if (length(r$derivative) > 1) probes else 0L,
                derivative = d[1], derivative_se = d[2]))
  short <- sum(r$converged == 0)
  if (short)
    warn_not_converged(sprintf("the Lanczos recurrences of %d of the %d probes did not reach their tolerance within `steps` = %d steps (a system this ill-conditioned is biased at that length): use more `steps`, or method = \"cholesky\"",
                               short, probes, steps), "steps", steps = steps)
  v <- mean_se(r$value)
  list(value = v[1], se = v[2], method = "stochastic", probes = probes,
       derivative = d[1], derivative_se = d[2])
}

# Nodes up to which the factor's trace of K^-1 L is exact (m solves).
EXACT_TRACE_NODES <- 4000L
# Residual, relative to the probe, at which a probe's Lanczos recurrence
# stops: its quadrature of the logarithm is then converged far beyond the
# spread over the probes.
LANCZOS_TOL <- 1e-3
# The steps a probe's recurrence may take.
LANCZOS_STEPS <- 100L

# L as a dgCMatrix after checking that it is an m x m Laplacian, possibly
# with excess on its diagonal: symmetric (to 1e-12; made exactly so),
# finite, non-positive off the diagonal and with non-negative row sums.
check_laplacian <- function(L, m) {
  if (!(is.matrix(L) && is.numeric(L)) && !methods::is(L, "Matrix"))
    input_error("`L` must be a numeric matrix or a Matrix-package matrix, not %s",
                describe_class(L))
  if (nrow(L) != m || ncol(L) != m)
    input_error("`L` must be %d x %d (one row per node weight in `c`), not %d x %d",
                m, m, nrow(L), ncol(L))
  L <- as_dgc(L)
  if (any(!is.finite(L@x))) input_error("`L` must be finite")
  s <- network_scan_cpp(L, TRUE)
  if (!s$symmetric) {
    if (!Matrix::isSymmetric(L, tol = 1e-12)) input_error("`L` must be symmetric")
    L <- as_dgc((L + Matrix::t(L)) / 2)
    s <- network_scan_cpp(L, FALSE)
  }
  if (s$off_max > 0) {
    T <- methods::as(L, "TsparseMatrix")
    k <- which(T@i != T@j & T@x > 0)[1]
    input_error("`L` must be a Laplacian, non-positive off its diagonal, but L[%d, %d] is %g",
                T@i[k] + 1L, T@j[k] + 1L, T@x[k])
  }
  short <- which(s$sums < -1e-12 * abs(s$diagonal))
  if (length(short))
    input_error("`L` must be a Laplacian, with non-negative row sums, but row %d sums to %g",
                short[1], s$sums[short[1]])
  L
}

# log|c I + lambda L| at any lambda from one Lanczos run over the Laplacian L
# (where every node weighs the same c, K is a function of L, and the
# recurrence of L from a probe is that of K at every lambda at once):
# Gauss's quadrature from each probe's tridiagonal matrix, with the nodes and
# weights of its last step and of the step before (their difference bounds
# the quadrature's error). `steps` grows, by doubling and a fresh run from
# the same probes, where some lambda asks for more.
laplacian_quadrature <- function(L, probes = 30L, seed = 1L, steps = 24L,
                                 starts = matrix(0, nrow(L), 0)) {
  r <- rnc_laplacian_lanczos(L, probes, seed, steps, starts)
  gauss <- function(a, b) {
    n <- length(a)
    if (n == 1) return(list(nodes = a, weights = 1))
    T <- diag(a, n)
    T[cbind(1:(n - 1), 2:n)] <- T[cbind(2:n, 1:(n - 1))] <- b[seq_len(n - 1)]
    e <- eigen(T, symmetric = TRUE)
    list(nodes = pmax(e$values, 0), weights = e$vectors[1, ]^2)
  }
  rules <- lapply(seq_len(probes + ncol(starts)), function(q) {
    n <- r$steps[q]
    a <- r$alpha[seq_len(n), q]; b <- r$beta[seq_len(n), q]
    # a probe that stopped short met an invariant Krylov space: exact
    exact <- n < steps
    list(last = gauss(a, b), before = if (exact || n == 1) NULL else gauss(a[-n], b[-n]))
  })
  list(rules = rules[seq_len(probes)], starts = rules[-seq_len(probes)],
       norms = colSums(starts^2), m = nrow(L), probes = probes, seed = seed, steps = steps,
       L = L, start_vectors = starts)
}

# b' f(L) b for the quadrature's start b = starts[, j], by its rule as it
# stands.
quadrature_form <- function(q, j, f) q$norms[j] * sum(q$starts[[j]]$last$weights * f(q$starts[[j]]$last$nodes))

# log|c I + lambda L| from a laplacian_quadrature(): value, se, derivative
# in lambda (tr(K^-1 L)) and `error`, the largest change the last step made
# to a probe's value; the quadrature's steps doubled (up to `max_steps`)
# until that change is below `tol`. Returns the (possibly extended)
# quadrature as `quadrature`.
quadrature_logdet <- function(q, c, lambda, tol = 1e-6, max_steps = 400L) {
  at <- function(rule, f) sum(rule$weights * f(rule$nodes))
  repeat {
    logf <- function(t) log(c + lambda * t)
    v <- vapply(q$rules, function(r) at(r$last, logf), 0)
    before <- vapply(q$rules, function(r) if (is.null(r$before)) NA_real_ else at(r$before, logf), 0)
    error <- q$m * max(c(0, abs(v - before)), na.rm = TRUE)
    if (error <= tol * max(1, abs(q$m * mean(v))) || q$steps >= max_steps) break
    q <- laplacian_quadrature(q$L, q$probes, q$seed, min(max_steps, 2L * q$steps),
                              q$start_vectors)
  }
  d <- vapply(q$rules, function(r) at(r$last, function(t) t / (c + lambda * t)), 0)
  list(value = q$m * mean(v), se = q$m * stats::sd(v) / sqrt(q$probes),
       derivative = q$m * mean(d), error = error, quadrature = q)
}

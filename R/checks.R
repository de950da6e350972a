# Argument checks of the R interface: each names the argument and the sizes
# involved, and sizes that the dense solvers cannot hold are refused up front.

input_error <- function(fmt, ...) {
  msg <- if (...length()) sprintf(fmt, ...) else fmt
  stop(structure(class = c("tarnwick_input_error", "error", "condition"),
                 list(message = msg, call = NULL)))
}

# What a fit of this family does not offer yet, as a classed error with the
# family and what was asked (`what`).
not_available <- function(family, what, hint) {
  stop(structure(class = c("tarnwick_not_available", "tarnwick_input_error", "error", "condition"),
                 list(message = sprintf("%s is not available for %s fits: %s", what,
                                        family$family, hint),
                      call = NULL, family = family$family, what = what)))
}

check_count <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1 || !is.finite(x) || x < 0 || x != round(x) ||
      x > .Machine$integer.max)
    input_error("`%s` must be one whole number from 0 to %d, not %s", arg,
                .Machine$integer.max, format_value(x))
  as.integer(x)
}

check_number <- function(x, arg, min = -Inf, open = FALSE) {
  if (!is.numeric(x) || length(x) != 1 || !is.finite(x))
    input_error("`%s` must be one finite number, not %s", arg, format_value(x))
  if (x < min || (open && x == min))
    input_error("`%s` must be %s %g, not %g", arg, if (open) ">" else ">=", min, x)
  as.numeric(x)
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1 || is.na(x))
    input_error("`%s` must be TRUE or FALSE", arg)
  x
}

format_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (length(x) != 1) return(sprintf("a %s of length %d", class(x)[1], length(x)))
  format(x)
}

# The covariate matrix as a double matrix with column names.
check_design <- function(x, arg = "x") {
  if (is.data.frame(x)) {
    bad <- !vapply(x, function(v) is.numeric(v) || is.logical(v), TRUE)
    if (any(bad))
      input_error("`%s` has non-numeric columns (%s); use the formula interface for factors",
                  arg, paste(names(x)[bad], collapse = ", "))
    x <- as.matrix(x)
  }
  if (is.vector(x) && is.numeric(x)) x <- matrix(x, ncol = 1, dimnames = list(NULL, arg))
  if (!is.matrix(x) || !(is.numeric(x) || is.logical(x)))
    input_error("`%s` must be a numeric matrix or data frame, not %s", arg, describe_class(x))
  storage.mode(x) <- "double"
  if (nrow(x) == 0) input_error("`%s` has no rows", arg)
  # a finite sum means finite entries: they are only looked at one by one
  # when it is not
  if (!is.finite(sum(x)) && any(!is.finite(x))) {
    k <- which(!is.finite(x))[1]
    input_error("`%s` must be finite, but row %d, column %d is %s", arg,
                (k - 1) %% nrow(x) + 1, (k - 1) %/% nrow(x) + 1, format(x[k]))
  }
  check_scale(x, arg)
  if (is.null(colnames(x))) colnames(x) <- rep("", ncol(x))
  unnamed <- is.na(colnames(x)) | colnames(x) == ""
  colnames(x)[unnamed] <- sprintf("x%d", which(unnamed))
  # columns whose squares underflow: their sums of squares vanish though
  # they are not zero
  small <- which(sums_of_squares(x) < 1 / SCALE_LIMIT^2)
  tiny <- small[vapply(small, function(j) any(x[, j] != 0), TRUE)]
  if (length(tiny))
    input_error("`%s` column %s has no value larger than %g in absolute value; its squares underflow in the fit's sums: rescale it",
                arg, colnames(x)[tiny[1]], max(abs(x[, tiny[1]])))
  if (is.null(colnames(x))) colnames(x) <- sprintf("x%d", seq_len(ncol(x)))
  x
}

check_weights <- function(weights, n) {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights) || is.matrix(weights))
    input_error("`weights` must be a numeric vector, not %s", describe_class(weights))
  if (length(weights) != n)
    input_error("`weights` has %d elements but `x` has %d rows", length(weights), n)
  if (any(!is.finite(weights) | weights < 0))
    input_error("`weights` must be finite and non-negative, but element %d is %g",
                which(!is.finite(weights) | weights < 0)[1],
                weights[!is.finite(weights) | weights < 0][1])
  if (all(weights == 0)) input_error("`weights` are all zero")
  check_scale(weights, "weights")
  as.numeric(weights)
}

# The coefficient penalty as a p x p matrix: a number (ridge), a vector of
# length p (diagonal) or a symmetric p x p matrix, finite and non-negative.
penalty_matrix <- function(penalty, p, arg = "penalty") {
  if (inherits(penalty, "Matrix")) penalty <- as.matrix(check_matrix_object(penalty, arg))
  if (!is.numeric(penalty) || length(penalty) == 0)
    input_error("`%s` must be a number, a vector or a matrix, not %s", arg, describe_class(penalty))
  if (any(!is.finite(penalty))) input_error("`%s` must be finite", arg)
  if (is.matrix(penalty)) {
    if (!identical(dim(penalty), c(p, p)))
      input_error("`%s` is a %d x %d matrix but `x` has %d columns, so it must be %d x %d",
                  arg, nrow(penalty), ncol(penalty), p, p, p)
    if (max(abs(penalty - t(penalty))) > 1e-10 * max(1, abs(penalty)))
      input_error("`%s` must be a symmetric matrix", arg)
    check_scale(penalty, arg)
    if (p > 0 && min(eigen(penalty, symmetric = TRUE, only.values = TRUE)$values) <
        -1e-10 * max(1, abs(penalty)))
      input_error("`%s` must be positive semi-definite", arg)
    return(unname(penalty) + 0)
  }
  if (length(penalty) != 1 && length(penalty) != p)
    input_error("`%s` has %d elements but `x` has %d columns: give one number (ridge) or %d (one per column)",
                arg, length(penalty), p, p)
  if (any(penalty < 0)) input_error("`%s` must be non-negative, but it holds %g", arg, min(penalty))
  check_scale(penalty, arg)
  diag(rep_len(as.numeric(penalty), p), p)
}

# An offset: NULL (none) or a finite numeric vector of length n.
check_offset <- function(offset, n, arg = "offset") {
  if (is.null(offset)) return(NULL)
  if (is.matrix(offset) && ncol(offset) == 1) offset <- offset[, 1]
  if (!is.numeric(offset) || is.matrix(offset))
    input_error("`%s` must be a numeric vector, not %s", arg, describe_class(offset))
  if (length(offset) != n)
    input_error("`%s` has %d elements but there are %d observations", arg, length(offset), n)
  if (any(!is.finite(offset)))
    input_error("`%s` must be finite, but element %d is %s", arg, which(!is.finite(offset))[1],
                format(offset[!is.finite(offset)][1]))
  check_scale(offset, arg)
  as.numeric(offset)
}

# The fits form sums of products of the data (X'X, X'y, lambda L); numbers
# beyond 1e150 in absolute value would overflow them, so they are refused
# with a request to rescale.
SCALE_LIMIT <- 1e150

check_scale <- function(x, arg, what = "values") {
  big <- largest_abs(x)
  if (big > SCALE_LIMIT)
    input_error("`%s` has %s as large as %g in absolute value; the fit forms sums of their products, which overflow beyond %g: rescale `%s`",
                arg, what, big, SCALE_LIMIT, arg)
}

# The column sums of squares of a matrix, and its product with a vector
# (X b), each in one compiled pass over the matrix in place. The
# covariates that check_design() has named are a wrapper around the caller's
# matrix, which R copies before any writable access (as its own matrix
# products make); these passes only read. Nor do they start the BLAS's
# threads, which then spin on while the fit runs.
sums_of_squares <- function(x) stats::setNames(column_sums_of_squares_cpp(x), colnames(x))
design_times <- function(x, b) design_times_cpp(x, as.numeric(b))

# The largest absolute value in the arguments (0 for none), without
# combining or copying them.
largest_abs <- function(...) {
  m <- 0
  for (v in list(...)) if (length(v)) m <- max(m, max(v), -min(v))
  m
}

# The fit sums weighted squares of the covariates and of the response net of
# its offset; their largest terms must leave room for n of them.
check_products <- function(X, y, w, offset) {
  top <- max(largest_abs(X, if (is.null(offset)) y else y - offset), 1)
  size <- max(w, 1) * top^2 * length(y)
  if (size > SCALE_LIMIT^2)
    input_error("the weighted squares of the data reach about %g summed over the observations, beyond what the fit can add up: rescale `weights`, `x` or `y`",
                size)
}

# One of `choices`, as a classed error otherwise.
check_choice <- function(x, choices, arg) {
  if (identical(x, choices)) return(choices[1])
  if (!is.character(x) || length(x) != 1 || is.na(x) || !x %in% choices)
    input_error("`%s` must be one of %s, not %s", arg,
                paste0("\"", choices, "\"", collapse = ", "), format_value(x))
  x
}

# A Matrix-package object must pass its class's validity check (and, in
# compressed form, hold exactly the entries its column pointers count)
# before anything reads it: slots edited without a check crash the Matrix
# package's own code or describe another matrix than they seem to.
check_matrix_object <- function(x, arg) {
  if (!methods::is(x, "Matrix")) return(invisible(x))
  why <- tryCatch({ methods::validObject(x); NULL }, error = conditionMessage)
  if (is.null(why) && methods::is(x, "CsparseMatrix") && length(x@i) != x@p[length(x@p)])
    why <- sprintf("its slot i has %d entries where its last column pointer counts %d",
                   length(x@i), x@p[length(x@p)])
  if (!is.null(why))
    input_error("`%s` is not a valid %s (its slots were changed without a check): %s",
                arg, class(x)[1], why)
  invisible(x)
}

describe_class <- function(x) {
  paste0("an object of class \"", paste(class(x), collapse = "\", \""), "\"")
}

check_no_dots <- function(...) {
  if (...length()) check_no_dots_but(list(...), character())
}

# Arguments in `dots` (a list) whose names are not among `known`: a
# classed error that names them (an unnamed one by its position).
check_no_dots_but <- function(dots, known) {
  nm <- names(dots)
  if (is.null(nm)) nm <- rep("", length(dots))
  bad <- !nzchar(nm) | !nm %in% known
  if (!any(bad)) return(invisible())
  label <- ifelse(nzchar(nm), paste0("`", nm, "`"),
                  sprintf("an unnamed argument (the %s extra one)", ordinal(seq_along(nm))))
  stop(structure(class = c("tarnwick_unused_argument", "tarnwick_input_error", "error",
                           "condition"),
                 list(message = sprintf("unused argument%s: %s; check %s spelling",
                                        if (sum(bad) > 1) "s" else "",
                                        paste(label[bad], collapse = ", "),
                                        if (sum(bad) > 1) "their" else "its"),
                      call = NULL, arguments = nm[bad])))
}

ordinal <- function(k) {
  suffix <- ifelse(k %% 100 %in% 11:13, "th", c("th", "st", "nd", "rd", rep("th", 6))[k %% 10 + 1])
  paste0(k, suffix)
}

# A Matrix-package matrix in the general double compressed-column form that
# the sparse solvers read.
as_dgc <- function(M) {
  M <- methods::as(methods::as(M, "CsparseMatrix"), "generalMatrix")
  methods::as(M, "dMatrix")
}

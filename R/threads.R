# The number of threads the fits run on: the package's own parallel loops
# (OpenMP) and the BLAS that R links, set together by the user.

# More threads than this are refused: a parallel region would try to start
# them all.
THREADS_LIMIT <- 1024L

#' Number of threads of tarnwick's computations
#'
#' The package's parallel loops run on OpenMP, which by default takes every
#' CPU the R process may run on (or `OMP_NUM_THREADS` where that is set); the
#' dense linear algebra runs on the BLAS that R links, which may keep threads
#' of its own. On a shared machine, or with several R processes at work,
#' limit both with `tarnwick_threads(n)` or the option `tarnwick.threads`.
#'
#' `tarnwick_threads(n)` sets the package's loops and the BLAS (where it lets
#' its count be set, as OpenBLAS and MKL do) to `n` threads at once, for the
#' fits that follow in this session, and records `n` in
#' `options(tarnwick.threads)`. Without `n` it changes nothing.
#'
#' When the package loads, it takes its count from
#' `options(tarnwick.threads = n)` (set it before loading, e.g. in
#' `.Rprofile`) or, where that option is unset, from the environment
#' variable `TARNWICK_THREADS`, which new R processes started from this one
#' (the workers of a `future` plan, say) inherit. A value there that is not
#' a whole number from 1 to 1024 is ignored with a warning of class
#' `tarnwick_threads_ignored`. Setting the option after loading takes effect
#' at the next call of `tarnwick_threads()`; use `tarnwick_threads(n)` to
#' change the count at any time.
#'
#' The folds of a cross-validation fitted by several `future` workers keep
#' the BLAS, and the package's loops, to one thread per worker while they
#' fit, and put the counts back afterwards.
#'
#' @param n The number of threads: one whole number from 1 to 1024. `NULL`
#'   (the default) leaves the counts as they are.
#' @return The counts in force before the call, as an integer vector with
#'   elements `openmp` and `blas` (`NA` where a count cannot be read: a build
#'   without OpenMP, or a BLAS that does not tell); invisibly when `n` is
#'   given.
#' @examples
#' old <- tarnwick_threads(2)
#' tarnwick_threads()            # openmp 2, and blas 2 where it can be set
#' tarnwick_threads(old[["openmp"]])
#' @export
tarnwick_threads <- function(n = NULL) {
  if (is.null(n)) return(thread_counts(NA_integer_))
  n <- check_threads(n, "n")
  before <- thread_counts(n)
  options(tarnwick.threads = n)
  invisible(before)
}

check_threads <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1 || !is.finite(x) || x < 1 || x != round(x) ||
      x > THREADS_LIMIT)
    input_error("`%s` must be one whole number of threads from 1 to %d, not %s", arg,
                THREADS_LIMIT, format_value(x))
  as.integer(x)
}

# Sets both counts to `n` when it is a number (NA leaves them) and returns
# those before.
thread_counts <- function(n) {
  c(openmp = omp_threads_cpp(n), blas = blas_threads_cpp(n))
}

# At load: the count of the option, or else of the environment variable.
apply_thread_setting <- function() {
  value <- getOption("tarnwick.threads")
  where <- "option `tarnwick.threads`"
  if (is.null(value)) {
    text <- Sys.getenv("TARNWICK_THREADS")
    if (!nzchar(text)) return(invisible(NULL))
    value <- suppressWarnings(as.numeric(text))
    if (is.na(value)) value <- text
    where <- "environment variable TARNWICK_THREADS"
  }
  n <- tryCatch(check_threads(value, "tarnwick.threads"),
                tarnwick_input_error = function(e) {
                  warning(structure(
                    class = c("tarnwick_threads_ignored", "warning", "condition"),
                    list(message = sprintf("%s is %s, not a whole number of threads from 1 to %d; the default number of threads is kept",
                                           where, format_value(value), THREADS_LIMIT),
                         call = NULL, value = value)))
                  NULL
                })
  if (!is.null(n)) thread_counts(n)
  invisible(n)
}

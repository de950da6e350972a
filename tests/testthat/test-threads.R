# The number of threads: tarnwick_threads(), and the option and environment
# variable read when the package loads, which the fits then run on.

# In a fresh R: sets the option and the environment variable as given
# (NULL: unset), loads tarnwick, and reports the counts, the warnings of the
# load, and, with fit = TRUE, how many threads the process gained during a
# fit of a network large enough for the parallel loops (on Linux, where
# /proc tells; an OpenMP pool, once started, stays).
threads_in_child <- function(option = NULL, env = NULL, fit = FALSE) {
  run_child(function(option, env, fit) {
    if (is.null(env)) Sys.unsetenv("TARNWICK_THREADS") else Sys.setenv(TARNWICK_THREADS = env)
    options(tarnwick.threads = option)
    warned <- list()
    withCallingHandlers(library(tarnwick),
                        warning = function(w) {
                          warned[[length(warned) + 1]] <<- w
                          invokeRestart("muffleWarning")
                        })
    threads <- function() {
      status <- readLines("/proc/self/status")
      as.integer(sub("^Threads:\\s*", "", grep("^Threads:", status, value = TRUE)))
    }
    gained <- NA_integer_
    if (fit) {
      set.seed(1)
      n <- 200000
      edges <- rbind(cbind(seq_len(n), c(2:n, 1)),
                     cbind(sample.int(n, 4 * n, TRUE), sample.int(n, 4 * n, TRUE)))
      edges <- edges[edges[, 1] != edges[, 2], ]
      x <- matrix(rnorm(2 * n), n, 2)
      y <- drop(x %*% c(1, -0.5)) + rnorm(n)
      before <- threads()
      rnc(x, y, edges, lambda = 1, penalty = 0.1)
      gained <- threads() - before
    }
    list(counts = tarnwick_threads(), option = getOption("tarnwick.threads"),
         warned = lapply(warned, function(w) list(class = class(w), message = conditionMessage(w))),
         gained = gained)
  }, args = list(option = option, env = env, fit = fit), timeout = 120)
}

test_that("the count read at load is the one the package's loops and fits run on", {
  can_count <- file.exists("/proc/self/status")
  cases <- list(
    list(info = "option 1", option = 1, env = NULL, want = 1L, fit = can_count),
    list(info = "option 2", option = 2, env = NULL, want = 2L, fit = can_count),
    list(info = "environment 3", option = NULL, env = "3", want = 3L, fit = FALSE),
    list(info = "the option before the environment", option = 2L, env = "3", want = 2L,
         fit = FALSE))
  for (case in cases) {
    res <- threads_in_child(case$option, case$env, case$fit)
    out <- expect_child_ok(res, case$info)
    if (is.null(out)) next
    expect_identical(out$counts[["openmp"]], case$want, info = case$info)
    expect_length(out$warned, 0)
    blas <- out$counts[["blas"]]
    if (!is.na(blas)) expect_identical(blas, case$want, info = case$info)
    # the fit started at most the count's worth of OpenMP threads besides
    # the main one, and with more than one allowed, it used them
    if (case$fit) {
      expect_lte(out$gained, case$want - 1L)
      if (case$want > 1L) expect_gt(out$gained, 0L)
    }
  }
})

test_that("a count at load that is not a whole number of threads is ignored with a classed warning", {
  plain <- expect_child_ok(threads_in_child(), "nothing set")
  cases <- list(
    list(info = "option 0", option = 0, env = NULL, shown = "option `tarnwick.threads` is 0,"),
    list(info = "option 2.5", option = 2.5, env = NULL, shown = "is 2.5,"),
    list(info = "option text", option = "4", env = NULL, shown = "is 4,"),
    list(info = "option of two", option = c(2, 3), env = NULL, shown = "a numeric of length 2"),
    list(info = "environment text", option = NULL, env = "many",
         shown = "environment variable TARNWICK_THREADS is many,"),
    list(info = "environment too large", option = NULL, env = "100000", shown = "is 1e\\+05,"))
  for (case in cases) {
    out <- expect_child_ok(threads_in_child(case$option, case$env), case$info)
    if (is.null(out)) next
    expect_length(out$warned, 1)
    expect_true("tarnwick_threads_ignored" %in% out$warned[[1]]$class, info = case$info)
    expect_match(out$warned[[1]]$message, case$shown, info = case$info)
    expect_match(out$warned[[1]]$message, "default number of threads is kept", info = case$info)
    expect_identical(out$counts[["openmp"]], plain$counts[["openmp"]], info = case$info)
  }
})

test_that("tarnwick_threads() sets both counts for the fits that follow and refuses bad counts", {
  old <- tarnwick_threads()
  old_option <- getOption("tarnwick.threads")
  on.exit({
    tarnwick:::omp_threads_cpp(old[["openmp"]])
    tarnwick:::blas_threads_cpp(old[["blas"]])
    options(tarnwick.threads = old_option)
  })
  expect_identical(names(old), c("openmp", "blas"))
  before <- withVisible(tarnwick_threads(2))
  expect_false(before$visible)
  expect_identical(before$value, old)
  expect_identical(tarnwick_threads()[["openmp"]], 2L)
  expect_identical(getOption("tarnwick.threads"), 2L)
  if (!is.na(old[["blas"]])) expect_identical(tarnwick_threads()[["blas"]], 2L)
  # a fit leaves the count as set
  d <- make_data(40, 2)
  rnc(d$X, drop(d$Y), make_laplacian(40), lambda = 1, penalty = 0.1)
  expect_identical(tarnwick_threads()[["openmp"]], 2L)

  bad <- list(list(0, "0"), list(-1, "-1"), list(2.5, "2.5"), list(NA, "NA"),
              list(Inf, "Inf"), list(1025, "1025"), list("2", "2"), list(TRUE, "TRUE"),
              list(c(1, 2), "a numeric of length 2"))
  for (case in bad) {
    err <- expect_error(tarnwick_threads(case[[1]]), class = "tarnwick_input_error",
                        info = case[[2]])
    expect_match(conditionMessage(err),
                 sprintf("`n` must be one whole number of threads from 1 to 1024, not %s",
                         case[[2]]), fixed = TRUE, info = case[[2]])
  }
  expect_identical(tarnwick_threads()[["openmp"]], 2L)
})

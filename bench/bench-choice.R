# The solve engine's own choice of method against every method forced, on
# the systems the dense-input routines hand it: A = W + lambda L with W
# diagonal, over graph families, sizes and penalties, with 11 right-hand
# sides (a response and ten covariates). Each system is solved as chosen
# ("auto") and forced to the dense solve, the sparse Cholesky factor and
# conjugate gradients; ratio is the chosen solve's time over the fastest of
# the four. The choice should never cost much more than the best method.
#
# CHOICE_N and CHOICE_FAMILIES (comma-separated) narrow the grid;
# CHOICE_OUT names the results file (default choice) and CHOICE_RDS, where
# set, is where the table of every system is saved too (to compare builds).
source("bench/common.R")

ns <- as.integer(env_list("CHOICE_N", c(150, 300, 500, 1000, 2000, 4000)))
families <- env_list("CHOICE_FAMILIES", c("random4", "random10", "lattice",
                                          "geometric", "block", "star", "path",
                                          "disconnected"))
lambdas <- c(0.01, 1, 100)
kinds <- c("I", "diag")
k <- 11
methods <- c("auto", "dense", "cholesky", "cg")
# A forced method whose first solve takes longer than this is not repeated.
slow_s <- 5

# The solver keeps the analysis of the last pattern it factorised, so that
# a repeated call of a forced Cholesky factor would time its factorisation
# alone: each timed call is a one-off solve, the kept analysis let go first
# by factorising a small system of another pattern, whose own time
# (evict_s, measured alone) is taken off.
evict_A <- methods::as(Matrix::Matrix(c(2, -1, -1, 2), 2, 2, sparse = TRUE), "generalMatrix")
evict_B <- matrix(1, 2, 1)
evict <- function() tarnwick:::rnc_sparse_solve(evict_A, evict_B, method = "cholesky")
evict_s <- local({
  for (i in 1:200) evict()
  median(replicate(5, system.time(for (i in 1:1000) evict())[["elapsed"]])) / 1000
})

# Seconds per solve of each method, alternating in rounds; NA where a forced
# method refuses the system. Calls are repeated within a round until the
# fastest method's batch takes 20 ms.
time_methods <- function(A, B) {
  solve_with <- function(m) function() {
    evict()
    tarnwick:::rnc_sparse_solve(A, B, method = m)
  }
  fs <- lapply(stats::setNames(methods, methods), solve_with)
  first <- lapply(fs, function(f) {
    t <- system.time(x <- tryCatch(f()$x, error = function(e) NULL),
                     gcFirst = FALSE)[["elapsed"]] - evict_s
    list(t = if (is.null(x)) NA_real_ else t, x = x)
  })
  t1 <- vapply(first, `[[`, 0, "t")
  inner <- max(1L, min(200L, as.integer(ceiling(0.02 / max(min(t1, na.rm = TRUE), 1e-4)))))
  repeat_of <- !is.na(t1) & t1 * inner <= slow_s
  rounds <- matrix(NA_real_, 3, length(methods), dimnames = list(NULL, methods))
  for (r in 1:3) {
    for (m in methods[repeat_of]) {
      rounds[r, m] <- system.time(for (i in seq_len(inner)) fs[[m]](),
                                  gcFirst = FALSE)[["elapsed"]] / inner - evict_s
    }
  }
  secs <- ifelse(repeat_of, apply(rounds, 2, median), t1)
  ref <- first$dense$x
  agree <- max(vapply(first, function(f) {
    if (is.null(f$x) || is.null(ref)) return(NA_real_)
    max(abs(f$x - ref)) / max(abs(ref))
  }, 0), na.rm = TRUE)
  list(secs = secs, agree = agree)
}

rows <- list()
started <- Sys.time()
load_start <- readLines("/proc/loadavg")
for (n in ns) {
  for (fam in families) {
    set.seed(1000 * match(fam, families) + n)
    L <- laplacian_of_edges(scan_edges(fam, n), n)
    B <- matrix(rnorm(n * k), n, k)
    for (kind in kinds) {
      w <- if (kind == "I") rep(1, n) else runif(n, 0.5, 2)
      for (lambda in lambdas) {
        A <- methods::as(Matrix::Diagonal(x = w) + lambda * L, "generalMatrix")
        chosen <- tarnwick:::rnc_sparse_solve(A, B)
        t <- time_methods(A, B)
        best <- min(t$secs, na.rm = TRUE)
        rows[[length(rows) + 1]] <- data.frame(
          family = fam, n = n, W = kind, lambda = lambda,
          chosen = if (chosen$method == "cg") {
            sprintf("cg (%d it.)", as.integer(chosen$iterations))
          } else chosen$method,
          auto_ms = 1e3 * t$secs[["auto"]], dense_ms = 1e3 * t$secs[["dense"]],
          cholesky_ms = 1e3 * t$secs[["cholesky"]], cg_ms = 1e3 * t$secs[["cg"]],
          ratio = t$secs[["auto"]] / best, agreement = t$agree)
        cat(sprintf("%-12s n=%4d W=%-4s lambda=%-5g %-16s ratio %.2f\n", fam, n,
                    kind, lambda, rows[[length(rows)]]$chosen,
                    rows[[length(rows)]]$ratio))
      }
    }
  }
}
all_rows <- do.call(rbind, rows)
minutes <- as.numeric(difftime(Sys.time(), started, units = "mins"))

worst <- head(all_rows[order(-all_rows$ratio), ], 15)
by_n <- do.call(rbind, lapply(split(all_rows, all_rows$n), function(d) {
  data.frame(n = d$n[1], systems = nrow(d), median_ratio = median(d$ratio),
             max_ratio = max(d$ratio), over_1.2 = sum(d$ratio > 1.2),
             worst_agreement = max(d$agreement, na.rm = TRUE))
}))
notes <- c(
  sprintf("%d systems in %.0f minutes; /proc/loadavg read %s at the start and %s at the end.",
          nrow(all_rows), minutes,
          paste(strsplit(load_start, " ")[[1]][1:3], collapse = " "),
          paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")),
  "",
  "## The 15 systems with the largest ratio", "", md_table(worst), "",
  "## Grid and protocol", "",
  paste("A = diag(w) + lambda L (dgCMatrix), w = 1 (W = I) or runif(n, 0.5, 2) (diag);",
        "L the unit-weight Laplacian of the family graph (families as in bench-scan.R);",
        sprintf("lambda in {%s}; n in {%s}; B an n x %d standard normal matrix.",
                paste(lambdas, collapse = ", "), paste(ns, collapse = ", "), k)),
  paste("Each method through tarnwick:::rnc_sparse_solve(A, B, method = ...):",
        "one first call each, then three rounds alternating the four methods, each",
        "call repeated until the fastest method's batch takes 20 ms, each a one-off solve",
        sprintf("(the kept factor analysis let go by a 2 x 2 factor before it, %.1f microseconds taken off);", 1e6 * evict_s),
        "times are the",
        sprintf("medians of the rounds (a forced method whose batch would take over %g s", slow_s),
        "is timed once). chosen: the method the automatic choice took (for CG its",
        "iterations); ratio: auto over the fastest of the four; agreement: the largest",
        "max-norm difference of a method's solution from the dense one, relative to it."),
  "", "## Every system", "", md_table(all_rows))
rds <- Sys.getenv("CHOICE_RDS", "")
if (nzchar(rds)) saveRDS(all_rows, rds)
bench_report(Sys.getenv("CHOICE_OUT", "choice"), by_n, notes)

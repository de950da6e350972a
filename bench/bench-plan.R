# The solve plan at 10^6 rows: the automatic choice against conjugate
# gradients and the Cholesky factor forced, on graphs whose factor is costly
# to count (a random geometric graph, the same with a ring through its nodes
# in igraph's order, whose long edges fill the factor in, and a square
# lattice), with A = I + L and 11 right-hand sides, through the strict solve
# the fits use. Each build and method runs in a fresh process pinned to the
# cores given, alternating builds, and the median of PLAN_REPS runs is kept.
#
# PLAN_LIBS: comma-separated name=library pairs (default base and this
# worktree's .lib); PLAN_CORES: taskset list (default 11,12); PLAN_N;
# PLAN_GRAPHS; PLAN_METHODS; PLAN_REPS; PLAN_OUT: results file name.
source("bench/common.R")

n <- as.numeric(Sys.getenv("PLAN_N", "1e6"))
graphs <- env_list("PLAN_GRAPHS", c("geometric", "geometric_ring", "lattice"))
methods <- env_list("PLAN_METHODS", c("auto", "cg", "cholesky"))
libs <- env_list("PLAN_LIBS", c("before=/work/base/.lib", "after=.lib"))
libs <- stats::setNames(sub("^[^=]*=", "", libs), sub("=.*$", "", libs))
cores <- Sys.getenv("PLAN_CORES", "11,12")
threads <- length(eval(parse(text = paste0("c(", gsub("-", ":", cores), ")"))))
reps <- as.integer(Sys.getenv("PLAN_REPS", "3"))
cache <- Sys.getenv("PLAN_CACHE", tempdir())

graph_file <- function(g) {
  f <- file.path(cache, sprintf("plan-%s-%g.rds", g, n))
  if (!file.exists(f)) {
    L <- switch(g,
      geometric = {
        set.seed(1)
        laplacian_of_edges(igraph::as_edgelist(
          igraph::sample_grg(n, sqrt(10 / (pi * n))), names = FALSE), n)
      },
      geometric_ring = family_laplacian("geometric", n),
      lattice = family_laplacian("lattice", n))
    A <- methods::as(Matrix::Diagonal(nrow(L)) + L, "generalMatrix")
    saveRDS(A, f)
  }
  f
}

# One timed solve in a fresh process: seconds, method taken, iterations.
run_one <- function(lib, file, method) {
  code <- sprintf(paste(
    "suppressPackageStartupMessages(library(tarnwick, lib.loc = '%s'));",
    "A <- readRDS('%s'); set.seed(2); B <- matrix(rnorm(nrow(A) * 11), nrow(A));",
    "t <- system.time(r <- tarnwick:::rnc_sparse_solve(A, B, method = '%s',",
    "strict = TRUE))[['elapsed']];",
    "cat(t, r$method, r$iterations, r$factor_nnz, '\\n')"), lib, file, method)
  out <- system2("taskset", c("-c", cores, "Rscript", "-e", shQuote(code)),
                 stdout = TRUE, stderr = FALSE,
                 env = sprintf(c("OMP_NUM_THREADS=%d", "OPENBLAS_NUM_THREADS=%d"),
                               threads))
  f <- strsplit(trimws(utils::tail(out, 1)), " +")[[1]]
  if (length(f) < 4) return(list(s = NA_real_, method = "failed", it = NA, nnz = NA))
  list(s = as.numeric(f[1]), method = f[2], it = as.numeric(f[3]),
       nnz = as.numeric(f[4]))
}

rows <- list()
load_start <- readLines("/proc/loadavg")
for (g in graphs) {
  file <- graph_file(g)
  for (m in methods) {
    runs <- setNames(vector("list", length(libs)), names(libs))
    for (r in seq_len(reps)) {
      for (b in names(libs)) runs[[b]][[r]] <- run_one(libs[[b]], file, m)
      if (m == "cholesky" && all(vapply(runs, function(x) x[[1]]$s > 60 ||
                                          is.na(x[[1]]$s), TRUE))) break
    }
    for (b in names(libs)) {
      s <- vapply(runs[[b]], `[[`, 0, "s")
      last <- runs[[b]][[length(runs[[b]])]]
      rows[[length(rows) + 1]] <- data.frame(
        graph = g, method = m, build = b, seconds = stats::median(s),
        runs = length(s), taken = last$method, iterations = last$it,
        factor_nnz = last$nnz)
      cat(sprintf("%-15s %-9s %-7s %7.2f s  %s\n", g, m, b, stats::median(s),
                  last$method))
    }
  }
}
tab <- do.call(rbind, rows)
notes <- c(
  sprintf("n = %g; cores %s (%d threads: OMP_NUM_THREADS and OPENBLAS_NUM_THREADS); /proc/loadavg %s at the start, %s at the end.",
          n, cores, threads, paste(strsplit(load_start, " ")[[1]][1:3], collapse = " "),
          paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")),
  paste("rnc_sparse_solve(A, B, method, strict = TRUE), A = I + L, B standard normal",
        "with 11 columns; geometric: igraph::sample_grg(n, sqrt(10 / (pi n)));",
        "geometric_ring: bench/common.R's family_laplacian('geometric', n), with its ring;",
        "lattice: the square lattice. Each run a fresh Rscript, builds alternating;",
        "seconds the median of the runs (the solve alone, not the reading)."),
  sprintf("Builds: %s.", paste(names(libs), libs, sep = " = ", collapse = "; ")))
bench_report(Sys.getenv("PLAN_OUT", "plan"), tab, notes)

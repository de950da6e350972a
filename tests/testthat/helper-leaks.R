# Pieces of the leak tests that run in child R processes, which receive them
# as arguments (their environment is the global one, so that nothing of the
# test's own environment travels with them).

# Resident memory of the calling process in MB, after a full collection.
resident_mb <- local(function() {
  invisible(gc())
  line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}, envir = globalenv())

# Data of a path on a chain of n nodes, one observation per node, p
# covariates: x, a numeric and a binary response, and the network.
big_chain_data <- local(function(n, p = 3, seed = 1) {
  set.seed(seed)
  x <- matrix(stats::rnorm(n * p), n)
  y <- drop(x %*% seq_len(p)) + stats::rnorm(n)
  i <- seq_len(n - 1)
  network <- Matrix::sparseMatrix(i = c(i, i + 1), j = c(i + 1, i), x = 1, dims = c(n, n))
  list(x = x, y = y, yb = as.numeric(y > 0), network = network)
}, envir = globalenv())

# The environment of a child whose resident memory follows what it holds: the
# C library's allocator serves every block from 128 KB on by a mapping of its
# own, returned to the system when freed (by default the threshold rises to
# the size of the blocks freed, up to 32 MB, and freed blocks below it are
# kept: the resident memory of a process that frees and makes again 30 MB
# blocks then varies by tens of MB).
steady_malloc <- function() c(MALLOC_MMAP_THRESHOLD_ = "131072")

# expr evaluated with the environment variables `vars` set (a named
# character vector), each put back as it was afterwards.
with_env <- function(vars, expr) {
  old <- Sys.getenv(names(vars), unset = NA, names = TRUE)
  do.call(Sys.setenv, as.list(vars))
  on.exit({
    for (nm in names(old)) {
      if (is.na(old[[nm]])) Sys.unsetenv(nm) else do.call(Sys.setenv, stats::setNames(list(old[[nm]]), nm))
    }
  })
  expr
}

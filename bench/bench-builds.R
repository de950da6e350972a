# Two builds of the package side by side: every routine family on dense and
# sparse inputs, timed in fresh R processes that alternate between the
# builds (this machine is shared, so the ratio of each round is what
# counts). Set TARNWICK_LIB_BEFORE and TARNWICK_LIB_AFTER to the libraries
# the two builds are installed in (AFTER defaults to .lib);
# TARNWICK_BENCH_ROUNDS sets the rounds (default 3).
#
#   Rscript bench/bench-builds.R
source("bench/common.R")

before <- Sys.getenv("TARNWICK_LIB_BEFORE")
after <- Sys.getenv("TARNWICK_LIB_AFTER", normalizePath(".lib"))
rounds <- as.integer(Sys.getenv("TARNWICK_BENCH_ROUNDS", "3"))
if (!nzchar(before)) stop("set TARNWICK_LIB_BEFORE to the library of the earlier build")

# One process: every case once, after a warm-up call; prints name<TAB>seconds.
child <- '
lib <- commandArgs(TRUE)[1]
suppressPackageStartupMessages(library(tarnwick, lib.loc = lib))
source("bench/common.R")
ns <- asNamespace("tarnwick")
f <- function(name) get(name, envir = ns)
time <- function(expr) system.time(expr)[["elapsed"]]
set.seed(3)
out <- list()
for (n in c(1000, 4000)) {
  L <- bench_laplacian(n, 10, seed = n)
  X <- matrix(rnorm(n * 10), n); Y <- matrix(rnorm(n)); Q <- diag(0.1, 10)
  f("rnc_solver")(X, Y, L, Q, diag(n), 1)
  out[[sprintf("rnc_solver W = I, n = %d", n)]] <- time(f("rnc_solver")(X, Y, L, Q, diag(n), 1))
  out[[sprintf("rnc_solver W = 2I, n = %d", n)]] <- time(f("rnc_solver")(X, Y, L, Q, 2 * diag(n), 1))
  g <- replicate(50, rep(runif(1), 10), simplify = FALSE)
  out[[sprintf("rnc_solver_path 50 steps, n = %d", n)]] <- time(f("rnc_solver_path")(X, Y, L, 1, g))
  th <- matrix(0, n + 10)
  Yb <- matrix(rbinom(n, 1, 0.5))
  out[[sprintf("rnc_logistic_solver, n = %d", n)]] <-
    time(f("rnc_logistic_solver")(X, Yb, L, Q, 1, th, 20L, 1e-8, FALSE))
}
m <- 500; n <- 2000
Lm <- bench_laplacian(m, 10, seed = 7)
Z <- diag(m)[rep_len(seq_len(m), n), ]
X <- matrix(rnorm(n * 10), n); Y <- matrix(rnorm(n)); Q <- diag(0.1, 10)
W <- diag(n)
out[["rnc_nodeids_solver W = I, n = 2000, m = 500"]] <- time(f("rnc_nodeids_solver")(X, Y, Lm, Q, W, Z, 1))
Wb <- diag(2, n); Wb[cbind(1:(n - 1), 2:n)] <- 0.5; Wb[cbind(2:n, 1:(n - 1))] <- 0.5
out[["rnc_nodeids_solver banded W, n = 2000, m = 500"]] <- time(f("rnc_nodeids_solver")(X, Y, Lm, Q, Wb, Z, 1))
g <- replicate(50, rep(runif(1), 10), simplify = FALSE)
out[["rnc_nodeids_solver_path 50 steps, n = 2000, m = 500"]] <- time(f("rnc_nodeids_solver_path")(X, Y, Lm, 1, g, Z))
for (n in c(1e5, 1e6)) {
  Ls <- random_graph(n, 10, 1)
  X <- matrix(rnorm(n * 10), n); y <- rnorm(n)
  out[[sprintf("rnc() sparse, n = %g", n)]] <- time(rnc(X, y, Ls, lambda = 1, penalty = 1))
  if (n == 1e5) {
    out[["rnc_path() 100 steps, n = 1e+05"]] <- time(rnc_path(X, y, Ls, lambda = 1))
    yb <- rbinom(n, 1, plogis(X[, 1]))
    out[["rnc() binomial, n = 1e+05"]] <- time(rnc(X, yb, Ls, lambda = 1, penalty = 1, family = "binomial"))
  }
}
cat(sprintf("%s\t%.4f\n", names(out), unlist(out)), sep = "")
'
script <- tempfile(fileext = ".R")
writeLines(child, script)
run <- function(lib) {
  lines <- system2(file.path(R.home("bin"), "Rscript"), c(script, lib), stdout = TRUE)
  kv <- strsplit(grep("\t", lines, value = TRUE, fixed = TRUE), "\t", fixed = TRUE)
  stats::setNames(as.numeric(vapply(kv, `[`, "", 2)), vapply(kv, `[`, "", 1))
}
res <- list()
for (r in seq_len(rounds)) {
  res[[length(res) + 1]] <- data.frame(round = r, build = "before", t(run(before)), check.names = FALSE)
  res[[length(res) + 1]] <- data.frame(round = r, build = "after", t(run(after)), check.names = FALSE)
}
all <- do.call(rbind, res)
cases <- setdiff(names(all), c("round", "build"))
rows <- do.call(rbind, lapply(cases, function(cs) {
  b <- all[all$build == "before", cs]; a <- all[all$build == "after", cs]
  data.frame(case = cs, before = median(b), after = median(a),
             ratio = median(a / b), ratio_range = sprintf("%.2f-%.2f", min(a / b), max(a / b)))
}))
names(rows)[names(rows) == "after"] <- "seconds"
print(rows, digits = 3)
bench_report("builds", rows, notes = c(
  sprintf("Before: %s; after: %s; %d alternating rounds, each a fresh R process.", before, after, rounds),
  "`seconds` is the median time of the later build, `before` that of the earlier one;",
  "`ratio` is the median over rounds of after / before, `ratio_range` its range."))

# Tuning at scale: the full two-dimensional cross-validation (network
# penalty x coefficient penalty) on a 10^5-node random graph, sequential and
# on two local workers, with and without warm starts along the network
# penalties; and a binomial node-id fit against the Gaussian fit of the
# same data. Runs alternate within one process, since this machine is
# shared and noisy.
source("bench/common.R")

n <- 1e5
p <- 10
L <- random_graph(n, 10, 1)
set.seed(2)
X <- matrix(rnorm(n * p), n, p)
y <- drop(X %*% rnorm(p)) + rnorm(n)
foldid <- sample(rep_len(1:5, n))
run_cv <- function(warm) {
  old <- options(tarnwick.warm_start = warm)
  on.exit(options(old))
  t <- system.time(cv <- suppressWarnings(cv_rnc(X, y, L, nlambda = 10, foldid = foldid)))
  list(seconds = t[["elapsed"]], iterations = cv$iterations, cv = cv)
}

reps <- as.integer(Sys.getenv("TARNWICK_BENCH_REPS", "2"))
rows <- list()
for (r in seq_len(reps)) {
  future::plan(future::sequential)
  seq_warm <- run_cv(TRUE)
  seq_cold <- run_cv(FALSE)
  future::plan(future::multisession, workers = 2)
  # the workers started and the package loaded before the clock runs, as
  # for any cross-validation after the first under the plan
  invisible(future.apply::future_lapply(1:2, function(i) loadNamespace("tarnwick")))
  par_warm <- run_cv(TRUE)
  future::plan(future::sequential)
  stopifnot(identical(par_warm$cv$cvm, seq_warm$cv$cvm))
  rows[[r]] <- data.frame(rep = r, sequential = seq_warm$seconds,
                          multisession_2 = par_warm$seconds,
                          ratio = par_warm$seconds / seq_warm$seconds,
                          cold_seconds = seq_cold$seconds,
                          warm_iterations = seq_warm$iterations,
                          cold_iterations = seq_cold$iterations,
                          iterations_saved = 1 - seq_warm$iterations / seq_cold$iterations)
}
cv_rows <- do.call(rbind, rows)

# Binomial node-id fit: 10^5 nodes, 10^6 observations, against the Gaussian
# fit of the same design.
m <- 1e5
nobs <- 1e6
Lm <- random_graph(m, 10, 3)
set.seed(4)
node <- sample.int(m, nobs, TRUE)
Xb <- matrix(rnorm(nobs * p), nobs, p)
alpha <- rnorm(m, sd = 0.5)
eta <- alpha[node] + drop(Xb %*% rnorm(p, sd = 0.3))
yb <- rbinom(nobs, 1, plogis(eta))
yg <- eta + rnorm(nobs)
fits <- list()
for (r in seq_len(reps)) {
  tg <- system.time(rnc(Xb, yg, Lm, lambda = 1, penalty = 1, nodes = node))[["elapsed"]]
  tb <- system.time(fb <- rnc(Xb, yb, Lm, lambda = 1, penalty = 1, nodes = node,
                              family = "binomial"))[["elapsed"]]
  fits[[r]] <- data.frame(rep = r, gaussian = tg, binomial = tb, ratio = tb / tg,
                          binomial_iterations = fb$iter)
}
binom_rows <- do.call(rbind, fits)

# What two processes get on this machine: the same sequential
# cross-validation run twice at once on forked workers. Each takes longer
# than it does alone (memory and cache shared between the cores), which
# bounds what any two-worker plan can gain.
future::plan(future::multicore, workers = 2)
both <- unlist(future.apply::future_lapply(1:2, function(i) run_cv(TRUE)$seconds))
future::plan(future::sequential)

print(cv_rows)
print(binom_rows)
rows <- rbind(
  data.frame(case = "2-D CV sequential (warm starts)", seconds = median(cv_rows$sequential),
             ratio = 1),
  data.frame(case = "2-D CV multisession, 2 workers", seconds = median(cv_rows$multisession_2),
             ratio = median(cv_rows$ratio)),
  data.frame(case = "2-D CV sequential, cold starts", seconds = median(cv_rows$cold_seconds),
             ratio = median(cv_rows$cold_seconds / cv_rows$sequential)),
  data.frame(case = "node-id Gaussian fit, 1e6 obs", seconds = median(binom_rows$gaussian),
             ratio = 1),
  data.frame(case = "node-id binomial fit, 1e6 obs", seconds = median(binom_rows$binomial),
             ratio = median(binom_rows$ratio)))
bench_report("cv", rows, c(
  sprintf("2-D CV: %d nodes, average degree 10, p = %d, 5 folds, 10 network penalties x 30 coefficient penalties; medians of %d alternating runs; the multisession workers started before the timing.",
          n, p, reps),
  sprintf("Conjugate-gradient iterations over the folds: %s with warm starts, %s without (%.0f%% saved).",
          paste(cv_rows$warm_iterations, collapse = "/"), paste(cv_rows$cold_iterations, collapse = "/"),
          100 * median(cv_rows$iterations_saved)),
  sprintf("Binomial node-id fit: %d nodes, %d observations, lambda = 1, ridge 1; IRLS iterations %s.",
          m, nobs, paste(binom_rows$binomial_iterations, collapse = "/")),
  sprintf("Two sequential cross-validations at once on forked workers: %.2f s and %.2f s each, against %.2f s alone (so two workers can at best take %.2f of the sequential time).",
          both[1], both[2], median(cv_rows$sequential), max(both) / 2 / median(cv_rows$sequential))))

# Inference at scale: the stochastic effective degrees of freedom (30 probes
# in one sparse fit) and the GCV choice of lambda against one fit, on a
# random graph of 10^6 nodes and 5 x 10^6 edges with p = 10; and the
# coverage of the 95% intervals of the coefficients over simulated data.
# TARNWICK_BENCH_NODES sets the size of the timed graph (default 1e6) and
# TARNWICK_BENCH_COVERAGE the replicates of the coverage study (default
# 500), for a quick run on a small machine.
source("bench/common.R")

n <- as.integer(Sys.getenv("TARNWICK_BENCH_NODES", "1000000"))
replicates <- as.integer(Sys.getenv("TARNWICK_BENCH_COVERAGE", "500"))
reps <- as.integer(Sys.getenv("TARNWICK_BENCH_REPS", "2"))
p <- 10
L <- random_graph(n, 10, 1)
set.seed(2)
X <- matrix(rnorm(n * p), n, p)
alpha <- smooth_over(L, sd = 3)
y <- alpha + drop(X %*% rnorm(p)) + rnorm(n)

# Timed runs alternate within one process, since this machine is shared.
rows <- list()
for (r in seq_len(reps)) {
  t_fit <- system.time(fit <- rnc(X, y, L, lambda = 1, penalty = 1))[["elapsed"]]
  t_edf <- system.time(e <- edf(fit, method = "stochastic", probes = 30))[["elapsed"]]
  t_gcv <- system.time(fg <- rnc(X, y, L, lambda = "gcv", penalty = 1))[["elapsed"]]
  rows[[r]] <- data.frame(rep = r, fit = t_fit, edf = t_edf, gcv = t_gcv,
                          edf_total = e$total, edf_se = e$se,
                          gcv_lambda = fg$lambda, gcv_fits = nrow(fg$lambda_search$evaluations))
}
timing <- do.call(rbind, rows)
print(timing)

# Coverage: a network of 500 nodes whose intercepts are smooth over it, two
# observations per node, covariates partly explained by the intercepts; the
# fit at a moderate lambda, 95% intervals from confint().
coverage_run <- function(k, Lc, beta, lambda) {
  m <- nrow(Lc)
  set.seed(1000 + k)
  a <- smooth_over(Lc, sd = 2)
  node <- rep(seq_len(m), 2)
  Xc <- cbind(x1 = rnorm(2 * m), x2 = 0.5 * a[node] + rnorm(2 * m), x3 = rnorm(2 * m))
  yc <- a[node] + drop(Xc %*% beta) + rnorm(2 * m)
  ci <- confint(rnc(Xc, yc, Lc, lambda = lambda, nodes = node))
  ci[, 1] <= beta & beta <= ci[, 2]
}
Lc <- random_graph(500, 6, 3)
beta <- c(1, -0.5, 0.25)
t_cov <- system.time(hits <- vapply(seq_len(replicates), coverage_run, logical(3), Lc = Lc,
                                    beta = beta, lambda = 5))[["elapsed"]]
cover <- rowMeans(hits)
print(cover)

out <- rbind(
  data.frame(case = sprintf("one fit, n = %g, lambda = 1", n), seconds = median(timing$fit),
             ratio = 1),
  data.frame(case = "stochastic edf, 30 probes", seconds = median(timing$edf),
             ratio = median(timing$edf / timing$fit)),
  data.frame(case = "lambda = \"gcv\"", seconds = median(timing$gcv),
             ratio = median(timing$gcv / timing$fit)),
  data.frame(case = sprintf("coverage study, %d fits of 1000 observations", replicates),
             seconds = t_cov, ratio = NA))
bench_report("inference", out, c(
  sprintf("Timed: random graph of %g nodes, average degree 10, p = %d, ridge 1; medians of %d alternating runs.",
          n, p, reps),
  sprintf("Stochastic edf: %s with standard error %s (last run). GCV: lambda %s after %s fits.",
          format(timing$edf_total[reps], digits = 6), format(timing$edf_se[reps], digits = 3),
          format(timing$gcv_lambda[reps], digits = 4),
          paste(timing$gcv_fits, collapse = "/")),
  sprintf("Coverage of the 95%% intervals over %d replicates (500 nodes, 2 observations each, lambda = 5; x2 correlated with the intercepts): %s.",
          replicates, paste(sprintf("%s %.3f", names(cover), cover), collapse = ", "))))

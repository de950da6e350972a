# Inference at scale: the stochastic effective degrees of freedom (30 probes
# in one sparse fit) and the GCV choice of lambda against one fit, on a
# random graph of 10^6 nodes and 5 x 10^6 edges with p = 10; and the
# coverage of the 95% intervals of the coefficients over simulated
# networks, in two designs of the intercepts.
# TARNWICK_BENCH_NODES sets the size of the timed graph (default 1e6),
# TARNWICK_BENCH_REPS its alternating runs (default 2),
# TARNWICK_BENCH_COVERAGE the replicates of each coverage design (default
# 500) and TARNWICK_BENCH_COVERAGE_NODES the nodes of their network
# (default 2000), for a quick run on a small machine.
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
invisible(gc(reset = TRUE))
rows <- list()
for (r in seq_len(reps)) {
  t_fit <- system.time(fit <- rnc(X, y, L, lambda = 1, penalty = 1))[["elapsed"]]
  t_edf <- system.time(e <- edf(fit, method = "stochastic", probes = 30))[["elapsed"]]
  t_gcv <- system.time(fg <- rnc(X, y, L, lambda = "gcv", penalty = 1))[["elapsed"]]
  rows[[r]] <- data.frame(rep = r, fit = t_fit, edf = t_edf, gcv = t_gcv,
                          edf_total = e$total, edf_se = e$se,
                          gcv_lambda = fg$lambda, gcv_fits = nrow(fg$lambda_search$evaluations))
  print(rows[[r]])   # each run as it ends: the runs at 10^6 nodes take long
}
timing <- do.call(rbind, rows)
peak_mb <- peak_resident_mb()
cat(sprintf("peak resident memory %.0f MB\n", peak_mb))
print(timing)

# Coverage of the 95% intervals from confint() at a moderate lambda, on one
# network of `m` nodes with two observations each; x1 and x3 are independent
# normals, x2 = 0.5 f + noise for a field f over the nodes:
# (a) smooth: the intercepts are a fixed smooth field over the network
#     (smooth_over()) and f is that field, so x2 is confounded with
#     intercepts that the penalty's prior does not describe;
# (b) prior: the intercepts are drawn from the prior that the penalty
#     implies at the lambda used, N(0, sigma^2 / lambda L^+), plus a mean
#     per connected component (free under the penalty), and f is again the
#     intercepts, so the covariates are built as in (a);
# (c) prior, x2 apart: the intercepts as in (b), f an independent draw from
#     the same prior, so that x2 is as smooth over the network as in (b)
#     but independent of the intercepts. This is the case in which the
#     posterior intervals cover on average: the prior describes the
#     intercepts given the covariates.
# Each replicate gives, per coefficient, whether the interval holds the true
# value, the estimate's error and its standard error.
coverage_run <- function(k, design, Lc, comp, beta, lambda) {
  m <- nrow(Lc)
  set.seed(switch(design, smooth = 1000, prior = 100000, apart = 200000) + k)
  if (design == "smooth") {
    a <- f <- smooth_over(Lc, sd = 2)
  } else {
    a <- prior_draw(Lc, 1 / sqrt(lambda)) + stats::rnorm(max(comp), sd = 2)[comp]
    f <- if (design == "prior") a else prior_draw(Lc, 1 / sqrt(lambda))
  }
  node <- rep(seq_len(m), 2)
  Xc <- cbind(x1 = rnorm(2 * m), x2 = 0.5 * f[node] + rnorm(2 * m), x3 = rnorm(2 * m))
  yc <- a[node] + drop(Xc %*% beta) + rnorm(2 * m)
  fit <- rnc(Xc, yc, Lc, lambda = lambda, nodes = node)
  ci <- confint(fit)
  # the standard error as the half-width over the normal quantile (the t
  # quantile on about 2m - edf degrees of freedom is within 0.1% of it)
  ac <- a - stats::ave(a, comp)
  c(hit = ci[, 1] <= beta & beta <= ci[, 2], error = coef(fit) - beta,
    se = (ci[, 2] - ci[, 1]) / (2 * stats::qnorm(0.975)), alpha_sd = stats::sd(ac),
    r_x2 = stats::cor(Xc[, "x2"], ac[node]))
}
m <- as.integer(Sys.getenv("TARNWICK_BENCH_COVERAGE_NODES", "1500"))
lambda_c <- 5
Lc <- random_graph(m, 6, 3)
comp <- tarnwick:::graph_components(Lc)
beta <- c(1, -0.5, 0.25)
designs <- c(smooth = "(a) smooth intercepts, x2 from them",
             prior = "(b) intercepts from the prior, x2 from them",
             apart = "(c) intercepts from the prior, x2 apart")
coverage <- list()
t_cov <- c(smooth = 0, prior = 0, apart = 0)
for (k in seq_len(replicates)) {
  # the designs alternate, so that all see the same load on the machine
  for (dsg in names(designs)) {
    t_cov[[dsg]] <- t_cov[[dsg]] + system.time(
      coverage[[dsg]] <- cbind(coverage[[dsg]], coverage_run(k, dsg, Lc, comp, beta, lambda_c))
    )[["elapsed"]]
  }
}
cover <- do.call(rbind, lapply(names(designs), function(dsg) {
  r <- coverage[[dsg]]
  data.frame(design = designs[[dsg]], coefficient = c("x1", "x2", "x3"),
             coverage = rowMeans(r[paste0("hit.", c("x1", "x2", "x3")), , drop = FALSE]),
             bias = rowMeans(r[paste0("error.", c("x1", "x2", "x3")), , drop = FALSE]),
             sd_estimate = apply(r[paste0("error.", c("x1", "x2", "x3")), , drop = FALSE], 1, stats::sd),
             mean_se = rowMeans(r[paste0("se.", c("x1", "x2", "x3")), , drop = FALSE]),
             row.names = NULL)
}))
cover$mc_se <- sqrt(cover$coverage * (1 - cover$coverage) / replicates)
print(cover)
shape <- vapply(coverage, function(r) c(alpha_sd = mean(r["alpha_sd", ]), r_x2 = mean(r["r_x2", ])),
                numeric(2))
print(shape)
# the intercepts' share of the edf at this lambda (it depends on the network,
# the nodes' observations and lambda, hardly on the data)
edf_c <- edf(rnc(cbind(x = rnorm(2 * m)), rnorm(2 * m), Lc, lambda = lambda_c,
                 nodes = rep(seq_len(m), 2)))$intercepts

out <- rbind(
  data.frame(case = sprintf("one fit, n = %g, lambda = 1", n), seconds = median(timing$fit),
             ratio = 1),
  data.frame(case = "stochastic edf, 30 probes", seconds = median(timing$edf),
             ratio = median(timing$edf / timing$fit)),
  data.frame(case = "lambda = \"gcv\"", seconds = median(timing$gcv),
             ratio = median(timing$gcv / timing$fit)),
  data.frame(case = sprintf("coverage, %s: %d fits of %d observations with confint()",
                            names(designs), replicates, 2 * m),
             seconds = unname(t_cov), ratio = NA))
cover_fmt <- cover
cover_fmt[-(1:2)] <- lapply(cover_fmt[-(1:2)], sprintf, fmt = "%.3f")
bench_report("inference", out, c(
  sprintf("Timed: random graph of %g nodes, average degree 10, p = %d, ridge 1; medians of %d runs, the three alternating within one process. Peak resident memory of the process %.0f MB.",
          n, p, reps, peak_mb),
  "", md_table(timing), "",
  sprintf("Stochastic edf: %s with standard error %s (last run). GCV: lambda %s after %s fits.",
          format(timing$edf_total[reps], digits = 6), format(timing$edf_se[reps], digits = 3),
          format(timing$gcv_lambda[reps], digits = 4),
          paste(timing$gcv_fits, collapse = "/")),
  "",
  sprintf("Coverage of the 95%% intervals from confint() (edf exact) over %d replicates per design, the designs alternating: random graph of %d nodes (average degree 6, %d connected components), 2 observations each, lambda = %g (intercepts' edf %.0f of %d), beta = (%s), noise sd 1; x1, x3 independent normals, x2 = 0.5 f + normal noise with f the intercepts in (a) and (b), an independent draw from their prior in (c). mc_se is the Monte Carlo standard error of the coverage, sqrt(c (1 - c) / %d); mean_se the mean standard error from the intervals, sd_estimate the spread of the estimates over the replicates.",
          replicates, m, max(comp), lambda_c, edf_c, m, paste(beta, collapse = ", "), replicates),
  "", md_table(cover_fmt), "",
  sprintf("Intercepts (centred per component), by design: mean sd %s; mean correlation with x2 at the observations %s.",
          paste(sprintf("%s %.3f", names(designs), shape["alpha_sd", ]), collapse = ", "),
          paste(sprintf("%s %.3f", names(designs), shape["r_x2", ]), collapse = ", "))))

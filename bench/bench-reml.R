# The REML choice of lambda and the node effects' standard errors against
# one fit, at scale, and the coverage of the node effects' 95% intervals.
#
# Timing: every measurement is a fresh Rscript (--child); within a round the
# measurements of one graph alternate which goes first. Graphs: an
# Erdos-Renyi graph of 10^6 nodes and average degree 10 (the solve engine
# takes conjugate gradients: stochastic log-determinants and standard
# errors) and a 10^6-node square lattice (it takes a sparse Cholesky
# factor), p = 10, one observation per node; and at 10^5 nodes one GCV and
# one REML evaluation against one fit.
# Coverage: data drawn from the model's prior on a fixed network of 1000
# nodes (2 observations each), 300 replicates; the average over the network
# of the coverage of the 95% intervals of node_effects(), at the true lambda
# and at the REML choice, with and without unconditional = TRUE.
# Where TARNWICK_BENCH_BASE names the library of another build, the fit, the
# REML search and the two evaluations also run with it, alternating.
#
#   Rscript bench/bench-reml.R   # TARNWICK_BENCH_ROUNDS (default 2),
#                                # TARNWICK_BENCH_NODES (default 1e6),
#                                # TARNWICK_BENCH_COVERAGE (default 300),
#                                # TARNWICK_BENCH_BASE (default none),
#                                # TARNWICK_BENCH_PARTS ("timing,coverage")

args <- commandArgs(TRUE)
if (length(args) && args[1] == "--child") {
  suppressPackageStartupMessages(library(tarnwick, lib.loc = args[2]))
  source("bench/common.R")
  graph <- args[3]; what <- args[4]; n <- as.numeric(args[5])
  L <- if (graph == "random") random_graph(n, 10, 1) else family_laplacian("lattice", n)
  n <- nrow(L)
  set.seed(2)
  X <- matrix(rnorm(n * 10), n)
  y <- smooth_over(L, sd = 3) + drop(X %*% rnorm(10)) + rnorm(n)
  t <- system.time(out <- switch(what,
    fit = { rnc(X, y, L, lambda = 1, penalty = 1); "" },
    reml = { f <- rnc(X, y, L, lambda = "reml", penalty = 1)
             sprintf("lambda %.4g, %d fits", f$lambda, nrow(f$lambda_search$evaluations)) },
    sd = , sd20 = { f <- rnc(X, y, L, lambda = 1, penalty = 1)
           ne <- if (what == "sd") node_effects(f) else node_effects(f, samples = 20)
           sprintf("method %s, median sd %.4g, median rel. error %.3g",
                   attr(ne, "method"), median(ne$std.error),
                   median(ne$mc.error / ne$std.error, na.rm = TRUE)) },
    gcv_eval = { f <- rnc(X, y, L, lambda = 1, penalty = 1); e <- edf(f)
                 sprintf("edf %.5g", e$total) },
    reml_eval = { f <- rnc(X, y, L, lambda = 1, penalty = 1); s <- reml_score(f)
                  sprintf("REML %.6g (se %.2g, %s)", s$value, s$se, s$logdet) }))[["elapsed"]]
  cat(sprintf("RESULT\t%s\t%s\t%.3f\t%s\n", graph, what, t, out))
  quit(save = "no")
}

source("bench/common.R")
cat_load <- function() strsplit(readLines("/proc/loadavg"), " ")[[1]][1]
lib <- normalizePath(".lib")
rounds <- as.integer(Sys.getenv("TARNWICK_BENCH_ROUNDS", "2"))
big <- Sys.getenv("TARNWICK_BENCH_NODES", "1e6")
base <- Sys.getenv("TARNWICK_BENCH_BASE", "")
parts <- env_list("TARNWICK_BENCH_PARTS", c("timing", "coverage"))
child <- function(graph, what, n, lib) {
  out <- system2("Rscript", c("bench/bench-reml.R", "--child", lib, graph, what, n),
                 stdout = TRUE, stderr = FALSE)
  r <- strsplit(grep("^RESULT", out, value = TRUE), "\t")[[1]]
  data.frame(build = if (lib == base) "base" else "this", graph = r[2], n = as.numeric(n),
             what = r[3], seconds = as.numeric(r[4]), note = r[5])
}
compared <- c("fit", "reml", "gcv_eval", "reml_eval")
plan <- list(list("random", c("fit", "reml", "sd", "sd20"), big),
             list("lattice", c("fit", "reml", "sd", "sd20"), big),
             list("random", c("fit", "gcv_eval", "reml_eval"), "1e5"),
             list("lattice", c("fit", "gcv_eval", "reml_eval"), "1e5"))
rows <- list()
if ("timing" %in% parts) for (r in seq_len(rounds)) for (p in plan) {
  runs <- unlist(lapply(p[[2]], function(w)
    c(list(c(w, lib)), if (nzchar(base) && w %in% compared) list(c(w, base)))), recursive = FALSE)
  if (!(r %% 2)) runs <- rev(runs)
  for (w in runs) {
    rows[[length(rows) + 1]] <- cbind(round = r, child(p[[1]], w[1], p[[3]], w[2]),
                                      load = cat_load())
    print(rows[[length(rows)]])
  }
}
timing <- do.call(rbind, rows)
med <- if (length(rows)) aggregate(seconds ~ build + graph + n + what, timing, median)
if (length(rows)) {
  key <- paste(med$build, med$graph, med$n)
  fits <- med$what == "fit"
  med$ratio_to_fit <- med$seconds / med$seconds[fits][match(key, key[fits])]
  med <- med[order(med$what, med$graph, med$n, med$build), ]
  print(med)
}

# Coverage. Replicates run in parallel over TARNWICK_BENCH_WORKERS
# processes (default 1), each single-threaded.
replicates <- as.integer(Sys.getenv("TARNWICK_BENCH_COVERAGE", "300"))
workers <- as.integer(Sys.getenv("TARNWICK_BENCH_WORKERS", "1"))
if (!"coverage" %in% parts) replicates <- 0L
L <- family_laplacian("random", 1000, seed = 3)
m <- nrow(L); node <- rep(seq_len(m), 2)
lambda <- 2; sigma <- 1
ways <- c("true lambda", "REML lambda", "REML lambda, unconditional = TRUE",
          "REML lambda, unconditional = \"integrated\"",
          "REML lambda, integrated, mean +- normal quantile x sd",
          "REML lambda, integrated, weights of the posterior")
replicate_coverage <- function(r) {
  set.seed(1000 + r)
  alpha <- prior_draw(L, sigma / sqrt(lambda)) + 0.5
  x <- rnorm(length(node))
  y <- alpha[node] + 0.3 * x + rnorm(length(node), sd = sigma)
  covered <- function(lo, hi) mean(lo <= alpha & alpha <= hi)
  ft <- rnc(cbind(x), y, L, nodes = node, lambda = lambda)
  f <- suppressWarnings(rnc(cbind(x), y, L, nodes = node, lambda = "reml"))
  out <- numeric(length(ways))
  ne <- list(node_effects(ft), node_effects(f), suppressWarnings(node_effects(f, unconditional = TRUE)),
             suppressWarnings(node_effects(f, unconditional = "integrated")))
  for (k in 1:4) out[k] <- covered(ne[[k]]$conf.low, ne[[k]]$conf.high)
  z <- qnorm(0.975) * ne[[4]]$std.error
  out[5] <- covered(ne[[4]]$estimate - z, ne[[4]]$estimate + z)
  # the mixture weighted by the posterior of log(lambda) itself (prior flat
  # on the intercepts' prior standard deviation) rather than its Laplace
  # approximation
  mix <- suppressWarnings(tarnwick:::lambda_mixture(f, weighting = "posterior"))
  A <- sapply(mix$fits, function(g) g$intercepts)
  S <- sapply(mix$fits, function(g) tarnwick:::intercept_posterior(g)$sd)
  q <- tarnwick:::mixture_interval(A, S, mix$weights, 0.95, df.residual(f))
  out[6] <- covered(q[, 1], q[, 2])
  c(out, f$lambda, length(mix$fits))
}
if (replicates) {
  t_cov <- system.time(res <- parallel::mclapply(seq_len(replicates), function(r)
    tryCatch(replicate_coverage(r), error = function(e) {
      message(sprintf("replicate %d: %s", r, conditionMessage(e)))
      rep(NA_real_, length(ways) + 2)
    }), mc.cores = workers))[["elapsed"]]
  res <- do.call(rbind, res)
  failed <- sum(is.na(res[, 1]))
  res <- res[!is.na(res[, 1]), , drop = FALSE]
  replicates <- nrow(res)
  cover <- res[, seq_along(ways), drop = FALSE]
  chosen <- res[, length(ways) + 1]
  cov_table <- data.frame(lambda = ways, mean_coverage = colMeans(cover),
                          se = apply(cover, 2, sd) / sqrt(replicates),
                          below_93 = colMeans(cover < 0.93))
  print(cov_table)
  cat(sprintf("%d replicates (%d failed) in %.0f s on %d workers; fits per integrated call: %g\n",
              replicates, failed, t_cov, workers, median(res[, length(ways) + 2])))
}

lines <- c("# REML and node-effect uncertainty at scale", "",
           sprintf("%s; %s; %s. Each time is a fresh Rscript, median of %d rounds that alternate the order%s; `load` is the one-minute load average as each run started.",
                   format(Sys.Date()), cores_in_use(), blas_in_use(), rounds,
                   if (nzchar(base)) "; build `base` is the library at TARNWICK_BENCH_BASE, `this` the one at .lib" else ""), "",
           if (length(rows)) c("## Times against one fit (lambda = 1, penalty = 1, p = 10)", "",
                               md_table(med), "", "## All runs", "", md_table(timing), ""),
           if (replicates) c(sprintf("## Coverage of the 95%% node-effect intervals (%d-node random graph, 2 observations per node, %d replicates from the prior at lambda = %g; REML choices: median %.3g, quartiles %.3g to %.3g)",
                   m, replicates, lambda, median(chosen), quantile(chosen, 0.25), quantile(chosen, 0.75)),
           "", md_table(cov_table)))
out <- Sys.getenv("TARNWICK_BENCH_OUT", "bench/results/reml.md")
writeLines(lines, out)

# The Cox and Poisson fits beside the binomial fit of the same size, with
# this build: a Cox fit of 10^6 observations on 10^5 nodes (Efron ties,
# about 70% events) against the binomial fit of the same design, and a
# Poisson fit of 10^6 nodes (one count each, mean about 2) against the
# binomial fit on the same network. Erdos-Renyi G(m, 5m) graphs (average
# degree 10), p = 10. Every fit is a fresh Rscript; the two families of a
# pair alternate which goes first, round by round.
#
#   Rscript bench/bench-cox.R        # TARNWICK_BENCH_ROUNDS (default 3)

args <- commandArgs(TRUE)
if (length(args) && args[1] == "--child") {
  suppressPackageStartupMessages({
    library(tarnwick, lib.loc = args[2])
    library(survival)
  })
  family <- args[3]
  set.seed(1)
  cox_design <- family %in% c("cox", "binomial-cox")
  m <- if (cox_design) 1e5 else 1e6
  n <- 1e6
  L <- igraph::laplacian_matrix(igraph::sample_gnm(m, 5 * m))
  node <- if (cox_design) sample.int(m, n, replace = TRUE) else seq_len(n)
  X <- matrix(rnorm(n * 10), n)
  eta <- rnorm(m, sd = 0.3)[node] + drop(X %*% rep(0.05, 10))
  y <- switch(family,
              cox = Surv(rexp(n, exp(eta)), rbinom(n, 1, 0.7)),
              poisson = rpois(n, exp(0.7 + eta)),
              rbinom(n, 1, stats::plogis(eta)))
  fam <- if (family %in% c("binomial", "binomial-cox")) "binomial" else family
  t <- system.time(fit <- suppressWarnings(
    rnc(X, y, L, lambda = 1, penalty = 0.1, type = "laplacian", nodes = node, family = fam)))
  saveRDS(list(seconds = t[["elapsed"]], iter = fit$iter), args[4])
  quit(save = "no")
}

lib <- normalizePath(Sys.getenv("TARNWICK_LIB", ".lib"))
rounds <- as.integer(Sys.getenv("TARNWICK_BENCH_ROUNDS", "3"))
run <- function(family) {
  f <- tempfile(fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c("bench/bench-cox.R", "--child", lib, family, f))
  if (status != 0) stop("child failed: ", family)
  readRDS(f)
}
pairs <- list(cox = c("cox", "binomial-cox"), poisson = c("poisson", "binomial"))
cat(sprintf("%d cores (nproc), load %s\n", parallel::detectCores(),
            strsplit(readLines("/proc/loadavg"), " ")[[1]][1]))
for (p in names(pairs)) {
  fams <- pairs[[p]]
  got <- lapply(seq_len(rounds), function(r) {
    order <- if (r %% 2 == 1) fams else rev(fams)
    stats::setNames(lapply(order, run), order)[fams]
  })
  a <- vapply(got, function(g) g[[1]]$seconds, 0)
  b <- vapply(got, function(g) g[[2]]$seconds, 0)
  cat(sprintf("%-8s %6.2f s (iter %s)  binomial %6.2f s (iter %s)  ratio %.2f (rounds %.2f-%.2f)\n",
              p, median(a), paste(unique(vapply(got, function(g) g[[1]]$iter, 0)), collapse = "/"),
              median(b), paste(unique(vapply(got, function(g) g[[2]]$iter, 0)), collapse = "/"),
              median(a) / median(b), min(a / b), max(a / b)))
}

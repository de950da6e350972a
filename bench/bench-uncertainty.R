# The posterior spread of the intercepts at scale: node_effects() against one
# fit on random graphs (average degree 10, p = 10) of 10^5 and 10^6 nodes,
# where the factors fill in and the stochastic estimate (50 draws in
# batched multi-column solves) is the automatic choice; and selected
# inversion against the dense inverse on a 60 x 60 lattice, whose factor
# stays sparse. TARNWICK_BENCH_SIZES sets the random graphs' sizes
# (default 1e5,1e6).
source("bench/common.R")

sizes <- as.numeric(env_list("TARNWICK_BENCH_SIZES", c("1e5", "1e6")))
p <- 10
rows <- list()
for (n in sizes) {
  L <- random_graph(n, 10, 1)
  set.seed(2)
  X <- matrix(rnorm(n * p), n, p)
  y <- drop(X %*% rnorm(p)) + rnorm(n)
  invisible(gc(reset = TRUE))
  t_fit <- system.time(fit <- rnc(X, y, L, lambda = 1, penalty = 1))[["elapsed"]]
  t_ne <- system.time(ne <- node_effects(fit))[["elapsed"]]
  rows[[length(rows) + 1]] <- data.frame(
    nodes = n, fit = t_fit, node_effects = t_ne, ratio = t_ne / t_fit,
    method = attr(ne, "method"), median_rel_mc = median(ne$mc.error / ne$std.error),
    peak_mb = sum(gc()[, 6]))
  print(rows[[length(rows)]])
}

# selected inversion, the automatic choice on a lattice of 10^5 nodes
g <- igraph::make_lattice(c(316, 316))
Ll <- graph_laplacian(g)
set.seed(3)
nl <- nrow(Ll)
xl <- matrix(rnorm(nl * p), nl, p)
t_fit <- system.time(fl <- rnc(xl, drop(xl %*% rnorm(p)) + rnorm(nl), Ll, lambda = 2))[["elapsed"]]
t_ne <- system.time(nel <- node_effects(fl))[["elapsed"]]
cat(sprintf("lattice of %d nodes: fit %.2f s, node_effects %.2f s (%s)\n", nl, t_fit, t_ne,
            attr(nel, "method")))

# selected inversion on a small lattice, against the dense inverse
g <- igraph::make_lattice(c(60, 60))
Ll <- graph_laplacian(g)
set.seed(3)
nl <- nrow(Ll)
xl <- matrix(rnorm(nl * 2), nl, 2)
fl <- rnc(xl, drop(xl %*% c(1, -1)) + rnorm(nl), Ll, lambda = 2)
t_sel <- system.time(sel <- node_effects(fl, method = "selected"))[["elapsed"]]
t_ex <- system.time(ex <- node_effects(fl, method = "exact"))[["elapsed"]]
cat(sprintf("lattice of %d nodes: selected %.2f s, exact %.2f s, largest difference %.2g\n",
            nl, t_sel, t_ex, max(abs(sel$std.error - ex$std.error))))
print(do.call(rbind, rows))
cat(blas_in_use(), "\n")

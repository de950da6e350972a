# Makes the simulated data sets netsim and netsim_edges (data/*.rda).
# Run from the package root: Rscript data-raw/netsim.R
set.seed(20240611)

# A network of 150 nodes in three communities of 50: edges are likely within
# a community (probability 0.12) and rare between communities (0.004).
m <- 150
community <- factor(rep(c("A", "B", "C"), each = m / 3))
node <- sprintf("n%03d", seq_len(m))
pairs <- t(combn(m, 2))
same <- community[pairs[, 1]] == community[pairs[, 2]]
linked <- runif(nrow(pairs)) < ifelse(same, 0.12, 0.004)
ends <- pairs[linked, , drop = FALSE]
# A node left without edges gets one to a random node of its community.
for (v in setdiff(seq_len(m), ends)) {
  u <- sample(setdiff(which(community == community[v]), v), 1)
  ends <- rbind(ends, sort(c(u, v)))
}
ends <- ends[order(ends[, 1], ends[, 2]), , drop = FALSE]
netsim_edges <- data.frame(from = node[ends[, 1]], to = node[ends[, 2]],
                           stringsAsFactors = FALSE)

# Node intercepts: a community effect plus a little node-level noise.
alpha <- c(A = -2, B = 0, C = 2)[as.character(community)] + rnorm(m, sd = 0.3)

# One observation per node: two numeric covariates and a three-level factor.
x1 <- rnorm(m)
x2 <- rnorm(m)
x3 <- factor(sample(c("low", "mid", "high"), m, replace = TRUE),
             levels = c("low", "mid", "high"))
signal <- 1.5 * x1 - 1 * x2 + c(low = 0, mid = 0.5, high = 1)[as.character(x3)]
y <- unname(alpha + signal + rnorm(m, sd = 0.5))
yb <- rbinom(m, 1, plogis(unname(alpha + signal) / 2))

netsim <- data.frame(node = node, community = community, x1 = x1, x2 = x2,
                     x3 = x3, y = y, yb = yb, stringsAsFactors = FALSE)

save(netsim, file = "data/netsim.rda", compress = "xz")
save(netsim_edges, file = "data/netsim_edges.rda", compress = "xz")

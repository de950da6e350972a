# The network penalty chosen by GCV against the cross-validated choice, on
# the package's simulated data and on the karate club (a response simulated
# over it): the GCV lambda should land among the lambdas whose 10-fold
# cross-validated error is within one standard error of the smallest.
# Coefficient penalty fixed at 1 for both; 40 lambdas over the data's grid.
source("bench/common.R")

one_se_range <- function(cv) {
  err <- drop(cv$cvm)
  se <- drop(cv$cvsd)
  i <- which.min(err)
  inside <- cv$lambda[err <= err[i] + se[i]]
  c(min = cv$lambda[i], lo = min(inside), hi = max(inside))
}

# data has its node ids in the column `node`.
compare <- function(name, formula, data, network) {
  set.seed(11)
  fg <- rnc(formula, data = data, network = network, nodes = node, lambda = "gcv", penalty = 1)
  grid <- exp(seq(log(min(fg$lambda_search$evaluations$lambda)),
                  log(max(fg$lambda_search$evaluations$lambda)), length.out = 40))
  foldid <- sample(rep_len(1:10, nrow(data)))
  cv <- cv_rnc(formula, data = data, network = network, nodes = node, lambda = grid,
               penalties = 1, foldid = foldid)
  r <- one_se_range(cv)
  data.frame(case = name, gcv_lambda = fg$lambda, cv_min = r[["min"]],
             one_se_lo = r[["lo"]], one_se_hi = r[["hi"]],
             inside = fg$lambda >= r[["lo"]] && fg$lambda <= r[["hi"]])
}

data(netsim, package = "tarnwick")
data(netsim_edges, package = "tarnwick")
rows <- list(compare("netsim", y ~ x1 + x2, netsim, netsim_edges))

g <- igraph::make_graph("Zachary")
A <- igraph::as_adjacency_matrix(g, sparse = TRUE)
L <- graph_laplacian(A)
set.seed(7)
n <- 34
alpha <- smooth_over(L, sd = 1)
kc <- data.frame(node = rep(1:n, 3), x = rnorm(3 * n))
kc$y <- alpha[kc$node] + 0.5 * kc$x + rnorm(3 * n, sd = 0.5)
rows[[2]] <- compare("karate (3 observations per member)", y ~ x, kc, A)

bench_report("gcv-cv", do.call(rbind, rows), notes = c(
  "GCV: rnc(..., lambda = \"gcv\", penalty = 1). CV: cv_rnc over 40 lambdas spanning the same range,",
  "penalty 1, 10 folds; one_se_lo / one_se_hi bound the lambdas whose error is within one",
  "standard error of the smallest (cv_min)."))

# Psi features of real ranger trees against a plain-R walk of each sample
# from the root, with the leaves that ranger itself reports.

# Paths of all leaves of a tree from the node table, named by leaf id.
leaf_paths_of <- function(tr) {
  setNames(get_tree_paths_cpp(tr$leaf_ids, tr$left, tr$right, tr$split_node_ids),
           tr$leaf_ids)
}

test_that("numeric splits of a regression forest match the walk", {
  skip_if_not_installed("ranger")
  set.seed(11)
  n <- 400
  df <- data.frame(a = rnorm(n), b = runif(n), c = round(rnorm(n), 1))
  y <- df$a + 2 * (df$b > 0.45) - df$c^2 + rnorm(n, sd = 0.3)
  rf <- ranger::ranger(x = df, y = y, num.trees = 3, min.node.size = 5, seed = 11)
  X <- as.matrix(df)
  new <- as.matrix(data.frame(a = rnorm(100), b = runif(100), c = round(rnorm(100), 1)))
  for (data in list(train = X, new = new)) {
    leaves <- predict(rf, as.data.frame(data), type = "terminalNodes")$predictions
    for (k in 1:3) {
      tr <- ranger_tree(rf, k, X)
      oracle <- walk_psi(tr, data)
      expect_identical(oracle$leaf, leaves[, k])
      paths <- leaf_paths_of(tr)
      psi <- extract_psi_cpp(data, leaves[, k], paths, tr$split_node_ids,
                             tr$split_vars, tr$num)
      expect_identical(psi, oracle$psi, info = k)
      # The same splits as text printed to full precision.
      psi_txt <- extract_psi_chr_cpp(data, leaves[, k], paths, tr$split_node_ids,
                                     tr$split_vars, sprintf("%.17g", tr$num), integer())
      expect_identical(psi_txt, psi, info = k)
    }
  }
})

test_that("partitions of unordered factors match the walk", {
  skip_if_not_installed("ranger")
  set.seed(12)
  n <- 500
  df <- data.frame(f = factor(sample(letters[1:6], n, TRUE)),
                   x = runif(n),
                   g = factor(sample(c("p", "q", "r", "s"), n, TRUE)))
  eff <- c(a = 2, b = -1, c = 0, d = 3, e = -2, f = 1)
  y <- eff[as.character(df$f)] + 3 * df$x * (df$g %in% c("q", "s")) + rnorm(n, sd = 0.3)
  rf <- ranger::ranger(x = df, y = unname(y), num.trees = 3, min.node.size = 5,
                       respect.unordered.factors = "partition", seed = 12)
  X <- sapply(df, as.numeric)  # factor columns as their level codes 1, 2, ...
  categorical <- which(vapply(df, is.factor, TRUE)) - 1L
  leaves <- predict(rf, df, type = "terminalNodes")$predictions
  seen <- 0
  for (k in 1:3) {
    tr <- ranger_tree(rf, k, X)
    seen <- seen + sum(tr$split_vars %in% categorical & grepl(",", tr$text))
    oracle <- walk_psi(tr, X, categorical)
    expect_identical(oracle$leaf, leaves[, k])
    psi <- extract_psi_chr_cpp(X, leaves[, k], leaf_paths_of(tr), tr$split_node_ids,
                               tr$split_vars, tr$text, categorical)
    expect_identical(psi, oracle$psi, info = k)
  }
  expect_gt(seen, 0)  # some partitions hold several levels
})

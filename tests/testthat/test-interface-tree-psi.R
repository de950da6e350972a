# tree_psi(): the sign of every feature is the side that ranger sends the
# observation to, for numeric and factor splits in every factor mode.

# Psi matrix of tree t read off the tree itself: walking up from each
# observation's leaf, each parent gets +1 for a right child, -1 for a left.
psi_from_routing <- function(rf, data, t) {
  fo <- rf$forest
  left <- fo$child.nodeIDs[[t]][[1]]
  right <- fo$child.nodeIDs[[t]][[2]]
  split <- which(left != 0)
  parent <- side <- integer(length(left))
  parent[left[split] + 1] <- split - 1
  side[left[split] + 1] <- -1L
  parent[right[split] + 1] <- split - 1
  side[right[split] + 1] <- 1L
  leaf <- predict(rf, data, type = "terminalNodes")$predictions[, t]
  E <- matrix(0, nrow(data), length(split), dimnames = list(NULL, paste0("node", split - 1)))
  for (i in seq_len(nrow(data))) {
    v <- leaf[i]
    while (v != 0) {
      E[i, match(parent[v + 1], split - 1)] <- side[v + 1]
      v <- parent[v + 1]
    }
  }
  E
}

psi_data <- function(n, seed) {
  set.seed(seed)
  d <- data.frame(x1 = rnorm(n), x2 = runif(n),
                  f = factor(sample(letters[1:6], n, TRUE)),
                  g = sample(c("u", "v", "w"), n, TRUE), stringsAsFactors = FALSE)
  d$y <- d$x1 + (d$f %in% c("b", "e")) * 2 + (d$g == "v") + rnorm(n, sd = 0.2)
  d
}

test_that("psi features follow ranger's routing for numeric and factor splits", {
  skip_if_not_installed("ranger")
  d <- psi_data(300, seed = 41)
  for (mode in c("partition", "order", "ignore")) {
    rf <- ranger::ranger(y ~ x1 + x2 + f + g, data = d, num.trees = 4, max.depth = 5,
                         respect.unordered.factors = mode, seed = 41)
    psi <- tree_psi(rf, d, trees = 1:4)
    expect_identical(names(psi), paste0("tree", 1:4))
    for (t in 1:4) {
      expect_identical(psi[[t]], psi_from_routing(rf, d, t), info = paste(mode, t))
    }
  }
  rf <- ranger::ranger(y ~ x1 + x2 + f + g, data = d, num.trees = 3, max.depth = 5,
                       respect.unordered.factors = "partition", seed = 42)
  split_vars <- unlist(lapply(1:3, function(t) {
    rf$forest$split.varIDs[[t]][rf$forest$child.nodeIDs[[t]][[1]] != 0]
  }))
  expect_true(any(!rf$forest$is.ordered[split_vars + 1]))
  expect_true(any(rf$forest$is.ordered[split_vars + 1]))
  both <- tree_psi(rf, d, trees = c(3, 1), combine = TRUE)
  expect_identical(unname(both), unname(cbind(tree_psi(rf, d, 3)$tree3, tree_psi(rf, d, 1)$tree1)))
  expect_true(all(grepl("^tree[31]_node[0-9]+$", colnames(both))))
})

test_that("a tree without splits gives a matrix without columns", {
  skip_if_not_installed("ranger")
  d <- psi_data(20, seed = 43)
  rf <- ranger::ranger(y ~ x1, data = d, num.trees = 1, min.node.size = 100, seed = 43)
  psi <- tree_psi(rf, d)$tree1
  expect_identical(dim(psi), c(20L, 0L))
})

test_that("tree_psi input errors", {
  skip_if_not_installed("ranger")
  d <- psi_data(40, seed = 44)
  rf <- ranger::ranger(y ~ x1 + f, data = d, num.trees = 2, seed = 44)
  nf <- ranger::ranger(y ~ x1 + f, data = d, num.trees = 2, seed = 44, write.forest = FALSE)
  cases <- list(
    "not a forest" = list(call = function() tree_psi(lm(y ~ x1, d), d),
                          msg = "`forest` must be a ranger forest"),
    "no trees kept" = list(call = function() tree_psi(nf, d), msg = "write.forest = TRUE"),
    "tree number" = list(call = function() tree_psi(rf, d, trees = 3),
                         msg = "`trees` must be tree numbers from 1 to 2"),
    "missing covariate" = list(call = function() tree_psi(rf, d[, c("x1", "y")]),
                               msg = "`data` lacks the forest's covariate f")
  )
  expect_input_errors(cases)
})

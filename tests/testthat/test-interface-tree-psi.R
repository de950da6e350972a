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
    "tree number NA" = list(call = function() tree_psi(rf, d, trees = c(1, NA)),
                            msg = "`trees` must be tree numbers from 1 to 2"),
    "missing covariate" = list(call = function() tree_psi(rf, d[, c("x1", "y")]),
                               msg = "`data` lacks the forest's covariate f")
  )
  expect_input_errors(cases)
})

# A forest grown on netsim with one internal of tree 2 corrupted. ranger's
# own predict() crashes on an out-of-range split variable or child id and
# loops forever on a cycle of child ids, so these run in a child process.
test_that("corrupted forest internals end in input errors naming the tree, field, index and value", {
  skip_if_not_installed("ranger")
  skip_if_not_installed("callr")
  res <- run_child(function() {
    data(netsim, package = "tarnwick")
    rf <- ranger::ranger(y ~ x1 + x2 + x3, data = netsim, num.trees = 3, max.depth = 4,
                         respect.unordered.factors = "partition", seed = 1)
    fo <- rf$forest
    # In tree tr: the root's children a (a split node) and r; a's children
    # b (a split node) and c; a leaf l; s, the first split on a number, and
    # f, the first on the factor x3.
    tr <- 2
    left <- fo$child.nodeIDs[[tr]][[1]]
    right <- fo$child.nodeIDs[[tr]][[2]]
    is_split <- left != 0
    n <- length(left)
    a <- left[1]; r <- right[1]
    kids <- c(left[a + 1], right[a + 1])
    b <- kids[is_split[kids + 1]][1]; c <- setdiff(kids, b)
    stopifnot(is_split[a + 1], !is.na(b))
    l <- which(!is_split)[1] - 1
    on_factor <- !fo$is.ordered[fo$split.varIDs[[tr]] + 1]
    s <- which(is_split & !on_factor)[1] - 1
    f <- which(is_split & on_factor)[1] - 1
    stopifnot(!is.na(s), !is.na(f))
    set <- function(field, node, value, side = NA) function(fo) {
      if (is.na(side)) fo[[field]][[tr]][node + 1] <- value
      else fo[[field]][[tr]][[side]][node + 1] <- value
      fo
    }
    msg <- function(fmt, ...) paste0(sprintf("tree %d of `forest` is malformed: ", tr), sprintf(fmt, ...))
    ids <- function(side) sprintf("`forest$forest$child.nodeIDs[[%d]][[%d]]`", tr, side)
    vars <- sprintf("`forest$forest$split.varIDs[[%d]]`", tr)
    values <- sprintf("`forest$forest$split.values[[%d]]`", tr)
    levels_set <- "is no set of levels: a whole number from 0 to 2^53 - 1 whose bit j stands for level j + 1"
    cases <- list(
      "split variable past the covariates" = list(
        set("split.varIDs", 0, 3),
        msg("%s[1] = 3 (split node 0) is no covariate number from 0 to 2", vars)),
      "split variable 2^31" = list(set("split.varIDs", a, 2^31),
                                   msg("%s[%d] = 2147483648 (split node %d) is no covariate", vars, a + 1, a)),
      "split variable NA" = list(set("split.varIDs", a, NA), msg("%s[%d] = NA (split node %d)", vars, a + 1, a)),
      "split variable -1" = list(set("split.varIDs", a, -1), msg("%s[%d] = -1 (split node %d)", vars, a + 1, a)),
      "cycle of child ids" = list(
        set("child.nodeIDs", b, a, side = 1),
        msg("%s[%d] = %d makes node %d a child of node %d, which descends from it: the child ids form a cycle",
            ids(1), b + 1, a, a, b)),
      "node its own child" = list(
        set("child.nodeIDs", a, a, side = 2),
        msg("%s[%d] = %d makes node %d a child of itself: the child ids form a cycle", ids(2), a + 1, a, a)),
      "duplicated child" = list(
        set("child.nodeIDs", a, left[a + 1], side = 2),
        msg("%s[%d] = %d makes node %d both children of node %d", ids(2), a + 1, left[a + 1],
            left[a + 1], a)),
      "child of two nodes" = list(
        set("child.nodeIDs", r, b, side = 1),
        msg("%s[%d] = %d makes node %d a child of node %d, but it is already a child of node %d",
            ids(1), r + 1, b, b, r, a)),
      "child id past the nodes" = list(
        set("child.nodeIDs", a, n, side = 1),
        msg("%s[%d] = %d (left child of node %d) is no node id from 0 (none) to %d", ids(1), a + 1, n, a, n - 1)),
      "child id 1e300" = list(set("child.nodeIDs", a, 1e300, side = 2),
                              msg("%s[%d] = 1e+300 (right child of node %d)", ids(2), a + 1, a)),
      "child id -1" = list(set("child.nodeIDs", a, -1, side = 2), msg("%s[%d] = -1 (right child", ids(2), a + 1)),
      "child id 2.5" = list(set("child.nodeIDs", a, 2.5, side = 1), msg("%s[%d] = 2.5 (left child", ids(1), a + 1)),
      "child id NaN" = list(set("child.nodeIDs", a, NaN, side = 1), msg("%s[%d] = NaN (left child", ids(1), a + 1)),
      "leaf with one child" = list(
        set("child.nodeIDs", l, c, side = 1),
        msg("%s[%d] = 0 while the other child of node %d is %d: a split node has two children, a leaf none",
            ids(2), l + 1, l, c)),
      "node off the tree" = list(
        function(fo) {
          for (side in 1:2) fo$child.nodeIDs[[tr]][[side]] <- c(fo$child.nodeIDs[[tr]][[side]], 0)
          fo$split.varIDs[[tr]] <- c(fo$split.varIDs[[tr]], 0)
          fo$split.values[[tr]] <- c(fo$split.values[[tr]], 0)
          fo
        },
        msg("node %d is not reached from the root 0 by `forest$forest$child.nodeIDs[[%d]]`", n, tr)),
      "NaN threshold" = list(set("split.values", s, NaN),
                             msg("%s[%d] = NaN (split node %d) is no split value", values, s + 1, s)),
      "NA threshold" = list(set("split.values", s, NA_real_),
                            msg("%s[%d] = NA (split node %d) is no split value", values, s + 1, s)),
      "factor levels 2.5" = list(set("split.values", f, 2.5),
                                 msg("%s[%d] = 2.5 (split node %d, on factor x3) %s", values, f + 1, f, levels_set)),
      "factor levels -1" = list(set("split.values", f, -1),
                                msg("%s[%d] = -1 (split node %d, on factor x3) %s", values, f + 1, f, levels_set)),
      "factor levels 2^53" = list(set("split.values", f, 2^53),
                                  msg("%s[%d] = 9007199254740992 (split node %d, on factor x3) %s", values, f + 1, f, levels_set)),
      "factor levels NaN" = list(set("split.values", f, NaN),
                                 msg("%s[%d] = NaN (split node %d) is no split value", values, f + 1, f)),
      "split variables one short" = list(
        function(fo) { fo$split.varIDs[[tr]] <- fo$split.varIDs[[tr]][-1]; fo },
        msg("%s must hold a number for each of its %d nodes", vars, n)),
      "is.ordered one short" = list(
        function(fo) { fo$is.ordered <- fo$is.ordered[-1]; fo },
        "`forest$forest$is.ordered` must be TRUE or FALSE for each of the 3 covariates, not a logical of length 2"),
      "is.ordered NA" = list(function(fo) { fo$is.ordered[2] <- NA; fo },
                             "`forest$forest$is.ordered` must be TRUE or FALSE"),
      "num.trees beyond the trees" = list(
        function(fo) { fo$num.trees <- 4; fo },
        "`forest$forest$child.nodeIDs` must be a list with one element per tree (4), not a list of 3"),
      "split values of fewer trees" = list(
        function(fo) { fo$split.values <- fo$split.values[1:2]; fo },
        "`forest$forest$split.values` must be a list with one element per tree (3), not a list of 2"))
    run <- function(fo, trees) {
      bad <- rf
      bad$forest <- fo
      tryCatch(tarnwick::tree_psi(bad, netsim, trees = trees),
               error = function(e) list(class = class(e), message = conditionMessage(e)))
    }
    # Tree 1 is asked for, tree 2 is corrupted: every tree is checked, as
    # predict() reads them all.
    list(got = lapply(cases, function(cs) run(cs[[1]](fo), trees = 1)),
         want = lapply(cases, `[[`, 2),
         intact = identical(run(fo, 1:3), tarnwick::tree_psi(rf, netsim, trees = 1:3)))
  }, timeout = 120)
  out <- expect_child_ok(res, "corrupted forests")
  skip_if(is.null(out), "the child failed")
  for (nm in names(out$want)) {
    got <- out$got[[nm]]
    expect_true(is.list(got) && "tarnwick_input_error" %in% got$class, info = nm)
    expect_match(got$message, out$want[[nm]], fixed = TRUE, info = nm)
  }
  expect_true(out$intact)
})

# Ancestor paths of tree nodes: the walk, its precedence rules and its errors
# on malformed node tables.

# Rows (split node, left child, right child) = (0, 1, 2), (1, 3, 4), (2, 5, 6).
small_tree <- list(left = c(1L, 3L, 5L), right = c(2L, 4L, 6L), split = 0:2)

paths_of <- function(ids, tab = small_tree) {
  get_tree_paths_cpp(as.integer(ids), tab$left, tab$right, tab$split)
}

test_that("the worked example gives each node's ancestors up to the root", {
  expect_identical(paths_of(c(3, 6, 0, 1)), list(c(1L, 0L), c(2L, 0L), integer(), 0L))
})

test_that("walks follow the stated edge cases and precedence", {
  # Node 7 is the left child in row 3 and the right child in row 2: the left
  # column wins whatever the row order. Node 8 is twice a left child: the
  # lower row wins.
  dup <- list(left = c(1L, 3L, 7L, 8L, 8L), right = c(2L, 7L, 5L, 9L, 10L),
              split = c(0L, 1L, 2L, 3L, 4L))
  dup_rev <- list(left = c(1L, 7L, 3L), right = c(2L, 5L, 7L), split = c(0L, 2L, 1L))
  cases <- list(
    "empty leaf_ids" = list(ids = integer(), tab = small_tree, out = list()),
    "root" = list(ids = 0, tab = small_tree, out = list(integer())),
    "child of the root" = list(ids = 2, tab = small_tree, out = list(0L)),
    "start id twice" = list(ids = c(4, 4), tab = small_tree,
                            out = list(c(1L, 0L), c(1L, 0L))),
    "inner node and leaf" = list(ids = c(1, 4), tab = small_tree,
                                 out = list(0L, c(1L, 0L))),
    "left beats an earlier right" = list(ids = 7, tab = dup, out = list(c(2L, 0L))),
    "left beats a later right" = list(ids = 7, tab = dup_rev, out = list(c(2L, 0L))),
    "lowest left row wins" = list(ids = 8, tab = dup, out = list(c(3L, 1L, 0L)))
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    expect_identical(paths_of(cs$ids, cs$tab), cs$out, info = nm)
  }
})

test_that("leaf rows with 0 or NA children change nothing", {
  with_leaves <- list(left = c(small_tree$left, 0L, NA, 0L, NA),
                      right = c(small_tree$right, 0L, NA, NA, 0L),
                      split = c(small_tree$split, 3L, 4L, 5L, 6L))
  ids <- c(3, 4, 5, 6, 1, 0)
  expect_identical(paths_of(ids, with_leaves), paths_of(ids))
})

test_that("malformed node tables raise errors naming the id", {
  cases <- list(
    "id in no child column" = list(
      ids = c(3, 9), tab = small_tree, class = "std::invalid_argument",
      msg = paste0("the walk from leaf_ids[2] = 9 meets node id 9, ",
                   "which is in neither left_child_ids nor right_child_ids")),
    "unknown parent further up" = list(
      ids = 4, tab = list(left = c(1L, 3L), right = c(2L, 4L), split = c(0L, 11L)),
      class = "std::invalid_argument", msg = "meets node id 11, which is in neither"),
    "parent row missing" = list(
      ids = 6, tab = list(left = small_tree$left, right = small_tree$right, split = 0:1),
      class = "std::out_of_range",
      msg = "meets node id 6, a child in row 3 but split_node_ids has only 2 entries"),
    "node its own parent" = list(
      ids = 3, tab = list(left = c(1L, 3L), right = c(2L, 4L), split = c(0L, 3L)),
      class = "std::invalid_argument",
      msg = "meets node id 3, which lies on a cycle of parents that never reaches 0"),
    "cycle above the start" = list(
      ids = 5, tab = list(left = c(1L, 3L, 5L), right = c(2L, 4L, 6L),
                          split = c(3L, 1L, 1L)),
      class = "std::invalid_argument", msg = "which lies on a cycle of parents"),
    "cycle through a right child" = list(
      ids = 1, tab = list(left = 1L, right = 2L, split = 2L),
      class = "std::invalid_argument", msg = "meets node id 2, which lies on a cycle")
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    err <- tryCatch(paths_of(cs$ids, cs$tab), error = identity)
    expect_s3_class(err, cs$class)
    expect_match(conditionMessage(err), cs$msg, fixed = TRUE, info = nm)
    expect_match(conditionMessage(err), "^get_tree_paths_cpp\\(\\): ", info = nm)
  }
  expect_identical(paths_of(3), list(c(1L, 0L)))  # and the session goes on
})

test_that("ranger trees give the ancestors a walk from the root records", {
  skip_if_not_installed("ranger")
  set.seed(3)
  df <- data.frame(a = rnorm(300), b = runif(300), c = rnorm(300))
  rf <- ranger::ranger(x = df, y = df$a + 3 * (df$b > 0.5) + rnorm(300),
                       num.trees = 2, seed = 3)
  for (k in 1:2) {
    tr <- ranger_tree(rf, k, as.matrix(df))
    ti <- tr$info
    parent <- integer(nrow(ti))
    parent[tr$left + 1L] <- tr$split_node_ids
    parent[tr$right + 1L] <- tr$split_node_ids
    expected <- lapply(tr$leaf_ids, function(id) {
      up <- integer()
      while (id != 0L) { id <- parent[id + 1L]; up <- c(up, id) }
      up
    })
    expect_identical(get_tree_paths_cpp(tr$leaf_ids, tr$left, tr$right,
                                        tr$split_node_ids), expected, info = k)
    expect_identical(get_tree_paths_cpp(tr$leaf_ids, ti$leftChild, ti$rightChild,
                                        ti$nodeID), expected, info = k)
  }
})

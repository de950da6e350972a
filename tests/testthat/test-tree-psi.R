# Psi features for numeric and text splits: worked examples, comparisons at
# the threshold, category codes, text rules and errors on malformed input.

# Split nodes 0, 1, 2 on variables 0, 1, 1; leaves 3, 4 under node 1 and
# 5, 6 under node 2.
psi_tree <- list(
  paths = list("3" = c(1L, 0L), "4" = c(1L, 0L), "5" = c(2L, 0L), "6" = c(2L, 0L)),
  nodes = 0:2, vars = c(0L, 1L, 1L))

# The tree tr with some of its parts replaced.
tree_with <- function(tr, ...) {
  over <- list(...)
  tr[names(over)] <- over
  tr
}

psi_num <- function(X, leaves, values = c(0.5, 2, 3), tr = psi_tree, ...) {
  a <- tree_with(tr, ...)
  extract_psi_cpp(X, as.integer(leaves), a$paths, a$nodes, a$vars, values)
}

psi_chr <- function(X, leaves, values, cat = 1L, tr = psi_tree, ...) {
  a <- tree_with(tr, ...)
  extract_psi_chr_cpp(X, as.integer(leaves), a$paths, a$nodes, a$vars, values,
                      as.integer(cat))
}

# One split node 0 on variable 0 with leaves 1 and 2; one sample per value.
stump <- list(paths = list("1" = 0L, "2" = 0L), nodes = 0L, vars = 0L)
stump_num <- function(x, t) as.vector(psi_num(cbind(x), rep(1, length(x)), t, stump))
stump_chr <- function(x, text, cat = integer()) {
  as.vector(psi_chr(cbind(x), rep(1, length(x)), text, cat, stump))
}

test_that("the worked examples give the stated rows", {
  X <- rbind(c(0.2, 2.0), c(0.7, 9.0))
  expect_identical(psi_num(X, c(3, 6)), rbind(c(-1, -1, 0), c(1, 0, 1)))
  # Paths given as doubles read as integer vectors; extra rows of X are unread.
  dbl_paths <- lapply(psi_tree$paths, as.numeric)
  expect_identical(psi_num(rbind(X, NA), c(3, 6), paths = dbl_paths),
                   rbind(c(-1, -1, 0), c(1, 0, 1)))
  X2 <- rbind(c(7.5, 3), c(5.0, 4))
  expect_identical(psi_chr(X2, c(3, 6), c("5", "1,3", "2")),
                   rbind(c(1, 1, 0), c(-1, 0, -1)))
})

test_that("sizes at the edges: no samples, empty paths, no split nodes", {
  X <- rbind(c(0.2, 2.0), c(0.7, 9.0))
  expect_identical(psi_num(X[0, , drop = FALSE], integer()), matrix(0, 0, 3))
  expect_identical(psi_chr(X[0, , drop = FALSE], integer(), c("5", "1,3", "2")),
                   matrix(0, 0, 3))
  root_only <- list(paths = list("0" = integer()), nodes = integer(), vars = integer())
  expect_identical(psi_num(X, c(0, 0), numeric(), root_only), matrix(0, 2, 0))
  expect_identical(psi_chr(X, c(0, 0), character(), 1L, root_only), matrix(0, 2, 0))
  with_root <- tree_with(psi_tree, paths = c(psi_tree$paths, list("0" = integer())))
  expect_identical(psi_num(X, c(0, 6), tr = with_root), rbind(c(0, 0, 0), c(1, 0, 1)))
})

test_that("numeric thresholds: equality, infinities, and NaN values going left", {
  x <- c(2, 2 + 2^-51, 1.5, NaN, NA, Inf, -Inf)
  expect_identical(stump_num(x, 2), c(-1, 1, -1, -1, -1, 1, -1))
  expect_identical(stump_num(x, Inf), c(-1, -1, -1, -1, -1, -1, -1))
  expect_identical(stump_num(x, -Inf), c(1, 1, 1, -1, -1, 1, -1))
  # The same comparisons with the threshold given as text.
  expect_identical(stump_chr(x, "2"), c(-1, 1, -1, -1, -1, 1, -1))
  expect_identical(stump_chr(x, "-Inf"), stump_num(x, -Inf))
})

test_that("text thresholds read as real numbers", {
  cases <- list(list("2.5", c(2.3, 2.5, 2.7), c(-1, -1, 1)),
                list("1e3", c(999, 1000, 1001), c(-1, -1, 1)),
                list("0.4498", c(0.4497, 0.4499, 0), c(-1, 1, -1)),
                list(" -1.5\t", c(-1.6, -1.5, -1.4), c(-1, -1, 1)),
                list("+.5", c(0.4, 0.5, 0.6), c(-1, -1, 1)),
                list("5.", c(4.9, 5, 5.1), c(-1, -1, 1)),
                list("2E-1", c(0.1, 0.2, 0.3), c(-1, -1, 1)),
                list("7", c(6.9, 7, 7.1), c(-1, -1, 1)),
                list("inf", c(1e308, Inf), c(-1, -1)),
                list("-Infinity", c(-Inf, -1e308), c(-1, 1)))
  for (cs in cases) {
    expect_identical(stump_chr(cs[[2]], cs[[1]]), cs[[3]], info = cs[[1]])
  }
  # A text threshold printed to full precision is the numeric threshold.
  set.seed(5)
  x <- runif(50)
  t <- 0.4498012345678901
  expect_identical(stump_chr(x, sprintf("%.17g", t)), stump_num(x, t))
})

test_that("category codes truncate toward zero; values that are no int code go left", {
  cases <- list(list(c(2.9, 2, 3, 1.9), "2", c(1, 1, -1, -1)),
                list(c(-0.5, 0.5, -1), "0", c(1, 1, -1)),
                list(c(1, 3, 2, 4), "1, 3", c(1, 1, -1, -1)),
                list(c(1, 3), "1,3,", c(1, 1)),
                list(c(0, 1, NaN), "", c(-1, -1, -1)))
  for (cs in cases) {
    expect_identical(stump_chr(cs[[1]], cs[[2]], 0L), cs[[3]], info = cs[[2]])
  }
  # NaN, NA, infinities and values beyond the int range are in no set, not
  # even one that lists -2^31.
  odd <- c(NaN, NA, Inf, -Inf, 3e9, -3e9, 2147483648, -2147483649)
  expect_identical(stump_chr(odd, "1", 0L), rep(-1, length(odd)))
  expect_identical(stump_chr(odd, "-2147483648,2147483647", 0L), rep(-1, length(odd)))
  expect_identical(stump_chr(c(odd, -2147483648), "-2147483648", 0L), c(rep(-1, length(odd)), 1))
  edge <- c(2147483647.9, -2147483648.9, -2147483647)
  expect_identical(stump_chr(edge, "2147483647,-2147483648", 0L), c(1, 1, -1))
  # a subnormal threshold is a real number, read as the numeric one is
  tiny <- c(0, 1e-310, 2e-310, -1e-310)
  for (text in c("1e-310", "-4.9e-324", "1e-400"))
    expect_identical(stump_chr(tiny, text), stump_num(tiny, as.numeric(text)), info = text)
})

test_that("a node listed twice fills only its last column", {
  X <- rbind(c(0.2, 2.0), c(0.7, 9.0))
  out <- psi_num(X, c(3, 6), c(0.5, 2, 3, 0.1), nodes = c(0L, 1L, 2L, 0L),
                 vars = c(0L, 1L, 1L, 0L))
  expect_identical(out, rbind(c(0, -1, 0, 1), c(0, 0, 1, 1)))
  out <- psi_chr(X, c(3, 6), c("0.5", "2", "3", "0.1"), integer(),
                 nodes = c(0L, 1L, 2L, 0L), vars = c(0L, 1L, 1L, 0L))
  expect_identical(out, rbind(c(0, -1, 0, 1), c(0, 0, 1, 1)))
})

test_that("every split text is read before any sample", {
  X <- rbind(c(7.5, 3), c(5.0, 4))
  # Node 2 is reached by no sample (both reach leaf 3); with no samples
  # nothing is reached at all.
  no_number <- function(m, text) {
    sprintf("extract_psi_chr_cpp(): split_values[%d] = \"%s\" is not a number (a decimal real or Inf)",
            m, text)
  }
  no_set <- function(text, field) {
    sprintf("extract_psi_chr_cpp(): split_values[3] = \"%s\" is no set of category codes: its field \"%s\" is not a whole number",
            text, field)
  }
  cases <- list(
    list(c("", "1,3", "2"), 1L, no_number(1, ""), "std::invalid_argument"),
    list(c("NA", "1,3", "2"), 1L, no_number(1, "NA"), "std::invalid_argument"),
    list(c("nan", "1,3", "2"), 1L, no_number(1, "nan"), "std::invalid_argument"),
    list(c("5", "2", "x5"), integer(), no_number(3, "x5"), "std::invalid_argument"),
    list(c("5", "2", "0x1p3"), integer(), no_number(3, "0x1p3"), "std::invalid_argument"),
    list(c("5", "2", "1.5abc"), integer(), no_number(3, "1.5abc"), "std::invalid_argument"),
    list(c("5", "2", "1e"), integer(), no_number(3, "1e"), "std::invalid_argument"),
    list(c("5", "2", "1.2.3"), integer(), no_number(3, "1.2.3"), "std::invalid_argument"),
    list(c("5", "2", "--1"), integer(), no_number(3, "--1"), "std::invalid_argument"),
    list(c("5", "2", "1e999"), integer(),
         "extract_psi_chr_cpp(): split_values[3] = \"1e999\" is beyond the range of doubles",
         "std::out_of_range"),
    list(c("5", "1,3", "1.5"), 1L, no_set("1.5", "1.5"), "std::invalid_argument"),
    list(c("5", "1,3", "1;3"), 1L, no_set("1;3", "1;3"), "std::invalid_argument"),
    list(c("5", "1,3", "2,4x"), 1L, no_set("2,4x", "4x"), "std::invalid_argument"),
    list(c("5", "1,3", "1,,2"), 1L, "stoi", "std::invalid_argument"),
    list(c("5", "1,3", ",1"), 1L, "stoi", "std::invalid_argument"),
    list(c("5", "1,3", ","), 1L, "stoi", "std::invalid_argument"),
    list(c("5", "1,3", "1,3000000000"), 1L, "stoi", "std::out_of_range"))
  for (cs in cases) {
    label <- paste(cs[[1]], collapse = "|")
    for (rows in list(1:2, integer())) {
      err <- tryCatch(psi_chr(X[rows, , drop = FALSE], rep(3, length(rows)), cs[[1]],
                              cs[[2]]), error = identity)
      expect_s3_class(err, cs[[4]])
      expect_identical(conditionMessage(err), cs[[3]], info = label)
    }
  }
  # An empty set and a final comma are sets, of no code and of the codes before it.
  expect_identical(psi_chr(X, c(3, 3), c("5", "1,3", "1,2,")), rbind(c(1, 1, 0), c(-1, -1, 0)))
})

test_that("malformed inputs raise errors naming the offending id", {
  X <- rbind(c(0.2, 2.0), c(0.7, 9.0))
  calls <- list(
    num = function(X, leaves, ...) psi_num(X, leaves, ...),
    chr = function(X, leaves, values = c("0.5", "2", "3"), ...)
      psi_chr(X, leaves, values, integer(), ...))
  cases <- list(
    list(args = list(X, c(3, 7)), class = "std::invalid_argument",
         msg = "(): sample_leaf_ids[2] = 7 names no element of leaf_paths"),
    list(args = list(X, c(3, NA)), class = "std::invalid_argument",
         msg = "(): sample_leaf_ids[2] = NA names no element of leaf_paths"),
    list(args = list(X, c(6, 4), paths = list("4" = c(1L, 0L), "6" = c(9L, 0L))),
         class = "std::invalid_argument",
         msg = "(): node id 9 on the path of leaf 6 (sample_leaf_ids[1]) is not among split_node_ids"),
    list(args = list(X, c(4, 6), paths = list("4" = 1:0, "6" = 2:0, "0" = integer()),
                     nodes = integer(), vars = integer(), values = NULL),
         class = "std::invalid_argument",
         msg = "(): node id 1 on the path of leaf 4 (sample_leaf_ids[1]) is not among split_node_ids"),
    list(args = list(X, c(3, 6, 4)), class = "std::invalid_argument",
         msg = "(): X has 2 rows for 3 samples in sample_leaf_ids"),
    list(args = list(X, c(3, 6), vars = 0:1), class = "std::invalid_argument",
         msg = "(): split_vars has 2 and split_values 3 entries for 3 split_node_ids"),
    list(args = list(X, c(3, 6), nodes = 0:3, vars = c(0L, 1L, 1L, 0L)),
         class = "std::invalid_argument",
         msg = "(): split_vars has 4 and split_values 3 entries for 4 split_node_ids"),
    list(args = list(X, c(3, 6), vars = c(0L, 2L, 1L)), class = "std::out_of_range",
         msg = "(): split_vars[2] = 2 is not a 0-based column of X (X has 2 columns)"),
    list(args = list(X, c(3, 6), vars = c(-1L, 1L, 1L)), class = "std::out_of_range",
         msg = "(): split_vars[1] = -1 is not a 0-based column of X"),
    list(args = list(X, c(3, 6), vars = c(0L, NA, 1L)), class = "std::out_of_range",
         msg = "(): split_vars[2] = NA is not a 0-based column of X"),
    list(args = list(X, c(3, 6), paths = unname(psi_tree$paths)),
         class = "Rcpp::not_compatible", msg = "Not compatible with STRSXP: [type=NULL]."),
    list(args = list(X, c(3, 6), paths = list("3" = 1:0, "x" = 2:0)),
         class = "std::invalid_argument", msg = "stoi"),
    list(args = list(X, c(3, 6), paths = list("3" = 1:0, "junk" = 2:0)),
         class = "std::invalid_argument", msg = "stoi"),
    # Names that would be read as other leaves, and a leaf given two paths.
    list(args = list(X, c(3, 6), paths = list("3" = 1:0, "6" = 2:0, "1e+05" = 1:0)),
         class = "std::invalid_argument",
         msg = "(): names(leaf_paths)[3] = \"1e+05\" is not a leaf id (a whole number in decimal digits)"),
    list(args = list(X, c(3, 6), paths = list("3" = 1:0, "6" = 2:0, "0.5" = 1:0)),
         class = "std::invalid_argument", msg = "(): names(leaf_paths)[3] = \"0.5\" is not a leaf id"),
    list(args = list(X, c(3, 6), paths = list("3" = 1:0, "6" = 2:0, "6" = 1:0)),
         class = "std::invalid_argument",
         msg = "(): names(leaf_paths)[3] = 6 repeats names(leaf_paths)[2]: each leaf has one path"),
    list(args = list(X, c(3, NA), paths = list("3" = 1:0, "-2147483648" = 2:0)),
         class = "std::invalid_argument",
         msg = "(): names(leaf_paths)[2] is NA (-2147483648, R's missing integer), not a leaf id"))
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    for (nm in names(calls)) {
      args <- cs$args
      if (nm == "num" && "values" %in% names(args)) args$values <- numeric()
      if (nm == "chr" && "values" %in% names(args)) args$values <- character()
      err <- tryCatch(do.call(calls[[nm]], args), error = identity)
      expect_s3_class(err, cs$class)
      expect_match(conditionMessage(err), cs$msg, fixed = TRUE, info = paste(nm, k))
      if (startsWith(cs$msg, "(")) {
        entry <- if (nm == "num") "extract_psi_cpp" else "extract_psi_chr_cpp"
        expect_match(conditionMessage(err), paste0("^", entry, "\\("), info = paste(nm, k))
      }
    }
  }
  expect_identical(psi_num(X, c(3, 6)), rbind(c(-1, -1, 0), c(1, 0, 1)))
  # A NaN threshold has no side; reached or not, it is refused.
  for (values in list(c(0.5, NaN, 3), c(0.5, 2, NA))) {
    err <- tryCatch(psi_num(X[0, , drop = FALSE], integer(), values), error = identity)
    expect_s3_class(err, "std::invalid_argument")
    expect_match(conditionMessage(err), sprintf(
      "^extract_psi_cpp\\(\\): split_values\\[%d\\] is NaN \\(or NA\\), not a threshold$",
      which(is.na(values))))
  }
})

# The entry behind tree_psi(): leaf ids beside unnamed paths, and factor
# splits given as bitmasks of category codes.
psi_masks <- function(X, leaves, values, is_mask, tr = psi_tree, ...) {
  a <- tree_with(tr, ...)
  tarnwick:::tree_psi_masks_cpp(X, as.integer(leaves), as.integer(names(a$paths)),
                                unname(a$paths), a$nodes, a$vars, values, is_mask)
}

test_that("bitmask splits route as the text sets of their bits", {
  X <- rbind(c(0.2, 1), c(0.2, 2), c(0.7, 3), c(0.7, 41), c(0.7, 41.5), c(0.7, -1))
  leaves <- c(3, 4, 5, 6, 6, 6)
  # Node 1 sends codes {1, 3} right, node 2 codes {2, 41}: bit 40 lies beyond
  # the int range.
  psi <- psi_masks(X, leaves, c(0.5, 2^0 + 2^2, 2^1 + 2^40), c(FALSE, TRUE, TRUE))
  expect_identical(psi, rbind(c(-1, 1, 0), c(-1, -1, 0), c(1, 0, -1), c(1, 0, 1),
                              c(1, 0, 1), c(1, 0, -1)))
  expect_identical(psi, psi_chr(X, leaves, c("0.5", "1,3", "2,41")))
  expect_identical(psi_masks(X, leaves, c(0.5, 0, 2^53 - 1), c(FALSE, TRUE, TRUE))[, 3],
                   c(0, 0, 1, 1, 1, -1))
  # Without masks the entry is the numeric one.
  expect_identical(psi_masks(X, leaves, c(0.5, 2, 3), rep(FALSE, 3)), psi_num(X, leaves))
})

test_that("malformed masks and leaf ids raise errors naming the entry", {
  X <- rbind(c(0.2, 1), c(0.7, 3))
  cases <- list(
    list(values = c(0.5, -1, 4), msg = "split_values[2] = -1 is no set of category codes"),
    list(values = c(0.5, 2.5, 4), msg = "split_values[2] = 2.5 is no set"),
    list(values = c(0.5, 5, NaN), msg = "split_values[3] = nan is no set"),
    list(values = c(0.5, 5, 2^53), msg = "split_values[3] = 9007199254740992 is no set"),
    list(values = c(0.5, 5, Inf), msg = "split_values[3] = inf is no set"),
    list(is_mask = c(FALSE, NA, TRUE), msg = "is_mask[2] is NA"),
    list(is_mask = c(FALSE, TRUE), msg = "is_mask has 2 entries for 3 split_node_ids"),
    list(values = c(NaN, 5, 4), msg = "split_values[1] is NaN (or NA), not a threshold"),
    list(ids = 3:5, msg = "leaf_ids has 3 entries for 4 leaf_paths"),
    list(ids = c(3L, 4L, 3L, 6L), msg = "leaf_ids[3] = 3 repeats leaf_ids[1]: each leaf has one path"),
    list(ids = c(3L, NA, 5L, 6L), msg = "leaf_ids[2] is NA"))
  for (cs in cases) {
    values <- if (is.null(cs$values)) c(0.5, 5, 4) else cs$values
    is_mask <- if (is.null(cs$is_mask)) c(FALSE, TRUE, TRUE) else cs$is_mask
    ids <- if (is.null(cs$ids)) as.integer(names(psi_tree$paths)) else cs$ids
    err <- tryCatch(tarnwick:::tree_psi_masks_cpp(X, c(3L, 6L), ids, unname(psi_tree$paths),
                                                  psi_tree$nodes, psi_tree$vars, values,
                                                  is_mask),
                    error = identity)
    expect_s3_class(err, "std::invalid_argument")
    expect_match(conditionMessage(err), paste0("tree_psi_masks_cpp(): ", cs$msg),
                 fixed = TRUE, info = cs$msg)
  }
})

test_that("a path that no sample reaches is never read", {
  X <- rbind(c(0.2, 2.0), c(0.7, 9.0))
  paths <- c(psi_tree$paths, list("8" = "not a path"))
  expect_identical(psi_num(X, c(3, 6), paths = paths), rbind(c(-1, -1, 0), c(1, 0, 1)))
  expect_error(psi_num(X, c(3, 8), paths = paths), class = "Rcpp::not_compatible")
})

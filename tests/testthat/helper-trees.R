# Fixtures for the tree tests: a compiled harness over the sets, maps and text
# helpers that the package does not register, node tables of ranger trees, and
# a plain-R walk of samples down such a tree.

# The package's src/ directory when the tests run from a source tree.
trees_src_dir <- function() {
  d <- testthat::test_path("..", "..", "src")
  if (file.exists(file.path(d, "tree_psi.cpp"))) normalizePath(d) else ""
}

trees_have_compiler <- function() {
  cxx <- tryCatch(system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CXX"),
                          stdout = TRUE, stderr = FALSE),
                  error = function(e) "", warning = function(w) "")
  cxx <- strsplit(trimws(paste(cxx, collapse = " ")), " +")[[1]]
  length(cxx) > 0 && nzchar(Sys.which(cxx[1]))
}

# Compiles the tree sources once per session together with small exported
# wrappers (h_*) around the helpers; returns an environment holding them.
# Maps come back as integer vectors of positions named by key, sets as sorted
# integer vectors.
trees_harness <- local({
  env <- NULL
  function() {
    if (!is.null(env)) return(env)
    src <- trees_src_dir()
    testthat::skip_if(src == "", "the package source tree is not available")
    testthat::skip_if_not(trees_have_compiler(), "no C++ compiler")
    testthat::skip_if(nzchar(Sys.getenv("TARNWICK_SANITIZE")),
                      "no run-time compiling under the sanitizer or valgrind")
    code <- sprintf('
// [[Rcpp::depends(RcppArmadillo)]]
#include "%1$s/tree_paths.cpp"
#include "%1$s/tree_psi.cpp"
#include <algorithm>

static Rcpp::IntegerVector map_out(const int_map& m) {
  std::vector<int> keys;
  for (const auto& kv : m) keys.push_back(kv.first);
  std::sort(keys.begin(), keys.end());
  Rcpp::IntegerVector pos(keys.size());
  Rcpp::CharacterVector nm(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    pos[i] = m.at(keys[i]);
    nm[i] = std::to_string(keys[i]);
  }
  pos.names() = nm;
  return pos;
}

static Rcpp::IntegerVector set_out(const int_set& s) {
  std::vector<int> v(s.begin(), s.end());
  std::sort(v.begin(), v.end());
  return Rcpp::IntegerVector(v.begin(), v.end());
}

// [[Rcpp::export]]
int h_match_int(int value, Rcpp::IntegerVector values) { return match_int(value, values); }
// [[Rcpp::export]]
bool h_isin_int(int value, Rcpp::IntegerVector values) { return isin_int(value, values); }
// [[Rcpp::export]]
int h_rcpp_string_to_int(Rcpp::String text) { return rcpp_string_to_int(text); }
// [[Rcpp::export]]
Rcpp::CharacterVector h_split_string_by_comma(Rcpp::String text) { return split_string_by_comma(text); }
// [[Rcpp::export]]
Rcpp::IntegerVector h_char_to_int(Rcpp::CharacterVector texts) { return char_to_int(texts); }
// [[Rcpp::export]]
Rcpp::IntegerVector h_make_index_map(Rcpp::IntegerVector values) { return map_out(make_index_map(values)); }
// [[Rcpp::export]]
Rcpp::IntegerVector h_make_path_map(Rcpp::List paths) { return map_out(make_path_map(paths)); }
// [[Rcpp::export]]
Rcpp::IntegerVector h_make_int_set(Rcpp::IntegerVector values) { return set_out(make_int_set(values)); }
// [[Rcpp::export]]
Rcpp::IntegerVector h_parse_int_set(Rcpp::String text) { return set_out(parse_int_set(text)); }
', src)
    e <- new.env()
    Rcpp::sourceCpp(code = code, env = e)
    env <<- e
    e
  }
})

# Node table of tree `tree` of a ranger forest, in the form the tree entries
# take: split rows with 0-based variables (columns of X, matched by name) and
# the splits both as ranger stores them (num) and as treeInfo prints them
# (text: thresholds, or comma-separated 1-based factor levels going right).
ranger_tree <- function(rf, tree, X) {
  ti <- ranger::treeInfo(rf, tree)
  sp <- !ti$terminal
  list(
    info = ti,
    split_node_ids = ti$nodeID[sp],
    left = ti$leftChild[sp],
    right = ti$rightChild[sp],
    leaf_ids = ti$nodeID[ti$terminal],
    split_vars = match(ti$splitvarName[sp], colnames(X)) - 1L,
    num = rf$forest$split.values[[tree]][sp],
    text = as.character(ti$splitval[sp])
  )
}

# Walks every row of X down the tree in plain R from the root: a sample goes
# right at a threshold node when x > threshold, at a node on a categorical
# variable when its code is in the node's set. Returns the psi matrix (one
# column per split node, +1 right, -1 left, 0 off the path) and the leaf
# that each sample reaches.
walk_psi <- function(tree, X, categorical_vars = integer()) {
  ti <- tree$info  # row id + 1 describes node id
  psi <- matrix(0, nrow(X), length(tree$split_node_ids))
  leaf <- integer(nrow(X))
  for (i in seq_len(nrow(X))) {
    id <- 0L
    while (!ti$terminal[id + 1L]) {
      m <- match(id, tree$split_node_ids)
      x <- X[i, tree$split_vars[m] + 1L]
      right <- if (tree$split_vars[m] %in% categorical_vars) {
        trunc(x) %in% as.integer(strsplit(tree$text[m], ",")[[1]])
      } else {
        isTRUE(x > tree$num[m])
      }
      psi[i, m] <- if (right) 1 else -1
      id <- if (right) ti$rightChild[id + 1L] else ti$leftChild[id + 1L]
    }
    leaf[i] <- id
  }
  list(psi = psi, leaf = leaf)
}

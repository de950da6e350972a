# Psi features of 100000 samples on a tree of 1000 split nodes (depth about
# 10), against the allocation of the zero result matrix in R.
source("bench/common.R")

N <- 100000L
M <- 1000L
p <- 20L
set.seed(1)

# Split nodes 0 .. M-1 of a tree numbered level by level (children of i are
# 2i+1 and 2i+2); the leaves are the ids M .. 2M.
split_node_ids <- 0:(M - 1L)
left <- 2L * split_node_ids + 1L
right <- 2L * split_node_ids + 2L
leaf_ids <- M:(2L * M)
paths <- setNames(get_tree_paths_cpp(leaf_ids, left, right, split_node_ids), leaf_ids)
depth <- range(lengths(paths))

split_vars <- sample.int(p, M, TRUE) - 1L
split_values <- runif(M)
split_text <- sprintf("%.17g", split_values)
X <- matrix(runif(N * p), N, p)
sample_leaf_ids <- sample(leaf_ids, N, TRUE)

# Half the variables categorical with codes 1..8 and sets of about half the codes.
cat_vars <- seq(0L, p - 1L, by = 2L)
Xc <- X
Xc[, cat_vars + 1L] <- sample.int(8L, N * length(cat_vars), TRUE)
mixed_text <- ifelse(split_vars %in% cat_vars,
                     vapply(seq_len(M), function(m) paste(sample.int(8L, 4L), collapse = ","), ""),
                     split_text)

stopifnot(identical(
  extract_psi_cpp(X, sample_leaf_ids, paths, split_node_ids, split_vars, split_values),
  extract_psi_chr_cpp(X, sample_leaf_ids, paths, split_node_ids, split_vars,
                      split_text, integer())))

reps <- 7
t_alloc <- bench_median(function() invisible(matrix(0, N, M)), reps)
t_num <- bench_median(function() invisible(
  extract_psi_cpp(X, sample_leaf_ids, paths, split_node_ids, split_vars, split_values)), reps)
t_chr <- bench_median(function() invisible(
  extract_psi_chr_cpp(X, sample_leaf_ids, paths, split_node_ids, split_vars,
                      split_text, integer())), reps)
t_mix <- bench_median(function() invisible(
  extract_psi_chr_cpp(Xc, sample_leaf_ids, paths, split_node_ids, split_vars,
                      mixed_text, cat_vars)), reps)

rows <- data.frame(
  case = c("matrix(0, N, M) in R", "extract_psi_cpp",
           "extract_psi_chr_cpp, thresholds as text",
           "extract_psi_chr_cpp, half the variables categorical"),
  seconds = c(t_alloc, t_num, t_chr, t_mix),
  ratio = c(1, t_num / t_alloc, t_chr / t_num, t_mix / t_num),
  versus = c("", "allocation (target <= 3)", "extract_psi_cpp (target <= 1.5)",
             "extract_psi_cpp"),
  check.names = FALSE)
bench_report("psi", rows, notes = c(
  sprintf("N = %d samples, M = %d split nodes, p = %d variables, path lengths %d to %d.",
          N, M, p, depth[1], depth[2]),
  sprintf("Median of %d runs after one warm-up run.", reps)))

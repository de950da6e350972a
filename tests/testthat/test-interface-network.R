# Networks in the forms users hold them: the Laplacians agree, directed
# networks are refused or symmetrised, bad networks fail with clear messages.

# The value of expr, which must signal a message of class `class` (muffled).
with_message <- function(expr, class) {
  seen <- NULL
  value <- withCallingHandlers(expr, message = function(m) {
    if (inherits(m, class)) {
      seen <<- m
      invokeRestart("muffleMessage")
    }
  })
  expect_s3_class(seen, class)
  value
}

# The Laplacian of an m-node network, each row (i, j, w) one undirected edge,
# by hand.
laplacian_by_hand <- function(m, from, to, w = rep(1, length(from))) {
  A <- matrix(0, m, m)
  for (k in seq_along(from)) if (from[k] != to[k]) {
    A[from[k], to[k]] <- A[from[k], to[k]] + w[k]
    A[to[k], from[k]] <- A[to[k], from[k]] + w[k]
  }
  diag(rowSums(A)) - A
}

test_that("every form of one network gives the same Laplacian", {
  net <- iface_network(12, seed = 3)
  L <- net$L
  pos <- data.frame(from = match(net$edges$from, net$names),
                    to = match(net$edges$to, net$names), weight = net$edges$weight)
  forms <- list(
    "base adjacency" = net$A,
    "sparse adjacency" = Matrix::Matrix(net$A, sparse = TRUE),
    "edge list with names" = net$edges,
    "numeric edge list" = as.matrix(pos),
    "weight column first" = pos[, c("weight", "from", "to")],
    "Laplacian" = L,
    "sparse Laplacian" = Matrix::Matrix(L, sparse = TRUE),
    "edge list read as reversed pairs" = data.frame(from = pos$to, to = pos$from, Weight = pos$weight)
  )
  if (requireNamespace("igraph", quietly = TRUE)) {
    forms[["igraph"]] <- igraph::graph_from_adjacency_matrix(net$A, mode = "undirected",
                                                             weighted = TRUE)
  }
  for (nm in names(forms)) {
    G <- graph_laplacian(forms[[nm]])
    expect_s4_class(G, "dgCMatrix")
    expect_equal(unname(as.matrix(G)), L, tolerance = 1e-12, info = nm)
  }
  expect_identical(rownames(graph_laplacian(net$edges)), net$names)
  expect_identical(rownames(graph_laplacian(net$A)), net$names)
})

test_that("edge lists: repeated pairs add up, self loops and isolated nodes", {
  e <- data.frame(from = c(1, 2, 2, 3), to = c(2, 1, 2, 4), weight = c(1, 2, 5, 1))
  G <- as.matrix(with_message(graph_laplacian(e, n = 5), "tarnwick_edges_partly_both_directions"))
  expect_equal(G[1, 2], -3)
  expect_equal(diag(G), c(3, 3, 1, 1, 0))
  expect_equal(dim(graph_laplacian(cbind(1, 2))), c(2L, 2L))
  expect_equal(dim(graph_laplacian(matrix(c(1, 2), 1), type = "edgelist")), c(2L, 2L))
  # square edge lists: named columns or an explicit type
  e3 <- cbind(from = 1:3, to = 2:4, weight = c(1, 2, 3))
  expect_equal(as.matrix(graph_laplacian(e3))[3, 4], -3)
  expect_equal(dim(graph_laplacian(unname(e3)[, 1:2][1:2, ], type = "edgelist")), c(3L, 3L))
})

test_that("a square matrix is read as a Laplacian or an adjacency matrix", {
  A <- matrix(c(0, 2, 0, 2, 0, 1, 0, 1, 0), 3)
  L <- diag(rowSums(A)) - A
  expect_equal(unname(as.matrix(graph_laplacian(A))), L)
  expect_equal(unname(as.matrix(graph_laplacian(L))), L)
  # a diagonal penalty is only a Laplacian when said so
  expect_equal(unname(as.matrix(graph_laplacian(diag(3)))), matrix(0, 3, 3))
  expect_equal(unname(as.matrix(graph_laplacian(diag(3), type = "laplacian"))), diag(3))
})

test_that("the diagonal excess known from reading is the one a scan finds", {
  # two components, {1, 2, 3} and {4, 5}; observations on the first only
  A <- matrix(0, 5, 5)
  A[cbind(c(1, 2, 4), c(2, 3, 5))] <- c(1, 2, 0.5)
  A <- A + t(A)
  L <- diag(rowSums(A)) - A
  pinned <- L
  pinned[5, 5] <- pinned[5, 5] + 0.25
  rounded <- L
  rounded[2, 2] <- rounded[2, 2] * (1 + 1e-12)
  directed <- L
  directed[1, 2] <- -2
  directed[1, 1] <- 2
  forms <- list(
    adjacency = list(A), "sparse adjacency" = list(Matrix::Matrix(A, sparse = TRUE)),
    "edge list" = list(data.frame(from = c(1, 2, 4), to = c(2, 3, 5), weight = c(1, 2, 0.5))),
    Laplacian = list(L), "Laplacian with an excess" = list(pinned, type = "laplacian"),
    "Laplacian with rounding" = list(rounded),
    "directed Laplacian" = list(directed, directed = "symmetrise"),
    "directed, with an excess" = list(replace(directed, 25, directed[5, 5] + 1),
                                      type = "laplacian", directed = "symmetrise"))
  if (requireNamespace("igraph", quietly = TRUE)) {
    forms$igraph <- list(igraph::graph_from_adjacency_matrix(A, mode = "undirected",
                                                             weighted = TRUE))
  }
  for (nm in names(forms)) {
    f <- forms[[nm]]
    how <- do.call(network_reading, f[-1])
    got <- read_network_parts(f[[1]], how)
    expect_identical(got$excess, laplacian_excess(got$L), info = nm)
  }
  expect_identical(read_network_parts(pinned, network_reading("laplacian"))$excess,
                   c(0, 0, 0, 0, 0.25))
  # the excess pins the second component, which then needs no observation
  set.seed(8)
  x <- rnorm(6)
  y <- rnorm(6)
  nodes <- c(1, 1, 2, 2, 3, 3)
  fit <- rnc(cbind(x = x), y, pinned, 1, nodes = nodes, type = "laplacian")
  expect_s3_class(fit, "rnc")
  err <- error_of(rnc(cbind(x = x), y, L, 1, nodes = nodes))
  expect_s3_class(err, "tarnwick_unidentified")
  expect_identical(err$nodes, c("4", "5"))
})

test_that("directed networks are refused or symmetrised", {
  A <- matrix(0, 3, 3)
  A[1, 2] <- 2; A[2, 3] <- 1; A[3, 2] <- 1
  err <- error_of(graph_laplacian(A))
  expect_s3_class(err, "tarnwick_input_error")
  expect_match(conditionMessage(err), "directed network", fixed = TRUE)
  expect_match(conditionMessage(err), "directed = \"symmetrise\"", fixed = TRUE)
  S <- (A + t(A)) / 2
  expected <- diag(rowSums(S)) - S
  expect_equal(unname(as.matrix(graph_laplacian(A, directed = "symmetrise"))), expected)
  L_asym <- diag(rowSums(A)) - A
  expect_error(graph_laplacian(L_asym), "not symmetric", class = "tarnwick_input_error")
  expect_equal(unname(as.matrix(graph_laplacian(L_asym, directed = "symmetrise"))), expected)
  skip_if_not_installed("igraph")
  g <- igraph::graph_from_adjacency_matrix(A, mode = "directed", weighted = TRUE)
  expect_error(graph_laplacian(g), "directed igraph graph", class = "tarnwick_input_error")
  expect_equal(unname(as.matrix(graph_laplacian(g, directed = "symmetrise"))), expected)
})

test_that("bad networks fail with messages naming the problem", {
  A <- matrix(c(0, 1, 1, 0), 2)
  cases <- list(
    "not square" = list(call = function() graph_laplacian(matrix(0, 3, 4)),
                        msg = "must be square"),
    "missing value" = list(call = function() graph_laplacian(replace(A, 2, NA)),
                           msg = "must be finite, but entry [2, 1] is NA"),
    "infinite value" = list(call = function() graph_laplacian(replace(A, 3, Inf)),
                            msg = "entry [1, 2] is Inf"),
    "negative weight" = list(call = function() graph_laplacian(cbind(1, 2, weight = -1)),
                             msg = "negative edge weights"),
    "negative diagonal" = list(call = function() graph_laplacian(replace(A, 1, -1)),
                               msg = "negative edge weights (smallest -1)"),
    "negative adjacency" = list(call = function() graph_laplacian(-A, type = "adjacency"),
                                msg = "negative edge weights (smallest -1)"),
    "wrong size" = list(call = function() graph_laplacian(A, n = 3),
                        msg = "`network` has 2 nodes but 3 were expected"),
    "edge beyond n" = list(call = function() graph_laplacian(cbind(1, 7), n = 5),
                           msg = "names node 7 but the network has only 5 nodes"),
    "fractional id" = list(call = function() graph_laplacian(cbind(1, 2.5)),
                           msg = "whole numbers from 1 to 2147483647, but 2.5 is one"),
    "character matrix" = list(call = function() graph_laplacian(matrix("a", 2, 2)),
                              msg = "must be numeric"),
    "a list" = list(call = function() graph_laplacian(list(1, 2)),
                    msg = "must be an igraph graph, an adjacency matrix, an edge list, a neighbour list (class \"nb\") or a Laplacian, not an object of class \"list\"")
  )
  expect_input_errors(cases)
})

test_that("the one-pass symmetry test agrees with the entrywise comparison", {
  set.seed(8)
  base <- as.matrix(graph_laplacian(iface_network(30, seed = 8)$A))
  # the non-zero entries of M as a dgCMatrix, with stored zeros at `zeros`
  dgc <- function(M, zeros = matrix(0L, 0, 2)) {
    ij <- rbind(which(M != 0, arr.ind = TRUE), zeros)
    Matrix::sparseMatrix(ij[, 1], ij[, 2], x = c(M[M != 0], rep(0, nrow(zeros))),
                         dims = dim(M))
  }
  off <- which(base != 0 & row(base) < col(base), arr.ind = TRUE)[1, ]
  zero <- which(base == 0, arr.ind = TRUE)[1:2, ]
  tweak <- function(f) { M <- base; f(M) }
  cases <- list(
    symmetric = dgc(base),
    "one value differs" = dgc(tweak(function(M) { M[off[1], off[2]] <- M[off[1], off[2]] * (1 + 1e-15); M })),
    "one-way edge" = dgc(tweak(function(M) { M[zero[1, 1], zero[1, 2]] <- -1; M })),
    "stored zeros on both sides" = dgc(base, rbind(zero[1, ], rev(zero[1, ]))),
    "stored zero against an entry" = dgc(tweak(function(M) { M[zero[2, 1], zero[2, 2]] <- -0.5; M }),
                                         rbind(rev(zero[2, ]))),
    "last column one-way" = dgc(tweak(function(M) { M[1, 30] <- -2; M }))
  )
  for (nm in names(cases)) {
    M <- cases[[nm]]
    scan <- tarnwick:::network_scan_cpp(M, TRUE)
    expect_identical(scan$symmetric, isSymmetric(as.matrix(M), tol = 0), info = nm)
    expect_equal(scan$diagonal, unname(Matrix::diag(M)), info = nm)
    expect_equal(scan$sums, unname(Matrix::rowSums(M)), info = nm)
    T <- methods::as(M, "TsparseMatrix")
    offx <- T@x[T@i != T@j]
    expect_identical(c(scan$off_min, scan$off_max), c(min(offx), max(offx)), info = nm)
  }
  expect_identical(unlist(tarnwick:::network_scan_cpp(Matrix::sparseMatrix(1:3, 1:3, x = 1))[c("off_min", "off_max")]),
                   c(off_min = Inf, off_max = -Inf))
  expect_identical(vapply(cases, function(M) tarnwick:::network_scan_cpp(M, TRUE)$symmetric, TRUE),
    c(symmetric = TRUE, "one value differs" = FALSE, "one-way edge" = FALSE,
      "stored zeros on both sides" = TRUE, "stored zero against an entry" = FALSE,
      "last column one-way" = FALSE))
})

test_that("the symmetry test of a large network, split among threads, misses no pair", {
  # Over 2^20 stored entries the columns are split into ranges; the faults
  # below sit at the split, or pair a column of one range with one of the
  # other.
  n <- 2^17
  set.seed(81)
  i <- sample.int(n, 5.5e5, TRUE)
  j <- sample.int(n, 5.5e5, TRUE)
  keep <- i != j
  A <- Matrix::sparseMatrix(pmin(i, j)[keep], pmax(i, j)[keep], x = runif(sum(keep)),
                            dims = c(n, n))
  A <- A + Matrix::t(A)
  expect_gte(length(A@x), 2^20)
  mid <- findInterval(length(A@x) / 2, A@p)
  # an upper entry (r, c) with r in the first half and c in the second
  far <- which(A@i < mid / 2 & rep(seq_len(n) - 1L, diff(A@p)) > mid + 10)[1]
  at <- function(k) c(A@i[k] + 1L, findInterval(k - 1, A@p))
  rc <- at(far)
  tweak <- function(r, c, v) { M <- A; M[r, c] <- v; M }
  cols <- rep(seq_len(n), diff(A@p))
  partner <- which(A@i == rc[2] - 1L & cols == rc[1])
  zeroed <- function(k) { M <- A; M@x[k] <- 0; M }
  cases <- list(
    symmetric = list(A, TRUE),
    "value across the split" = list(tweak(rc[1], rc[2], A[rc[1], rc[2]] * (1 + 1e-15)), FALSE),
    "one-way edge below the diagonal across the split" = list(tweak(mid + 5, 3, 2), FALSE),
    "one-way edge above the diagonal across the split" = list(tweak(3, mid + 5, 2), FALSE),
    "one-way edge at the split" = list(tweak(mid, mid + 1, 2), FALSE),
    "last column one-way" = list(tweak(1, n, 2), FALSE),
    "stored zeros on both sides across the split" = list(zeroed(c(far, partner)), TRUE),
    "stored zero against an entry across the split" = list(zeroed(partner), FALSE)
  )
  for (nm in names(cases)) {
    M <- methods::as(cases[[nm]][[1]], "generalMatrix")
    scan <- tarnwick:::network_scan_cpp(M, TRUE)
    expect_identical(scan$symmetric, cases[[nm]][[2]], info = nm)
    # a symmetric matrix's row sums are taken down its columns: the same
    # values in the same order, so the same sums to the last bit
    expect_identical(scan$sums, tarnwick:::network_scan_cpp(M, FALSE)$sums, info = nm)
  }
})

test_that("the symmetry test matches every pair whatever its blocks of columns and batches", {
  # Entries are sent to the block of their partner's column a batch at a
  # time: blocks of 1, 2 and 7 columns and batches of 1, 3 and all entries
  # put the faults below on every kind of boundary.
  set.seed(82)
  n <- 60
  i <- sample.int(n, 200, TRUE)
  j <- sample.int(n, 200, TRUE)
  keep <- i != j
  A <- Matrix::sparseMatrix(pmin(i, j)[keep], pmax(i, j)[keep], x = runif(sum(keep)),
                            dims = c(n, n))
  A <- methods::as(A + Matrix::t(A) + Matrix::Diagonal(n), "generalMatrix")
  cols <- rep(seq_len(n), diff(A@p))
  upper <- which(A@i + 1L < cols)
  k <- upper[length(upper) %/% 2]
  partner <- which(A@i + 1L == cols[k] & cols == A@i[k] + 1L)
  tweak <- function(r, c, v) { M <- A; M[r, c] <- v; methods::as(M, "generalMatrix") }
  zeroed <- function(k) { M <- A; M@x[k] <- 0; M }
  nudged <- function(rel) { M <- A; M@x[k] <- M@x[k] * (1 + rel); M }
  free <- which(as.matrix(A)[1, ] == 0)
  cases <- list(
    symmetric = list(A, 0, TRUE),
    "one value differs" = list(nudged(1e-15), 0, FALSE),
    "within the tolerance" = list(nudged(1e-14), 1e-12, TRUE),
    "beyond the tolerance" = list(nudged(1e-10), 1e-12, FALSE),
    "one-way edge above the diagonal" = list(tweak(1, free[2], 1), 0, FALSE),
    "one-way edge below the diagonal" = list(tweak(free[2], 1, 1), 0, FALSE),
    "last column one-way" = list(tweak(which(as.matrix(A)[, n] == 0)[1], n, 1), 0, FALSE),
    "stored zeros on both sides" = list(zeroed(c(k, partner)), 0, TRUE),
    "stored zero against an entry" = list(zeroed(partner), 0, FALSE),
    "stored zero above against an entry" = list(zeroed(k), 0, FALSE)
  )
  for (nm in names(cases)) {
    M <- cases[[nm]][[1]]
    if (cases[[nm]][[2]] == 0)
      expect_identical(isSymmetric(as.matrix(M), tol = 0), cases[[nm]][[3]], info = nm)
    for (block in c(1, 2, 7, n)) for (batch in c(1, 3, 1e6)) {
      expect_identical(tarnwick:::symmetric_in_blocks_cpp(M, cases[[nm]][[2]], block, batch),
                       cases[[nm]][[3]], info = sprintf("%s, block %g, batch %g", nm, block, batch))
    }
  }
  empty <- Matrix::sparseMatrix(integer(0), integer(0), x = numeric(0), dims = c(0, 0))
  expect_true(tarnwick:::symmetric_in_blocks_cpp(empty, 0, 1, 1))
  # blocks and batches beyond any index, and none at all
  expect_true(tarnwick:::symmetric_in_blocks_cpp(A, 0, 2^40, 1e30))
  expect_false(tarnwick:::symmetric_in_blocks_cpp(cases[["one value differs"]][[1]], 0, 2^32 - 1, 1))
  expect_error(tarnwick:::symmetric_in_blocks_cpp(A, 0, NA, 1), "at least 1")
  expect_error(tarnwick:::symmetric_in_blocks_cpp(A, 0, 1, 0), "at least 1")
})

test_that("the one-pass network parts match their Matrix arithmetic", {
  # weighted edges, a diagonal, stored zeros off and on the diagonal, an
  # isolated node (a zero degree, not stored) and node names
  A <- Matrix::sparseMatrix(i = c(1, 2, 1, 3, 2, 4, 4, 5, 3, 5),
                            j = c(2, 1, 3, 1, 4, 2, 4, 3, 5, 5),
                            x = c(0.5, 0.5, 2, 2, 0, 0, 7, 0, 1e-300, 0),
                            dims = c(6, 6), dimnames = list(letters[1:6], letters[1:6]))
  # symmetric, with the same kinds of entries: a stored zero both ways, a
  # tiny weight, a diagonal
  U <- Matrix::sparseMatrix(i = c(1, 1, 2, 3, 3, 5), j = c(2, 3, 4, 5, 6, 6),
                            x = c(0.5, 2, 0, 1e-300, 0.1, 0.3), dims = c(6, 6))
  S <- U + Matrix::t(U) + Matrix::Diagonal(x = c(0, 0, 0, 7, 0, 0))
  S <- as(as(S, "generalMatrix"), "CsparseMatrix")
  S@Dimnames <- A@Dimnames
  cases <- list(weighted = A, unnamed = unname(A), empty = A[0, 0],
                "only a diagonal" = Matrix::sparseMatrix(1:3, 1:3, x = c(1, 0, 2), dims = c(3, 3)),
                symmetric = S)
  for (nm in names(cases)) {
    M <- cases[[nm]]
    off <- M; Matrix::diag(off) <- 0; off <- Matrix::drop0(off)
    adj <- off
    L <- Matrix::drop0(as(as(Matrix::Diagonal(x = Matrix::rowSums(adj)) - adj, "generalMatrix"),
                          "CsparseMatrix"))
    L@Dimnames <- M@Dimnames
    expect_identical(tarnwick:::off_diagonal(M), off, info = nm)
    expect_identical(tarnwick:::laplacian_from_adjacency(M), L, info = nm)
    # a symmetric matrix's degrees read down its columns are the same sums
    if (isSymmetric(as.matrix(M), tol = 0))
      expect_identical(tarnwick:::laplacian_from_adjacency(M, symmetric = TRUE), L, info = nm)
  }
  expect_false(isSymmetric(as.matrix(A), tol = 0))
  expect_true(isSymmetric(as.matrix(S), tol = 0))
})

test_that("connected components match igraph's, each edge read once or both ways", {
  skip_if_not_installed("igraph")
  set.seed(7)
  # a graph with many small components and isolated nodes, its nodes in a
  # random order so that unions meet roots above and below; stored zeros
  # join nothing
  n <- 3000
  i <- sample.int(n, 1200, TRUE)
  j <- sample.int(n, 1200, TRUE)
  keep <- i != j
  A <- Matrix::sparseMatrix(i = i[keep], j = j[keep], x = 1, dims = c(n, n))
  A <- A + Matrix::t(A)
  zero <- which(Matrix::rowSums(A) == 0)[1:2]
  Z <- A + Matrix::sparseMatrix(i = zero, j = rev(zero), x = 0, dims = c(n, n))
  expect_equal(length(Z@x), length(A@x) + 2)
  path <- Matrix::bandSparse(50, k = c(-1, 1), diagonals = list(rep(1, 49), rep(1, 49)))
  rev_path <- path[50:1, 50:1]
  for (M in list(A, Z, path, rev_path)) {
    L <- graph_laplacian(M)
    g <- igraph::graph_from_adjacency_matrix(abs(as.matrix(M)) > 0, mode = "undirected")
    ref <- igraph::components(g)$membership
    ref <- match(ref, unique(ref))
    got <- tarnwick:::graph_components(L)
    expect_identical(got, ref)
    expect_identical(tarnwick:::graph_components_cpp(nrow(L), L@p, L@i, L@x), got)
    # on the adjacency itself, stored zeros and all
    M <- as(M, "generalMatrix")
    for (sym in c(TRUE, FALSE))
      expect_identical(tarnwick:::graph_components_cpp(nrow(M), M@p, M@i, M@x, sym), ref)
  }
  # read both ways, an edge stored one way only still joins its ends
  U <- as(Matrix::triu(A), "generalMatrix")
  expect_identical(tarnwick:::graph_components_cpp(n, U@p, U@i, U@x), tarnwick:::graph_components(graph_laplacian(A)))
})

test_that("overflowing degrees, mismatched names and normalised Laplacians are refused", {
  big <- matrix(0, 3, 3)
  big[1, 2:3] <- big[2:3, 1] <- 1e308
  named <- `dimnames<-`(big, rep(list(c("a", "b", "c")), 2))
  # a directed Laplacian whose four one-way edges into node 1 overflow its
  # degree once averaged with their reverses
  directed <- diag(c(0, rep(1e308, 4)))
  directed[2:5, 1] <- -1e308
  A <- matrix(c(0, 1, 0, 1, 0, 2, 0, 2, 0), 3)
  crossed <- `dimnames<-`(A, list(c("a", "b", "c"), c("a", "c", "b")))
  crossed_L <- `dimnames<-`(diag(rowSums(A)) - A, dimnames(crossed))
  # the normalised Laplacian of a star (centre 1), alone and with an
  # isolated node, and a Laplacian scaled on both sides by another diagonal
  star <- matrix(0, 4, 4)
  star[1, 2:4] <- star[2:4, 1] <- c(1, 2, 3)
  s <- 1 / sqrt(rowSums(star))
  normalised <- diag(4) - star * outer(s, s)
  lonely <- rbind(cbind(normalised, 0), 0)
  scaled <- diag(1:4) %*% (diag(rowSums(star)) - star) %*% diag(1:4)
  set.seed(5)
  x <- cbind(x = rnorm(6))
  y <- rnorm(6)
  nodes <- rep(c("a", "b", "c"), 2)
  fit <- rnc(x, y, `dimnames<-`(A, dimnames(named)), 1, nodes = nodes)
  cases <- list(
    "two weights of 1e308 in a row" = list(call = function() graph_laplacian(big),
      msg = "infinite degree at node 1: its edge weights (each finite) sum to more than the largest number"),
    "the same, sparse and named" = list(call = function() graph_laplacian(Matrix::Matrix(named, sparse = TRUE)),
      msg = "infinite degree at node 1 (\"a\")"),
    "an edge list" = list(call = function() graph_laplacian(data.frame(from = 1, to = 2:3, weight = 1e308)),
      msg = "infinite degree at node 1"),
    "a directed Laplacian averaged" = list(call = function()
      graph_laplacian(directed, type = "laplacian", directed = "symmetrise"),
      msg = "infinite degree at node 1"),
    "a fit on the overflowing network" = list(call = function() rnc(x[1:3, , drop = FALSE], y[1:3], big, 1),
      msg = "infinite degree at node 1"),
    "row names against column names" = list(call = function() graph_laplacian(crossed),
      msg = "names its rows and columns differently: row 2 is \"b\" but column 2 is \"c\""),
    "the same, sparse" = list(call = function() graph_laplacian(Matrix::Matrix(crossed, sparse = TRUE)),
      msg = "row 2 is \"b\" but column 2 is \"c\""),
    "the same, a Laplacian" = list(call = function() graph_laplacian(crossed_L),
      msg = "row 2 is \"b\" but column 2 is \"c\""),
    "a fit by node names" = list(call = function() rnc(x, y, crossed, 1, nodes = nodes),
      msg = "row 2 is \"b\" but column 2 is \"c\""),
    "a joint network for prediction" = list(call = function()
      predict(fit, data.frame(x = 1), nodes = "b", network = crossed),
      msg = "row 2 is \"b\" but column 2 is \"c\""),
    "a normalised Laplacian" = list(call = function() graph_laplacian(normalised, type = "laplacian"),
      msg = "Its diagonal is 1, as that of the symmetric normalised Laplacian I - D^-1/2 A D^-1/2 is"),
    "the same, read by kind" = list(call = function() graph_laplacian(normalised),
      msg = "Give its adjacency matrix A (type = \"adjacency\") or its Laplacian D - A instead"),
    "the same, with an isolated node" = list(call = function() graph_laplacian(lonely, type = "laplacian"),
      msg = "Its diagonal is 1"),
    "a fit on the normalised Laplacian" = list(call = function()
      rnc(cbind(x = rnorm(4)), rnorm(4), Matrix::Matrix(normalised, sparse = TRUE), 1, type = "laplacian"),
      msg = "normalised Laplacian"),
    "a Laplacian scaled by another diagonal" = list(call = function() graph_laplacian(scaled, type = "laplacian"),
      msg = "Such a penalty can be indefinite, and one that is not, such as the symmetric normalised Laplacian")
  )
  if (requireNamespace("igraph", quietly = TRUE)) {
    cases[["an igraph graph"]] <- list(call = function()
      graph_laplacian(igraph::graph_from_adjacency_matrix(big, mode = "undirected", weighted = TRUE)),
      msg = "infinite degree at node 1")
  }
  expect_input_errors(cases)
  expect_false(grepl("Its diagonal is 1", conditionMessage(error_of(graph_laplacian(scaled, type = "laplacian")))))
})

test_that("large weights, names on one side and node pairing by name give the plain-R result", {
  near <- matrix(0, 4, 4)
  near[1, 2:4] <- near[2:4, 1] <- 1e307
  nm <- c("a", "b", "c", "d")
  forms <- list(
    "weights close to overflow" = list(near, NULL),
    "row names only" = list(`rownames<-`(near / 1e307, nm), nm),
    "column names only" = list(`colnames<-`(near / 1e307, nm), nm),
    "sparse, column names only" = list(Matrix::Matrix(`colnames<-`(near / 1e307, nm), sparse = TRUE), nm)
  )
  for (f in names(forms)) {
    M <- as.matrix(forms[[f]][[1]])
    G <- graph_laplacian(forms[[f]][[1]])
    expect_identical(unname(as.matrix(G)), unname(diag(rowSums(M)) - M), info = f)
    expect_identical(dimnames(G), if (is.null(forms[[f]][[2]])) list(NULL, NULL) else list(nm, nm), info = f)
  }
  # a named network in another order than the observations, read by name
  net <- iface_network(6, seed = 11)
  perm <- c(4, 2, 6, 1, 5, 3)
  set.seed(12)
  nodes <- sample(net$names, 20, TRUE)
  x <- cbind(x = rnorm(20))
  y <- rnorm(20)
  fit <- rnc(x, y, net$A[perm, perm], 0.7, nodes = nodes)
  N <- outer(nodes, net$names[perm], "==") * 1
  ref <- oracle_fit(x, y, unname(net$L[perm, perm]), matrix(0, 1, 1), 0.7, N = N)
  expect_identical(names(fit$intercepts), net$names[perm])
  expect_equal(unname(fit$intercepts), ref$alpha, tolerance = 1e-8)
  expect_equal(unname(fit$coefficients), ref$beta, tolerance = 1e-8)
})

test_that("a normalised Laplacian that is a Laplacian (a regular graph) fits as mgcv does", {
  # on a cycle every degree is 2, so I - D^-1/2 A D^-1/2 = L / 2
  m <- 6
  A <- matrix(0, m, m)
  A[cbind(1:m, c(2:m, 1))] <- 1
  A <- A + t(A)
  nm <- paste0("n", 1:m)
  Lnorm <- diag(m) - A / 2
  dimnames(Lnorm) <- list(nm, nm)
  set.seed(13)
  node <- nm[c(1:m, sample.int(m, 18, TRUE))]
  x <- rnorm(length(node))
  y <- sin(match(node, nm)) + x + rnorm(length(node), sd = 0.2)
  lambda <- 1.5
  fit <- rnc(cbind(x = x), y, Lnorm, lambda, nodes = node, type = "laplacian")
  N <- outer(node, nm, "==") * 1
  ref <- oracle_fit(cbind(x), y, unname(Lnorm), matrix(0, 1, 1), lambda, N = N)
  expect_equal(unname(fit$intercepts), ref$alpha, tolerance = 1e-8)
  expect_equal(unname(fit$coefficients), ref$beta, tolerance = 1e-8)
  skip_if_not_installed("mgcv")
  dat <- data.frame(y = y, x = x, node = factor(node, levels = nm))
  form <- y ~ x + s(node, bs = "mrf", xt = list(penalty = Lnorm))
  S.scale <- mgcv::gam(form, data = dat, fit = FALSE)$smooth[[1]]$S.scale
  g <- mgcv::gam(form, data = dat, sp = lambda * S.scale)
  expect_equal(unname(fitted(fit)), unname(fitted(g)), tolerance = 1e-7)
  expect_equal(unname(fit$coefficients), unname(coef(g)["x"]), tolerance = 1e-7)
})

test_that("edge weights come only from a column named weight; other numbers are refused", {
  from <- c(1, 2, 3, 1); to <- c(2, 3, 4, 4); w <- c(0.5, 2, 1, 3)
  weighted <- laplacian_by_hand(4, from, to, w)
  plain <- laplacian_by_hand(4, from, to)
  read <- list(
    "weight" = list(data.frame(from, to, weight = w), weighted),
    "Weights, first" = list(data.frame(Weights = w, from, to), weighted),
    "WEIGHT beside a year" = list(data.frame(from, to, year = 2001:2004, WEIGHT = w), weighted),
    "named matrix" = list(cbind(from, to, weight = w), weighted),
    "a text column" = list(data.frame(from, to, kind = c("road", "rail", "road", "air")), plain),
    "a factor column" = list(data.frame(from, to, kind = factor(c("a", "b", "a", "b"))), plain),
    "a date column" = list(data.frame(from, to, since = as.Date("2020-01-01") + 0:3), plain),
    "two columns" = list(data.frame(from, to), plain)
  )
  for (nm in names(read))
    expect_identical(unname(as.matrix(graph_laplacian(read[[nm]][[1]]))), read[[nm]][[2]], info = nm)
  fails <- list(
    "a year" = list(call = function() graph_laplacian(data.frame(from, to, year = 2001:2004)),
      msg = "`network` has a column of numbers, \"year\", beside its node ids, but edge weights are only read from a column named \"weight\": to use it as the edge weights, name it so (colnames(network)[3] <- \"weight\"); otherwise drop it (network[, c(\"from\", \"to\")])"),
    "a distance after the weights' place" = list(call = function()
      graph_laplacian(data.frame(a = from, b = to, kind = "road", km = w)),
      msg = "column of numbers, \"km\""),
    "a logical column" = list(call = function() graph_laplacian(data.frame(from, to, open = TRUE)),
      msg = "column of numbers, \"open\""),
    "an unnamed matrix" = list(call = function() graph_laplacian(cbind(from, to, w, deparse.level = 0)),
      msg = "column 3 (unnamed), beside its node ids, but edge weights are only read from a column named \"weight\": to use it as the edge weights, name it so (colnames(network) <- c(\"from\", \"to\", \"weight\")); otherwise drop it (network[, c(1, 2)])"),
    "numbers as text in a matrix of names" = list(call = function()
      graph_laplacian(cbind(c("a", "b"), c("b", "c"), c("1.5", "2"))),
      msg = "column 3 (unnamed)"),
    "two weight columns" = list(call = function() graph_laplacian(data.frame(from, to, weight = w, Weights = w)),
      msg = "has 2 columns of edge weights (\"weight\", \"Weights\"); keep one"),
    "weights and one id column" = list(call = function() graph_laplacian(data.frame(from, weight = w)),
      msg = "needs two columns of node ids beside its column \"weight\" of edge weights"),
    "a fit on such a list" = list(call = function()
      rnc(cbind(x = 1:4), c(1, 3, 2, 4), data.frame(from, to, year = 2001:2004), 1),
      msg = "column of numbers, \"year\"")
  )
  expect_input_errors(fails)
})

test_that("an edge list holding both directions of each edge is read once", {
  from <- c(1, 2, 3, 1, 4); to <- c(2, 3, 4, 4, 4); w <- c(0.5, 2, 1, 3, 7)
  once <- laplacian_by_hand(4, from, to, w)
  # the self loop (4, 4) is listed once: it counts for nothing anyway
  twice <- data.frame(from = c(from, to[-5]), to = c(to, from[-5]), weight = c(w, w[-5]))
  nm <- c("a", "b", "c", "d")
  named <- data.frame(from = nm[twice$from], to = nm[twice$to], weight = twice$weight)
  nudged <- twice
  nudged$weight[7] <- nudged$weight[7] * (1 + 1e-13)
  unequal <- twice
  unequal$weight[6] <- 1.5
  avg <- once
  avg[1, 2] <- avg[2, 1] <- -1
  diag(avg) <- 0
  diag(avg) <- -rowSums(avg)
  cases <- list(
    "both ways" = list(twice, list(), once, "tarnwick_edges_both_directions"),
    "both ways, shuffled" = list(twice[c(9, 3, 1, 6, 2, 8, 4, 7, 5), ], list(), once,
                                 "tarnwick_edges_both_directions"),
    "both ways by name" = list(named, list(), once, "tarnwick_edges_both_directions"),
    "both ways, one weight rounded" = list(nudged, list(), once, "tarnwick_edges_both_directions"),
    "both ways, different weights, averaged" = list(unequal, list(directed = "symmetrise"), avg, NULL),
    # a repeated row, same direction: the weights add up
    "one way, a row repeated" = list(data.frame(from = c(from, 1), to = c(to, 2), weight = c(w, 1)),
                                     list(), laplacian_by_hand(4, c(from, 1), c(to, 2), c(w, 1)), NULL),
    "partly both ways" = list(twice[-9, ], list(),
                              laplacian_by_hand(4, twice$from[-9], twice$to[-9], twice$weight[-9]),
                              "tarnwick_edges_partly_both_directions")
  )
  for (nm in names(cases)) {
    f <- cases[[nm]]
    call <- function() do.call(graph_laplacian, c(list(f[[1]]), f[[2]]))
    G <- if (is.null(f[[4]])) expect_silent(call()) else with_message(call(), f[[4]])
    expect_equal(unname(as.matrix(G)), f[[3]], tolerance = 1e-12, info = nm)
  }
  # the directions counted, and a pair named
  msg <- conditionMessage(tryCatch(graph_laplacian(twice[-9, ]), message = identity))
  expect_match(msg, "lists 3 of its 4 edges in both directions", fixed = TRUE)
  expect_match(conditionMessage(tryCatch(graph_laplacian(twice), message = identity)),
               "lists each of its 4 edges in both directions", fixed = TRUE)
  err <- error_of(graph_laplacian(unequal))
  expect_s3_class(err, "tarnwick_input_error")
  expect_match(conditionMessage(err), "lists every edge in both directions, but with different weights (1.5 from node \"2\" to \"1\", 0.5 back): it is a directed network; use directed = \"symmetrise\"",
               fixed = TRUE)
  # a fit on the list from both ends is the fit on the list of each edge once
  set.seed(21)
  x <- cbind(x = rnorm(4)); y <- rnorm(4)
  f2 <- suppressMessages(rnc(x, y, twice, 2))
  f1 <- rnc(x, y, data.frame(from, to, weight = w), 2)
  expect_equal(f2$intercepts, f1$intercepts, tolerance = 1e-12)
})

test_that("neighbour lists, and Boston's as an edge list from both ends, give the hand-built Laplacian", {
  skip_if_not_installed("spData")
  e <- new.env()
  utils::data("boston", package = "spData", envir = e)
  utils::data("columbus", package = "spData", envir = e)
  for (nb_name in c("boston.soi", "col.gal.nb")) {
    nb <- e[[nb_name]]
    m <- length(nb)
    from <- rep(seq_along(nb), lengths(nb))
    to <- unlist(nb)
    keep <- to > 0
    from <- from[keep]; to <- to[keep]
    # the nb list is symmetric: each neighbour pair once is i < j
    L <- laplacian_by_hand(m, from[from < to], to[from < to])
    ids <- as.character(attr(nb, "region.id"))
    both <- with_message(graph_laplacian(data.frame(from = from, to = to)),
                         "tarnwick_edges_both_directions")
    expect_equal(unname(as.matrix(both)), L, info = nb_name)
    expect_equal(unname(as.matrix(graph_laplacian(cbind(from, to)[from < to, ], n = m))), L,
                 info = nb_name)
    G <- graph_laplacian(nb)
    expect_equal(unname(as.matrix(G)), L, info = nb_name)
    expect_identical(rownames(G), ids, info = nb_name)
  }
  # a node that lists a neighbour which does not list it back: directed
  nb <- structure(list(c(2L, 3L), 1L, 0L, 3L), class = "nb", region.id = c("a", "b", "c", "d"))
  err <- error_of(graph_laplacian(nb))
  expect_s3_class(err, "tarnwick_input_error")
  expect_match(conditionMessage(err), "`network` is a directed network: in its neighbour list node 1 (\"a\") lists node 3 (\"c\"), but node 3 (\"c\") does not list node 1 (\"a\"); use directed = \"symmetrise\"",
               fixed = TRUE)
  expect_equal(unname(as.matrix(graph_laplacian(nb, directed = "symmetrise"))),
               laplacian_by_hand(4, c(1, 1, 4), c(2, 3, 3), c(1, 0.5, 0.5)))
  bad <- list(
    "beyond the nodes" = list(call = function() graph_laplacian(structure(list(2L, 3L), class = "nb")),
      msg = "is a neighbour list of 2 nodes, but element 2 holds 3: its neighbours must be node positions from 1 to 2 (or 0 alone, for a node without neighbours)"),
    "a 0 among neighbours" = list(call = function() graph_laplacian(structure(list(c(0L, 2L), 1L), class = "nb")),
      msg = "element 1 holds 0"),
    "names of another length" = list(call = function()
      graph_laplacian(structure(list(2L, 1L), class = "nb", region.id = 1:3)),
      msg = "its attribute \"region.id\" names 3"),
    "spatial weights" = list(call = function()
      graph_laplacian(structure(list(style = "B", neighbours = nb, weights = lapply(nb, sign)),
                                class = c("listw", "nb"))),
      msg = "give their neighbour list (network$neighbours)")
  )
  expect_input_errors(bad)
})

test_that("reading choices are checked by name", {
  A <- matrix(c(0, 1, 1, 0), 2)
  expect_input_errors(list(
    "a type cut short" = list(call = function() graph_laplacian(A, type = "adj"),
      msg = "`type` must be one of \"auto\", \"adjacency\", \"laplacian\", \"edgelist\", not adj"),
    "two types" = list(call = function() graph_laplacian(A, type = c("adjacency", "laplacian")),
      msg = "`type` must be one of"),
    "directed" = list(call = function() graph_laplacian(A, directed = TRUE),
      msg = "`directed` must be one of \"refuse\", \"symmetrise\", \"symmetrize\", not TRUE"),
    "a fit" = list(call = function() rnc(cbind(x = 1:2), 1:2, A, 1, directed = "average"),
      msg = "`directed` must be one of")))
  expect_equal(unname(as.matrix(graph_laplacian(A, directed = "symmetrize"))), diag(2) - A)
})

# Shared pieces of the benchmark suite: timing, graphs and the results table.
suppressPackageStartupMessages(library(tarnwick))

# Median elapsed seconds of `reps` runs of f() (after one warm-up run).
bench_median <- function(f, reps = 5, warmup = TRUE) {
  if (warmup) f()
  median(vapply(seq_len(reps), function(i) system.time(f())[["elapsed"]], 0))
}

# The comma-separated values of environment variable `var`, or `default`.
env_list <- function(var, default) {
  v <- Sys.getenv(var, "")
  if (nzchar(v)) strsplit(v, ",")[[1]] else default
}

# Which BLAS and LAPACK this R runs with.
blas_in_use <- function() {
  si <- utils::sessionInfo()
  sprintf("BLAS: %s; LAPACK: %s", si$BLAS, si$LAPACK)
}

# Dense Laplacian of a random graph on n nodes with average degree about
# `deg` (plus a path so that it is connected).
bench_laplacian <- function(n, deg = 10, seed = 1) {
  set.seed(seed)
  A <- matrix(0, n, n)
  A[cbind(1:(n - 1), 2:n)] <- 1
  m <- round(n * deg / 2) - (n - 1)
  e <- cbind(sample.int(n, m, TRUE), sample.int(n, m, TRUE))
  e <- e[e[, 1] != e[, 2], , drop = FALSE]
  A[e] <- 1
  A <- pmax(A, t(A))
  diag(rowSums(A)) - A
}

# Sparse Laplacian of a random graph on n nodes with about n * deg / 2
# edges of weight 1 (not necessarily connected).
random_graph <- function(n, deg, seed) {
  set.seed(seed)
  m <- n * deg / 2
  e <- cbind(sample.int(n, m, TRUE), sample.int(n, m, TRUE))
  e <- e[e[, 1] != e[, 2], ]
  A <- Matrix::sparseMatrix(e[, 1], e[, 2], x = 1, dims = c(n, n))
  A <- A + Matrix::t(A)
  A@x[] <- 1
  graph_laplacian(A)
}

# Edges (two columns of node numbers) of a graph family on about n nodes: a
# square lattice (degree 4, n rounded to a square), a random geometric graph
# of the given radius, a random graph of `edges` edges, or a ten-block
# stochastic block model of about `block_degree` neighbours within a block
# and 1.5 across.
family_edges <- function(family, n, radius, edges, block_degree) {
  switch(family,
    lattice = {
      s <- round(sqrt(n))
      igraph::as_edgelist(igraph::make_lattice(c(s, s)), names = FALSE)
    },
    geometric = igraph::as_edgelist(igraph::sample_grg(n, radius), names = FALSE),
    random = igraph::as_edgelist(igraph::sample_gnm(n, edges), names = FALSE),
    block = {
      k <- 10
      pm <- matrix(1.5 / (n - n / k), k, k)
      diag(pm) <- block_degree / (n / k)
      igraph::as_edgelist(igraph::sample_sbm(n, pm, rep(n / k, k)),
                          names = FALSE)
    })
}

# Edges (two-column matrix) of the scan's graph families on N nodes:
# random4 and random10 G(n, m) graphs of average degree 4 and 10, the most
# nearly square lattice, a random geometric graph of radius
# sqrt(1.5 log N / (pi N)), a ten-block model of average degree about 8, a
# star, a path, and five random components each with a ring.
scan_edges <- function(family, N) {
  el <- function(g) igraph::as_edgelist(g, names = FALSE)
  ring <- function(v) cbind(v, c(v[-1], v[1]))
  switch(family,
    random4 = el(igraph::sample_gnm(N, 2 * N)),
    random10 = el(igraph::sample_gnm(N, 5 * N)),
    lattice = {
      r <- max(which(N %% seq_len(floor(sqrt(N))) == 0))
      el(igraph::make_lattice(c(r, N / r)))
    },
    geometric = el(igraph::sample_grg(N, sqrt(1.5 * log(N) / (pi * N)))),
    block = {
      k <- 10
      sizes <- tabulate(rep_len(seq_len(k), N), k)
      pm <- matrix(1.5 / (N - N / k), k, k)
      diag(pm) <- 6.5 / (N / k)
      el(igraph::sample_sbm(N, pm, sizes))
    },
    star = el(igraph::make_star(N, mode = "undirected")),
    path = el(igraph::make_lattice(N)),
    disconnected = {
      comp <- rep_len(1:5, N)
      do.call(rbind, lapply(1:5, function(k) {
        v <- which(comp == k)
        e <- el(igraph::sample_gnm(length(v), 2 * length(v)))
        rbind(cbind(v[e[, 1]], v[e[, 2]]), ring(v))
      }))
    })
}

# Unweighted Laplacian (general dgCMatrix) of the graph on n nodes with the
# edges e (repeated edges and either direction counted once).
laplacian_of_edges <- function(e, n) {
  A <- Matrix::sparseMatrix(e[, 1], e[, 2], x = 1, dims = c(n, n))
  A <- A + Matrix::t(A)
  A@x[] <- 1
  as(as(Matrix::Diagonal(x = Matrix::rowSums(A)) - A, "CsparseMatrix"),
     "generalMatrix")
}

# Unweighted Laplacian (dgCMatrix) of a graph family on about n nodes: a
# square lattice (degree 4), or a random geometric graph, a random graph or
# a ten-block stochastic block model with average degree about 10; every
# family but the lattice also gets a ring through all nodes, so that it is
# connected.
family_laplacian <- function(family, n, seed = 1) {
  set.seed(seed)
  e <- family_edges(family, n, radius = sqrt(8 / (pi * n)), edges = 4 * n,
                    block_degree = 6.5)
  n <- if (family == "lattice") round(sqrt(n))^2 else n
  if (family != "lattice") e <- rbind(e, cbind(seq_len(n), c(2:n, 1)))
  laplacian_of_edges(e, n)
}

# Values on the nodes of the Laplacian L that vary smoothly over the graph:
# independent normals with standard deviation sd, averaged with the
# neighbours' mean `steps` times (isolated nodes keep their values).
smooth_over <- function(L, sd = 1, steps = 5) {
  deg <- Matrix::diag(L)
  a <- stats::rnorm(nrow(L), sd = sd)
  for (k in seq_len(steps)) {
    a <- a - 0.5 * as.numeric(L %*% a) / pmax(deg, 1)
  }
  a
}

# A draw from N(0, s^2 L^+) on the nodes of the Laplacian L: the prior of
# the intercepts of a fit with network penalty lambda and scale sigma is
# this with s = sigma / sqrt(lambda), plus free component means. With the
# weighted incidence matrix B (L = B'B) and z ~ N(0, I) on the edges,
# x = L^+ B'z has covariance L^+. L x = B'z is solved by a sparse Cholesky
# factor of L with the first node of each connected component held at 0
# (B'z sums to 0 over each component, so the held rows hold too), and each
# component is then centred, which gives the solution of least norm.
prior_draw <- function(L, s = 1) {
  n <- nrow(L)
  e <- Matrix::summary(Matrix::tril(methods::as(L, "CsparseMatrix"), -1))
  e <- e[e$x != 0, , drop = FALSE]
  r <- sqrt(-e$x) * stats::rnorm(nrow(e))
  b <- tabulate_sum(e$i, r, n) - tabulate_sum(e$j, r, n)
  comp <- tarnwick:::graph_components(L)
  free <- duplicated(comp)
  x <- numeric(n)
  if (any(free)) {
    R <- Matrix::Cholesky(methods::as(L[free, free], "CsparseMatrix"), LDL = FALSE)
    x[free] <- as.numeric(Matrix::solve(R, b[free], system = "A"))
  }
  s * (x - stats::ave(x, comp))
}

# Sums of v by the integer positions idx in 1..n.
tabulate_sum <- function(idx, v, n) {
  out <- numeric(n)
  s <- rowsum(v, idx)
  out[as.integer(rownames(s))] <- s
  out
}

# The peak resident memory of this process in MB (NA where /proc is absent).
peak_resident_mb <- function() {
  status <- tryCatch(readLines("/proc/self/status"), error = function(e) character())
  hwm <- grep("^VmHWM:", status, value = TRUE)
  if (!length(hwm)) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", hwm)) / 1024
}

# The lines of a markdown table of a data frame, numbers to 4 digits.
md_table <- function(rows) {
  fmt <- rows
  num <- vapply(fmt, is.numeric, TRUE)
  fmt[num] <- lapply(fmt[num], function(x) formatC(x, digits = 4, format = "g"))
  c(paste("|", paste(names(fmt), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(fmt)), collapse = " | "), "|"),
    apply(fmt, 1, function(r) paste("|", paste(r, collapse = " | "), "|")))
}

# The machine's cores, and how many of them this process may run on where
# that is fewer (a run under taskset), as the results' header says it.
cores_in_use <- function() {
  all <- parallel::detectCores()
  usable <- suppressWarnings(as.integer(system2("nproc", stdout = TRUE)))
  if (length(usable) == 1 && !is.na(usable) && usable < all) {
    sprintf("%d cores, %d in use", all, usable)
  } else sprintf("%d cores", all)
}

# Prints a results table and writes it to bench/results/<topic>.md.
# rows: a data frame with at least the columns case and seconds.
bench_report <- function(topic, rows, notes = character()) {
  dir.create("bench/results", showWarnings = FALSE, recursive = TRUE)
  hdr <- c(sprintf("# %s", topic), "",
           sprintf("Run: %s on %s (%s)", format(Sys.time(), "%Y-%m-%d %H:%M"),
                   Sys.info()[["nodename"]], cores_in_use()),
           blas_in_use(), "")
  out <- c(hdr, md_table(rows), if (length(notes)) c("", notes))
  writeLines(out)
  writeLines(out, file.path("bench/results", paste0(topic, ".md")))
  invisible(rows)
}

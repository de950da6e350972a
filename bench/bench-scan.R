# A scan of the dense-input routines over graph families, sizes, weight
# matrices and network penalties, each timed against the one dense LAPACK
# solve (plus the small p x p algebra) that a careful R user would write for
# the same answer. The routines choose between the dense solve, sparse
# Cholesky and conjugate gradients by a cost model; the scan looks for the
# cells where that choice costs much more than the dense solve.
#
# SCAN_N (comma-separated sizes) and SCAN_FAMILIES narrow the grid for a
# quick run; SCAN_CELLS names an .rds file that receives every cell as it is
# measured.
source("bench/common.R")

p <- 10
Q <- diag(0.1, p)
K <- 20
tol <- 1e-8
ns <- as.integer(env_list("SCAN_N", c(300, 500, 1000, 2000, 4000)))
families <- env_list("SCAN_FAMILIES", c("random4", "random10", "lattice",
                                        "geometric", "block", "star", "path",
                                        "disconnected"))
all_families <- c("random4", "random10", "lattice", "geometric", "block",
                  "star", "path", "disconnected")
cells_file <- Sys.getenv("SCAN_CELLS", file.path(tempdir(), "scan-cells.rds"))
targets <- c(I = 1.3, `2I` = 1.3, diag = 1.3, dense = 1.5)

# ---------------------------------------------------------------- graphs

# Dense Laplacian of unit edge weights from an edge list on N nodes.
dense_laplacian <- function(e, N) {
  A <- matrix(0, N, N)
  e <- e[e[, 1] != e[, 2], , drop = FALSE]
  A[e] <- 1
  A[e[, 2:1, drop = FALSE]] <- 1
  diag(rowSums(A)) - A
}

# Splits N nodes into training and n_new new ones such that every new node
# has a training neighbour (so that L22 is non-singular): new nodes are taken
# in random order, each keeping one of its neighbours in training.
split_new <- function(Lj, n_new) {
  N <- nrow(Lj)
  is_new <- anchored <- logical(N)
  for (v in sample.int(N)) {
    if (sum(is_new) >= n_new) break
    if (anchored[v]) next
    nb <- which(Lj[v, ] != 0)
    nb <- nb[nb != v & !is_new[nb]]
    if (length(nb)) {
      is_new[v] <- TRUE
      anchored[nb[1]] <- TRUE
    }
  }
  list(tr = which(!is_new), nw = which(is_new))
}

# Everything one (family, n) block of cells needs, from a fixed seed.
make_case <- function(family, n) {
  set.seed(1000 * match(family, all_families) + n)
  L <- dense_laplacian(scan_edges(family, n), n)
  X <- matrix(rnorm(n * p), n, p)
  beta0 <- seq(0.5, -0.5, length.out = p)
  alpha0 <- smooth_over(L)
  eta <- alpha0 + drop(X %*% beta0)
  Y <- matrix(eta + rnorm(n))
  Yb <- matrix(rbinom(n, 1, plogis(eta)))
  w <- runif(n, 0.5, 2)
  V <- matrix(rnorm(n * 3), n, 3) / sqrt(n)
  # node ids: n observations on m = n / 2 nodes, every node observed
  m <- n %/% 2
  Lm <- dense_laplacian(scan_edges(family, m), m)
  node <- sample(c(seq_len(m), sample.int(m, n - m, TRUE)))
  Z <- matrix(0, n, m)
  Z[cbind(seq_len(n), node)] <- 1
  # path prediction: n training and n / 4 new nodes of one graph
  N <- n + n %/% 4
  Lj <- dense_laplacian(scan_edges(family, N), N)
  s <- split_new(Lj, n %/% 4)
  Xj <- matrix(rnorm(N * p), N, p)
  Yj <- matrix(smooth_over(Lj) + drop(Xj %*% beta0) + rnorm(N))
  pred <- list(X = Xj[s$tr, , drop = FALSE], Y = Yj[s$tr, , drop = FALSE],
               L = Lj[s$tr, s$tr], Xnew = Xj[s$nw, , drop = FALSE],
               Ynew = Yj[s$nw, , drop = FALSE], L22 = Lj[s$nw, s$nw],
               L21 = Lj[s$nw, s$tr])
  list(family = family, n = n, L = L, X = X, Y = Y, Yb = Yb, w = w, V = V,
       m = m, Lm = Lm, node = node, Z = Z, pred = pred)
}

# The n x n weight matrix of kind `kind` for n observations.
weights_of <- function(case, kind) {
  n <- case$n
  if (kind == "dense") {
    W <- tcrossprod(case$V)
    diag(W) <- diag(W) + case$w
    return(W)
  }
  diag(switch(kind, I = rep(1, n), `2I` = rep(2, n), diag = case$w), n)
}

gammas <- lapply(10^seq(-2, 2, length.out = K),
                 function(c) c * seq(0.5, 1.5, length.out = p))

# ---------------------------------------------------------------- references

# A + diag(d), in place on A's diagonal.
add_diagonal <- function(A, d) {
  ii <- seq.int(1, by = nrow(A) + 1, length.out = nrow(A))
  A[ii] <- A[ii] + d
  A
}

# The fit from S = A^-1 [WY, WX]: beta from the p x p system, then alpha.
finish_fit <- function(S, X, Y, WX, UX = WX, Q) {
  SY <- S[, 1, drop = FALSE]
  SX <- S[, -1, drop = FALSE]
  G <- crossprod(WX, X) + Q - crossprod(UX, SX)
  R <- crossprod(WX, Y) - crossprod(UX, SY)
  beta <- solve(G, R)
  list(alpha = SY - SX %*% beta, beta = beta)
}

# solve(W + lambda L, [WY, WX]) and the p x p solve, W the weight matrix as
# the routine gets it; the logistic steps give their diagonal weights as d
# instead, applied by rows.
dense_fit <- function(X, Y, L, Q, W, lambda, d = NULL) {
  if (is.null(d)) {
    WYX <- W %*% cbind(Y, X)
    A <- W + lambda * L
  } else {
    WYX <- d * cbind(Y, X)
    A <- add_diagonal(lambda * L, d)
  }
  finish_fit(solve(A, WYX), X, Y, WYX[, -1, drop = FALSE],
             WYX[, -1, drop = FALSE], Q)
}

# The node-id form: A = Z'WZ + lambda L, with Z'M formed as sums by node.
dense_nodeids <- function(X, Y, Lm, Q, W, node, lambda) {
  WYX <- W %*% cbind(Y, X)
  A <- rowsum(t(rowsum(W, node)), node) + lambda * Lm
  U <- rowsum(WYX, node)
  finish_fit(solve(A, U), X, Y, WYX[, -1, drop = FALSE],
             U[, -1, drop = FALSE], Q)
}

# A path from S = A^-1 [U_Y, U_X] (U = Z'[Y, X], Z = I without node ids).
dense_path_steps <- function(S, X, Y, UX) {
  SY <- S[, 1, drop = FALSE]
  SX <- S[, -1, drop = FALSE]
  Tm <- crossprod(X) - crossprod(UX, SX)
  e <- eigen((Tm + t(Tm)) / 2, symmetric = TRUE)
  V <- e$vectors[, p:1]
  dv <- e$values[p:1]
  g <- crossprod(V, crossprod(X, Y) - crossprod(UX, SY))
  beta <- vapply(gammas, function(gm) drop(V %*% (g / (dv + gm))), numeric(p))
  list(alpha = drop(SY) - SX %*% beta, beta = beta)
}

dense_path <- function(X, Y, L, lambda) {
  A <- add_diagonal(lambda * L, 1)
  dense_path_steps(solve(A, cbind(Y, X)), X, Y, X)
}

dense_nodeids_path <- function(X, Y, Lm, node, lambda) {
  A <- add_diagonal(lambda * Lm, tabulate(node, nrow(Lm)))
  U <- rowsum(cbind(Y, X), node)
  dense_path_steps(solve(A, U), X, Y, U[, -1, drop = FALSE])
}

dense_path_predict <- function(d, lambda) {
  f <- dense_path(d$X, d$Y, d$L, lambda)
  a_new <- solve(d$L22, -d$L21 %*% f$alpha)
  errs <- colMeans((drop(d$Ynew) - (a_new + d$Xnew %*% f$beta))^2)
  list(alpha = f$alpha, beta = f$beta, errs = errs)
}

# `iters` reweighted least-squares steps from theta = 0, each one dense
# solve of diag(w) + lambda L against 1 + p columns.
dense_logistic <- function(X, Y, L, Q, lambda, iters) {
  alpha <- numeric(nrow(X))
  beta <- numeric(p)
  for (i in seq_len(iters)) {
    eta <- alpha + drop(X %*% beta)
    mu <- plogis(eta)
    w <- mu * (1 - mu)
    f <- dense_fit(X, matrix(eta + (drop(Y) - mu) / w), L, Q, NULL, lambda, w)
    alpha <- drop(f$alpha)
    beta <- drop(f$beta)
  }
  list(alpha = alpha, beta = beta, w = w)
}

# ---------------------------------------------------------------- routines

# Largest difference relative to the largest reference entry, over the
# components named in `parts`; where `keep` names a part, over its entries
# `keep[[part]]` only.
rel_diff <- function(got, ref, parts, keep = list()) {
  max(vapply(parts, function(k) {
    i <- if (is.null(keep[[k]])) TRUE else keep[[k]]
    g <- as.numeric(got[[k]])[i]
    r <- as.numeric(ref[[k]])[i]
    max(abs(g - r)) / max(abs(r), 1e-300)
  }, 0))
}

# The intercepts of a logistic fit whose optimum is finite: those of the
# graph's components whose responses are not all equal. The others (an
# isolated node, a component of only 0s or only 1s) are separated and grow
# without bound until the fit stops on extreme probabilities, wherever its
# reweighted steps happened to lead.
identified_intercepts <- function(L, y) {
  g <- igraph::graph_from_adjacency_matrix((L != 0) * 1, "undirected", diag = FALSE)
  part <- igraph::components(g)$membership
  mixed <- tapply(y, part, function(v) length(unique(v)) > 1)
  keep <- which(mixed[part])
  stopifnot(length(keep) > 0)
  keep
}

# Each routine: the weights and penalties it is run with, and for a cell the
# routine's call, the reference's call, the compared parts and the system
# whose solve the routine chooses a method for (matrix A, right-hand side B).
routines <- list(
  rnc_solver = list(
    W = c("I", "2I", "diag", "dense"), lambda = c(0.01, 1, 100),
    cell = function(cs, wk, lambda) {
      W <- weights_of(cs, wk)
      list(routine = function() rnc_solver(cs$X, cs$Y, cs$L, Q, W, lambda),
           reference = function() dense_fit(cs$X, cs$Y, cs$L, Q, W, lambda),
           parts = c("alpha", "beta"),
           system = function() {
             list(A = W + lambda * cs$L,
                  B = cbind(W %*% cs$Y, W %*% cs$X))
           })
    }),
  rnc_solver_naive = list(
    W = c("I", "diag", "dense"), lambda = c(1, 100),
    cell = function(cs, wk, lambda) {
      W <- weights_of(cs, wk)
      list(routine = function() rnc_solver_naive(cs$X, cs$Y, cs$L, Q, W, lambda),
           reference = function() dense_fit(cs$X, cs$Y, cs$L, Q, W, lambda),
           parts = c("alpha", "beta"),
           system = function() {
             WX <- W %*% cs$X
             list(A = rbind(cbind(W + lambda * cs$L, WX),
                            cbind(t(WX), crossprod(WX, cs$X) + Q)),
                  B = rbind(W %*% cs$Y, crossprod(WX, cs$Y)))
           })
    }),
  rnc_nodeids_solver = list(
    W = c("I", "diag", "dense"), lambda = c(1, 100),
    cell = function(cs, wk, lambda) {
      W <- weights_of(cs, wk)
      list(routine = function() rnc_nodeids_solver(cs$X, cs$Y, cs$Lm, Q, W, cs$Z, lambda),
           reference = function() dense_nodeids(cs$X, cs$Y, cs$Lm, Q, W, cs$node, lambda),
           parts = c("alpha", "beta"),
           system = function() {
             list(A = rowsum(t(rowsum(W, cs$node)), cs$node) + lambda * cs$Lm,
                  B = rowsum(W %*% cbind(cs$Y, cs$X), cs$node))
           })
    }),
  rnc_nodeids_solver_naive = list(
    W = c("I", "diag", "dense"), lambda = c(1, 100),
    cell = function(cs, wk, lambda) {
      W <- weights_of(cs, wk)
      list(routine = function() rnc_nodeids_solver_naive(cs$X, cs$Y, cs$Lm, Q, W, cs$Z, lambda),
           reference = function() dense_nodeids(cs$X, cs$Y, cs$Lm, Q, W, cs$node, lambda),
           parts = c("alpha", "beta"),
           system = function() {
             ZX <- cbind(cs$Z, cs$X)
             M <- crossprod(ZX, W %*% ZX)
             M[seq_len(cs$m), seq_len(cs$m)] <- M[seq_len(cs$m), seq_len(cs$m)] + lambda * cs$Lm
             M[cs$m + seq_len(p), cs$m + seq_len(p)] <- M[cs$m + seq_len(p), cs$m + seq_len(p)] + Q
             list(A = M, B = crossprod(ZX, W %*% cs$Y))
           })
    }),
  rnc_solver_path = list(
    W = "I", lambda = c(1, 100),
    cell = function(cs, wk, lambda) {
      list(routine = function() rnc_solver_path(cs$X, cs$Y, cs$L, lambda, gammas),
           reference = function() dense_path(cs$X, cs$Y, cs$L, lambda),
           parts = c("alpha", "beta"),
           system = function() {
             list(A = diag(cs$n) + lambda * cs$L, B = cbind(cs$Y, cs$X))
           })
    }),
  rnc_solver_path_predict = list(
    W = "I", lambda = c(1, 100),
    cell = function(cs, wk, lambda) {
      d <- cs$pred
      list(routine = function() {
             rnc_solver_path_predict(d$X, d$Y, d$L, d$Xnew, d$Ynew, d$L22,
                                     d$L21, lambda, gammas, TRUE)
           },
           reference = function() dense_path_predict(d, lambda),
           parts = c("alpha", "beta", "errs"),
           system = function() {
             list(A = diag(nrow(d$L)) + lambda * d$L, B = cbind(d$Y, d$X))
           })
    }),
  rnc_nodeids_solver_path = list(
    W = "I", lambda = c(1, 100),
    cell = function(cs, wk, lambda) {
      list(routine = function() {
             r <- rnc_nodeids_solver_path(cs$X, cs$Y, cs$Lm, lambda, gammas, cs$Z)
             list(alpha = r$alpha_nodeids, beta = r$beta)
           },
           reference = function() dense_nodeids_path(cs$X, cs$Y, cs$Lm, cs$node, lambda),
           parts = c("alpha", "beta"),
           system = function() {
             list(A = diag(tabulate(cs$node, cs$m)) + lambda * cs$Lm,
                  B = rowsum(cbind(cs$Y, cs$X), cs$node))
           })
    }),
  rnc_logistic_solver = list(
    W = "I", lambda = c(1, 100),
    cell = function(cs, wk, lambda) {
      iters <- NA_integer_
      theta0 <- matrix(0, cs$n + p)
      list(routine = function() {
             lines <- utils::capture.output(
               r <- rnc_logistic_solver(cs$X, cs$Yb, cs$L, Q, lambda, theta0,
                                        100L, tol, TRUE))
             iters <<- sum(grepl("^Finish iteration|^Maximum", lines))
             r
           },
           reference = function() dense_logistic(cs$X, cs$Yb, cs$L, Q, lambda, iters),
           parts = c("alpha", "beta"),
           keep = list(alpha = identified_intercepts(cs$L, cs$Yb)),
           iterations = function() iters,
           system = function() {
             f <- dense_logistic(cs$X, cs$Yb, cs$L, Q, lambda, iters - 1)
             eta <- f$alpha + drop(cs$X %*% f$beta)
             mu <- plogis(eta)
             w <- mu * (1 - mu)
             z <- eta + (drop(cs$Yb) - mu) / w
             list(A = diag(w) + lambda * cs$L, B = cbind(w * z, w * cs$X))
           })
    })
)

# ---------------------------------------------------------------- timing

# One cell: unless `quick` (by default n > 1000), a warm-up of each, then
# `runs` alternating runs (each run repeating the call so that the
# reference takes at least 50 ms); when quick, one alternating pair. The
# answers of the first runs are compared.
time_cell <- function(cl, n, runs = 3, quick = n > 1000) {
  el <- function(f) system.time(f(), gcFirst = FALSE)[["elapsed"]]
  if (!quick) {
    got <- cl$routine()
    t1 <- system.time(ref <- cl$reference(), gcFirst = FALSE)[["elapsed"]]
    inner <- max(1L, min(200L, as.integer(ceiling(0.05 / max(t1, 1e-4)))))
    many <- function(f) function() for (i in seq_len(inner)) f()
    fr <- many(cl$routine)
    fd <- many(cl$reference)
    tr <- td <- numeric(runs)
    for (r in seq_len(runs)) {
      tr[r] <- el(fr) / inner
      td[r] <- el(fd) / inner
    }
  } else {
    invisible(gc())
    tr <- system.time(got <- cl$routine(), gcFirst = FALSE)[["elapsed"]]
    td <- system.time(ref <- cl$reference(), gcFirst = FALSE)[["elapsed"]]
    inner <- 1L
  }
  list(routine_s = median(tr), dense_s = median(td),
       ratio = median(tr / td), inner = inner,
       disagreement = rel_diff(got, ref, cl$parts, cl$keep))
}

# The cell's system as the package's solve takes it.
system_of <- function(cl) {
  s <- cl$system()
  list(A = methods::as(methods::as(s$A, "CsparseMatrix"), "generalMatrix"),
       B = as.matrix(s$B))
}

# The method the package's solve chooses for the cell's system.
method_of <- function(cl, s = system_of(cl)) {
  r <- tarnwick:::rnc_sparse_solve(s$A, s$B)
  if (grepl("cg$", r$method)) {
    sprintf("%s (%d it.)", r$method, as.integer(r$iterations))
  } else if (grepl("cholesky", r$method)) {
    sprintf("%s (factor %.2g entries)", r$method, r$factor_nnz)
  } else {
    r$method
  }
}

# That solve alone timed as chosen and forced dense, alternating as in
# time_cell: what the choice costs apart from the rest of the routine. With
# `choice` FALSE (a dense W, which the routines solve densely without a
# choice) only the dense solve is timed.
solve_times <- function(s, n, choice = TRUE) {
  dense <- function() tarnwick:::rnc_sparse_solve(s$A, s$B, method = "dense")
  if (!choice) {
    per_call <- function(inner) {
      system.time(for (i in seq_len(inner)) dense(),
                  gcFirst = FALSE)[["elapsed"]] / inner
    }
    if (n > 1000) return(c(auto = NA_real_, dense = per_call(1L)))
    inner <- max(1L, min(200L, as.integer(ceiling(0.05 / max(per_call(1L), 1e-4)))))
    return(c(auto = NA_real_, dense = median(replicate(3, per_call(inner)))))
  }
  auto <- function() tarnwick:::rnc_sparse_solve(s$A, s$B)
  t <- time_cell(list(routine = auto, reference = dense, parts = "x"), n)
  c(auto = t$routine_s, dense = t$dense_s)
}

# The method of a dense-W cell: the routines multiply and solve a W with
# most of its off-diagonal set densely, without asking the cost model.
dense_w_method <- "dense (dense W, no choice)"

# ---------------------------------------------------------------- the scan

cells <- list()
started <- Sys.time()
load_start <- readLines("/proc/loadavg")
for (n in ns) {
  for (fam in families) {
    cs <- make_case(fam, n)
    for (rt in names(routines)) {
      grid_of <- routines[[rt]]
      for (wk in grid_of$W) {
        for (lambda in grid_of$lambda) {
          cl <- grid_of$cell(cs, wk, lambda)
          res <- time_cell(cl, n)
          # the method is looked up here where that is cheap, after the scan
          # for the large cells that matter
          method <- if (wk == "dense") {
            dense_w_method
          } else if (n <= 1000) method_of(cl) else ""
          size <- switch(rt,
            rnc_nodeids_solver = , rnc_nodeids_solver_naive = ,
            rnc_nodeids_solver_path = cs$m,
            rnc_solver_path_predict = nrow(cs$pred$L), n)
          row <- data.frame(routine = rt, family = fam, n = n, system = size,
                            W = wk, lambda = lambda, routine_s = res$routine_s,
                            dense_s = res$dense_s, ratio = res$ratio,
                            target = targets[[wk]], inner = res$inner,
                            iterations = if (is.null(cl$iterations)) NA else cl$iterations(),
                            disagreement = res$disagreement,
                            method = method, stringsAsFactors = FALSE)
          cells[[length(cells) + 1]] <- row
          message(sprintf("%6.0fs %-26s %-12s n=%4d W=%-5s lambda=%-5g ratio %.2f (%.4f / %.4f s) diff %.1e %s",
                          as.numeric(difftime(Sys.time(), started, units = "secs")),
                          rt, fam, n, wk, lambda, res$ratio, res$routine_s,
                          res$dense_s, res$disagreement, method))
        }
      }
    }
    saveRDS(do.call(rbind, cells), cells_file)
    rm(cs)
    invisible(gc())
  }
}
all_cells <- do.call(rbind, cells)
elapsed_min <- as.numeric(difftime(Sys.time(), started, units = "mins"))
load_end <- readLines("/proc/loadavg")

# The methods of the large cells among the worst 15 and those over their
# target, looked up on the same systems rebuilt from their seeds, and their
# solves timed alone.
all_cells <- all_cells[order(-all_cells$ratio), ]
all_cells$solve_auto_s <- all_cells$solve_dense_s <- all_cells$ratio_5_runs <- NA_real_
over <- all_cells$ratio > all_cells$target
look <- unique(c(seq_len(min(15, nrow(all_cells))), which(over)))
for (key in unique(paste(all_cells$family[look], all_cells$n[look]))) {
  rows <- look[paste(all_cells$family[look], all_cells$n[look]) == key]
  cs <- make_case(all_cells$family[rows[1]], all_cells$n[rows[1]])
  for (i in rows) {
    cl <- routines[[all_cells$routine[i]]]$cell(cs, all_cells$W[i], all_cells$lambda[i])
    if (!is.null(cl$iterations)) cl$routine()
    s <- system_of(cl)
    if (all_cells$method[i] == "") all_cells$method[i] <- method_of(cl, s)
    st <- solve_times(s, all_cells$n[i], choice = all_cells$W[i] != "dense")
    all_cells$solve_auto_s[i] <- st[["auto"]]
    all_cells$solve_dense_s[i] <- st[["dense"]]
    # a cell over its target is timed again, with a warm-up and five
    # alternating runs whatever its size: one pair at n >= 2000 is at the
    # mercy of the machine's noise
    if (over[i]) all_cells$ratio_5_runs[i] <- time_cell(cl, all_cells$n[i], runs = 5,
                                                         quick = FALSE)$ratio
  }
  rm(cs)
  invisible(gc())
}
saveRDS(all_cells, cells_file)

worst <- all_cells[seq_len(min(15, nrow(all_cells))),
                   c("routine", "family", "n", "system", "W", "lambda",
                     "routine_s", "dense_s", "ratio", "method",
                     "solve_auto_s", "solve_dense_s")]
rownames(worst) <- NULL

summ <- do.call(rbind, lapply(split(all_cells, all_cells$routine), function(d) {
  dg <- d[d$W != "dense", ]
  dn <- d[d$W == "dense", ]
  data.frame(routine = d$routine[1], cells = nrow(d),
             median_ratio = median(d$ratio),
             max_ratio_I_or_diagonal_W = if (nrow(dg)) max(dg$ratio) else NA,
             max_ratio_dense_W = if (nrow(dn)) max(dn$ratio) else NA,
             over_target = sum(d$ratio > d$target),
             worst_disagreement = max(d$disagreement))
}))
summ <- summ[match(names(routines), summ$routine), ]
summ <- summ[!is.na(summ$routine), ]
rownames(summ) <- NULL

over_rows <- all_cells[over, c("routine", "family", "n", "W", "lambda",
                               "routine_s", "dense_s", "ratio", "ratio_5_runs", "method",
                               "solve_auto_s", "solve_dense_s")]
still_over <- sum(all_cells$ratio_5_runs[over] > all_cells$target[over])
rownames(over_rows) <- NULL
subset_note <- vapply(names(routines), function(rt) {
  sprintf("%s: W in {%s}, lambda in {%s}", rt,
          paste(routines[[rt]]$W, collapse = ", "),
          paste(routines[[rt]]$lambda, collapse = ", "))
}, "")

# The commit the run was made on, and the last commit that changed the
# package's sources (the code measured, if the tree was clean).
git_lines <- function(...) {
  tryCatch(suppressWarnings(system2("git", c(...), stdout = TRUE, stderr = FALSE)),
           error = function(e) character())
}
first_or_unknown <- function(x) if (length(x) && nzchar(x[1])) x[1] else "unknown"
commit <- first_or_unknown(git_lines("rev-parse", "--short", "HEAD"))
code_commit <- first_or_unknown(git_lines("log", "-1", "--format=%h", "--",
                                          "src", "R", "DESCRIPTION"))
code_dirty <- length(git_lines("status", "--porcelain", "--", "src", "R",
                               "DESCRIPTION")) > 0
commit_note <- sprintf("%s (package sources as of %s%s)", commit, code_commit,
                       if (code_dirty) ", with uncommitted changes" else "")

# A section of the earlier page headed "## Before" is kept, to the end of
# the page: the run this one is compared with.
page <- file.path("bench/results", "scan.md")
before <- character()
if (file.exists(page)) {
  old <- readLines(page)
  at <- grep("^## Before", old)
  if (length(at)) before <- old[at[1]:length(old)]
}

out <- c(
  "# scan", "",
  sprintf("Run: %s on %s (%s)", format(Sys.time(), "%Y-%m-%d %H:%M"),
          Sys.info()[["nodename"]], cores_in_use()),
  blas_in_use(), "",
  sprintf("## After (commit %s)", commit), "",
  sprintf("Made on commit %s: %d cells in %.0f minutes; /proc/loadavg read %s at the start and %s at the end.",
          commit_note, nrow(all_cells), elapsed_min,
          sub("^(\\S+ \\S+ \\S+).*", "\\1", load_start),
          sub("^(\\S+ \\S+ \\S+).*", "\\1", load_end)),
  "The run it is compared with is at the end of this page (Before).",
  "",
  "Targets: ratio at most 1.3 for W = I, 2I or diagonal, at most 1.5 for dense W.",
  "",
  "### The 15 cells with the largest ratio",
  "",
  "Ratio of the routine's time to the reference's.",
  "",
  md_table(worst),
  "",
  "### Per routine",
  "",
  md_table(summ),
  "",
  "### Cells over their target",
  "",
  if (nrow(over_rows)) {
    c(md_table(over_rows), "",
      sprintf("ratio_5_runs: the cell timed again after the scan (a warm-up, then five alternating runs, each repeated until the reference takes 50 ms); %d of the %d over their target then.",
              still_over, nrow(over_rows)))
  } else "None.",
  "",
  "## Grid",
  "",
  sprintf("n in {%s}; families: %s; p = %d, Q = 0.1 I.",
          paste(ns, collapse = ", "), paste(families, collapse = ", "), p),
  "Every family at every n was run with:",
  "",
  paste("-", unname(subset_note)),
  "",
  "Families (unit edge weights): random4 and random10 are G(n, m) graphs of average degree 4",
  "and 10 (isolated nodes kept); lattice an r x (n / r) grid, r the largest divisor of n up",
  "to sqrt(n); geometric a random geometric graph of radius sqrt(1.5 log n / (pi n));",
  "block a ten-block model of average degree about 8; star and path; disconnected five",
  "random components of average degree about 6, each with a ring through its nodes.",
  "W: I; 2I; diag = diag(runif(n, 0.5, 2)); dense = diag(runif(n, 0.5, 2)) + V V', V an n x 3",
  "normal matrix over sqrt(n) (symmetric positive definite, every entry non-zero).",
  sprintf("Node-id routines: n observations on m = n / 2 nodes (every node observed), the family graph on the m nodes. Paths: K = %d steps.", K),
  "Path prediction: a family graph on n + n / 4 nodes; n / 4 new nodes, each with a training",
  "neighbour, chosen at random; L, L22 and L21 the blocks of the joint Laplacian.",
  sprintf("Logistic: Y ~ Bernoulli(plogis(alpha + X beta)), alpha smooth over the graph; theta_init = 0, max_iter = 100, tol = %g.", tol),
  "",
  "## Protocol",
  "",
  "Routine and reference run in this one process, alternating. n <= 1000: one warm-up of",
  "each, then three alternating runs, each run repeating the call until the reference takes",
  "at least 50 ms (times divided back to one call); n >= 2000: one alternating pair, no",
  "warm-up. routine_s and dense_s are medians; ratio is the median of the per-run ratios.",
  sprintf("The machine (%s) was shared with other work; the load is given above.", cores_in_use()),
  "",
  "References, plain R, one solve() each (no inverse), W the n x n matrix the routine gets:",
  "rnc_solver and rnc_solver_naive solve(W + lambda L, W %*% cbind(Y, X)) then the p x p",
  "solve for beta; the node-id routines the same with A = Z'WZ + lambda L (m x m), Z' M",
  "formed as sums by node (rowsum(), Z'WZ = rowsum(t(rowsum(W, node)), node)); paths",
  "solve(I + lambda L, cbind(Y, X)) (node ids: diag(counts) + lambda L) and eigen() of the",
  "p x p matrix, then the K steps; prediction adds solve(L22, -L21 alpha) and the errors;",
  "logistic: the routine's own number of reweighted iterations, each one dense solve of",
  "diag(w) + lambda L against 1 + p columns (w applied by rows).",
  "Each routine's answer was compared with its reference before its times were taken as",
  "valid: worst_disagreement is max |routine - reference| / max |reference| over",
  "alpha, beta (and the errors for prediction); for the logistic fit over the intercepts",
  "whose optimum is finite, those of components whose responses are not all equal (the",
  "others, an isolated node's, are separated: they grow until both stop on extreme",
  "probabilities, and differed by up to 4e-7 along the way).",
  "",
  "method: what tarnwick:::rnc_sparse_solve() chooses for the same system matrix and",
  "right-hand sides (n <= 1000: every cell; larger n: the worst 15 and the cells over target;",
  "for the naive routines the augmented system; for the logistic fit the",
  "system of its last iteration, solved cold where the routine starts from the previous",
  "solution). A dense W makes no choice: the routines multiply and solve it densely, and its",
  sprintf("cells read \"%s\". solve_auto_s and solve_dense_s: that solve alone, as chosen", dense_w_method),
  "and forced to the dense LAPACK solve (method = \"dense\"), timed like the cell (n <= 1000",
  "median of three alternating runs, else one pair); for a dense W only the forced dense",
  "solve of the system (from its sparse copy, so including the densifying).",
  if (length(before)) c("", before)
)
writeLines(out)
writeLines(out, page)

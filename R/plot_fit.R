# Pictures of one fit of rnc(): the diagnostic panels, and the fitted
# intercepts drawn on the network beside their spread.

#' Plot a network-cohesion fit
#'
#' Two kinds of picture, each of two panels (`which` picks one or both).
#'
#' **`type = "diagnostics"`** (the default):
#'
#' 1. Residuals (deviance residuals for the families other than
#'    `"gaussian"`) against the covariate part of the fit, `X beta` plus
#'    any offset, with a smooth (red) and the zero line. The intercepts are
#'    left out of the horizontal axis on purpose: they are shrunk towards
#'    their neighbours, so every node keeps part of its own deviation in its
#'    residuals, and residuals drawn against the full fitted values rise
#'    with them even when the model is right. Residuals of unpenalised
#'    covariates are uncorrelated with their part of the fit (a coefficient
#'    penalty leaves a small tilt), so here a curve points to a mean model
#'    that misses a non-linear term or an interaction, and a fan to a
#'    spread that changes with the mean. A fit without covariates or offset
#'    has no such part: the panel then draws the residuals against the
#'    fitted intercepts, and a rising trend there is the shrinkage itself.
#' 2. Each node's fitted intercept against the mean intercept of its
#'    neighbours (weighted by the edge weights), with the nodes that hold
#'    observations in black, those without in grey, and the line of
#'    equality dotted. It shows how strongly the network pulls intercepts
#'    together: points close to the line mean intercepts close to their
#'    neighbours' (large `lambda`), a cloud spread around it means
#'    intercepts that follow their own observations (small `lambda`). Nodes
#'    without edges have no neighbours and are left out.
#'
#' **`type = "network"`**: the network drawn with its edges as light
#' segments, at positions laid out by the igraph package (for networks of up
#' to 5000 nodes) or at the positions `coords` gives (such as the centroids
#' of areas). Drawn are:
#'
#' 1. the fitted intercepts, on a blue-red scale centred at 0 (at their
#'    median where they are all of one sign), with a colour key;
#' 2. with `show = "sd"`, the posterior standard deviations of the
#'    intercepts (the `std.error` of `node_effects()`), light for small and
#'    dark for large; with `show = "signif"`, whether each intercept's 95%
#'    interval lies above 0, below 0 or covers it. Without a constant
#'    among the covariates the intercepts carry the overall level of the
#'    response, so that this compares each node with 0, not with the others.
#'
#' Nodes without observations (their intercepts come from their neighbours
#' alone) are drawn as squares, and the intercepts of a binomial or Poisson
#' fit that ran to `Inf` or `-Inf` (see [rnc()]) as triangles pointing up or
#' down in the end colours of the scale; the legend under the panel names
#' the shapes that occur. Networks with more than 20000 edges are drawn as
#' points only.
#'
#' @param x a fit from [rnc()].
#' @param type `"diagnostics"` or `"network"` (see Details).
#' @param which which panels to draw: 1, 2 or both (side by side).
#' @param coords for `type = "network"`: optional positions of the nodes, a
#'   numeric matrix (or data frame) of 2 columns, x and y, with one row per
#'   node, matched to the nodes by row name where it has row names and the
#'   nodes are named (a data frame's automatic row names count as none),
#'   and otherwise taken in the order of the nodes.
#' @param show for `type = "network"`: what the second panel shows,
#'   `"sd"` or `"signif"` (see Details).
#' @param ... further graphical arguments: for the diagnostics, of
#'   [graphics::plot()]; for the network, of [graphics::points()] for the
#'   nodes (such as `cex`).
#' @return `x`, invisibly.
#' @export
#' @examples
#' data(netsim)
#' fit <- rnc(y ~ x1 + x2 + x3, data = netsim, network = netsim_edges,
#'            lambda = 0.1, penalty = 0.1, nodes = node)
#' plot(fit)
#' if (requireNamespace("igraph", quietly = TRUE))
#'   plot(fit, type = "network")
plot.rnc <- function(x, type = c("diagnostics", "network"), which = 1:2, coords = NULL,
                     show = c("sd", "signif"), ...) {
  type <- check_choice(type, c("diagnostics", "network"), "type")
  show <- check_choice(show, c("sd", "signif"), "show")
  if (!is.numeric(which) || !length(which) || anyNA(which) || !all(which %in% 1:2))
    input_error("`which` must hold 1, 2 or both, not %s",
                if (is.numeric(which)) paste(which, collapse = ", ") else format_value(which))
  which <- sort(unique(as.integer(which)))
  if (type == "diagnostics") plot_diagnostics(x, which, ...)
  else plot_network(x, which, coords, show, ...)
  invisible(x)
}

plot_diagnostics <- function(x, which, ...) {
  if (length(which) == 2) {
    old <- graphics::par(mfrow = c(1, 2))
    on.exit(graphics::par(old))
  }
  if (1L %in% which) residual_panel(x, ...)
  if (2L %in% which) cohesion_panel(x, ...)
}

residual_panel <- function(x, ...) {
  p <- residual_axes(x)
  plot_args(p$f, p$r, list(xlab = p$xlab, ylab = p$ylab, main = p$main), ...)
  if (!is.null(p$sub)) graphics::mtext(p$sub, side = 3, line = 0.4, cex = 0.75)
  graphics::abline(h = 0, lty = 3, col = "grey40")
  if (length(p$f) > 2) graphics::lines(stats::lowess(p$f, p$r), col = "red")
}

# The residuals (deviance residuals of the reweighted families) and what
# they are drawn against: the covariate part of the linear predictor, or the
# fitted intercepts where a fit has no covariate part.
residual_axes <- function(x) {
  reweighted <- x$family$iterative
  out <- list(r = unpadded_residuals(x, if (reweighted) "deviance" else "response"),
              ylab = if (reweighted) "deviance residuals" else "residuals")
  part <- design_times(x$x, x$coefficients)
  if (!is.null(x$offset)) part <- part + x$offset
  if (diff(range(part)) > 0)
    return(c(out, list(f = part, main = "Residuals vs covariate part",
                       xlab = if (reweighted) "linear predictor without the intercepts"
                              else "fitted values without the intercepts")))
  c(out, list(f = x$linear.predictors, main = "Residuals vs intercepts",
              xlab = "fitted intercepts", sub = "a rising trend is the shrinkage of the intercepts"))
}

# graphics::plot() of x and y with these labels, which the caller's `...`
# may replace.
plot_args <- function(x, y, labels, ...) {
  do.call(graphics::plot, c(list(x, y), utils::modifyList(labels, list(...))))
}

# Each node's intercept against the weighted mean of its neighbours'.
cohesion_panel <- function(x, ...) {
  A <- -off_diagonal(x$laplacian)
  degree <- Matrix::rowSums(A)
  linked <- degree > 0
  near <- as.vector(A %*% x$intercepts)[linked] / degree[linked]
  observed <- observed_nodes(x)[linked]
  plot_args(near, x$intercepts[linked],
            list(col = ifelse(observed, "black", "grey60"),
                 xlab = "mean intercept of the neighbours", ylab = "fitted intercept",
                 main = sprintf("Node intercepts (lambda = %s)", format(x$lambda, digits = 3))),
            ...)
  graphics::abline(0, 1, lty = 3, col = "grey40")
  if (!all(observed))
    graphics::legend("topleft", c("observed", "no observation"), col = c("black", "grey60"),
                     pch = 1, bty = "n", cex = 0.8)
}

# Whether each node holds an observation of positive weight.
observed_nodes <- function(x) {
  rows <- if (is.null(x$weights)) x$node_index else x$node_index[x$weights > 0]
  tabulate(rows, length(x$intercepts)) > 0
}

# Networks laid out by igraph up to this many nodes, and drawn with their
# edges up to this many edges.
LAYOUT_NODES <- 5000L
DRAWN_EDGES <- 20000L

plot_network <- function(x, which, coords, show, ...) {
  pic <- network_picture(x, coords)
  effects <- if (2L %in% which) node_effects(x)
  old <- graphics::par(c(if (length(which) == 2) list(mfrow = c(1, 2)),
                         list(mar = c(if (pic$legend) 3.2 else 1, 1, 3.2, 6))))
  on.exit(graphics::par(old))
  if (1L %in% which) intercept_panel(x, pic, ...)
  if (2L %in% which) {
    if (show == "sd") spread_panel(effects, pic, ...) else signif_panel(effects, pic, ...)
  }
}

# What both network panels share: positions, edges, node shapes and sizes.
network_picture <- function(x, coords) {
  a <- x$intercepts
  m <- length(a)
  xy <- if (is.null(coords)) network_layout(x$laplacian) else check_coords(coords, a)
  edges <- Matrix::summary(Matrix::triu(off_diagonal(x$laplacian), 1))
  observed <- observed_nodes(x)
  shape <- unname(ifelse(a == Inf, 24L, ifelse(a == -Inf, 25L, ifelse(observed, 21L, 22L))))
  legend <- c("+Inf" = 24L, "-Inf" = 25L, "no observations" = 22L)
  list(xy = xy, from = edges$i, to = edges$j, drawn = nrow(edges) <= DRAWN_EDGES,
       shape = shape, legend = any(shape != 21L),
       shapes = legend[legend %in% shape],
       cex = min(1.8, max(0.55, 14 / sqrt(m))), border = if (m <= 300) "grey25" else "grey45",
       lwd = if (m <= 300) 0.6 else 0.3,
       about = if (nrow(edges) > DRAWN_EDGES)
         sprintf("%d edges not drawn", nrow(edges)) else sprintf("%d nodes", m))
}

# igraph's layout of the network, from a fixed seed (the session's random
# number stream is left as it was), so that every picture of a fit has the
# same one.
network_layout <- function(L) {
  m <- nrow(L)
  if (m > LAYOUT_NODES)
    input_error("the network has %d nodes, too many for a readable layout (up to %d are laid out): give `coords`, a 2-column matrix of node positions such as area centroids",
                m, LAYOUT_NODES)
  if (!has_package("igraph"))
    input_error("a picture of the network without `coords` is laid out by the igraph package, which is not installed: install it, or give `coords`, a 2-column matrix of node positions")
  g <- igraph::graph_from_adjacency_matrix(-off_diagonal(L), mode = "undirected",
                                           weighted = TRUE, diag = FALSE)
  with_seed(1L, function() igraph::layout_nicely(g))
}

has_package <- function(name) requireNamespace(name, quietly = TRUE)

# Node positions from `coords`: one finite row per node, by node name where
# both have names, in node order otherwise.
check_coords <- function(coords, a) {
  named <- !is.null(rownames(coords))
  if (is.data.frame(coords)) {
    named <- .row_names_info(coords) > 0
    if (!all(vapply(coords, is.numeric, TRUE)))
      input_error("`coords` must have 2 numeric columns (x and y of each node), but it has non-numeric columns")
    coords <- as.matrix(coords)
  }
  if (!is.matrix(coords) || !is.numeric(coords) || ncol(coords) != 2)
    input_error("`coords` must be a numeric matrix of 2 columns (x and y of each node), not %s",
                if (is.matrix(coords)) sprintf("a %s matrix of %d columns", typeof(coords), ncol(coords))
                else describe_class(coords))
  nodes <- names(a)
  if (named && !is.null(nodes)) {
    if (anyDuplicated(rownames(coords)))
      input_error("`coords` has repeated row names, such as %s",
                  quote_ids(rownames(coords)[duplicated(rownames(coords))], 1))
    k <- match(nodes, rownames(coords))
    if (anyNA(k))
      input_error("`coords` has no row for node %s (%d nodes in all): its rows are matched to the nodes by row name; to take them in the order of the nodes, drop the row names (rownames(coords) <- NULL)",
                  quote_ids(nodes[is.na(k)]), sum(is.na(k)))
    coords <- coords[k, , drop = FALSE]
  } else if (nrow(coords) != length(a)) {
    input_error("`coords` has %d rows but the fit has %d nodes: give one row per node, in the order of the nodes or named by node",
                nrow(coords), length(a))
  }
  bad <- which(!is.finite(rowSums(coords)))
  if (length(bad))
    input_error("`coords` must be finite, but the row of node %s is %s",
                quote_ids(if (is.null(nodes)) bad[1] else nodes[bad[1]], 1),
                paste(format(coords[bad[1], ]), collapse = ", "))
  unname(coords)
}

intercept_panel <- function(x, pic, ...) {
  a <- unname(x$intercepts)
  v <- a[is.finite(a)]
  same_sign <- length(v) && (all(v >= 0) || all(v <= 0)) && any(v != 0)
  centre <- if (same_sign) stats::median(v) else 0
  half <- if (length(v)) max(abs(v - centre)) else 0
  if (!(half > 0)) half <- max(abs(centre), 1)
  palette <- diverging_palette()
  fill <- scale_colours(a, centre - half, centre + half, palette)
  draw_network(pic, fill, "Fitted intercepts",
               sprintf("lambda = %s; %s; centred at %s", format(x$lambda, digits = 3), pic$about,
                       if (same_sign) sprintf("the median %s", format(centre, digits = 3))
                       else "0"),
               ...)
  colour_bar(pic$xy, palette, centre - half, centre + half, "intercept")
}

spread_panel <- function(effects, pic, ...) {
  s <- effects$std.error
  v <- s[is.finite(s)]
  lo <- if (length(v)) min(v) else 0
  hi <- if (length(v)) max(v) else 1
  if (!(hi > lo)) { lo <- lo * 0.9; hi <- max(hi * 1.1, lo + 1e-12) }
  # without the palette's near-white end, which would vanish on the page
  palette <- grDevices::hcl.colors(80, "Purples 3", rev = TRUE)[-(1:16)]
  fill <- scale_colours(s, lo, hi, palette)
  fill[is.na(fill)] <- MISSING_COLOUR
  draw_network(pic, fill, "Posterior sd of the intercepts",
               sprintf("%s; %s", pic$about, if (length(v)) "dark: large" else "none available"),
               ...)
  if (length(v)) colour_bar(pic$xy, palette, lo, hi, "sd", if (any(!is.finite(s))) "no sd")
  else class_key(pic$xy, "no sd", MISSING_COLOUR)
}

signif_panel <- function(effects, pic, ...) {
  ends <- diverging_palette()[c(64, 1)]
  classes <- c("above 0" = ends[1], "below 0" = ends[2], "covers 0" = "grey88",
               "no interval" = MISSING_COLOUR)
  k <- ifelse(is.na(effects$conf.low) | is.na(effects$conf.high), 4L,
              ifelse(effects$conf.low > 0, 1L, ifelse(effects$conf.high < 0, 2L, 3L)))
  draw_network(pic, classes[k], "95% intervals of the intercepts",
               sprintf("%s; %d of %d exclude 0", pic$about, sum(k <= 2), length(k)), ...)
  shown <- seq_along(classes) <= 3 | seq_along(classes) %in% k
  class_key(pic$xy, names(classes)[shown], classes[shown])
}

MISSING_COLOUR <- "grey55"

diverging_palette <- function() grDevices::hcl.colors(64, "Blue-Red 3")

# Colours of values v on a scale from lo to hi (values beyond clamp to its
# ends, so Inf and -Inf take the end colours); NA stays NA.
scale_colours <- function(v, lo, hi, palette) {
  n <- length(palette)
  k <- 1 + round((v - lo) / (hi - lo) * (n - 1))
  palette[pmin(pmax(k, 1), n)]
}

# The network with nodes filled by `fill`, its title, subtitle and, where
# nodes of other shapes occur, a legend of the shapes under it.
draw_network <- function(pic, fill, main, sub, ...) {
  xy <- pic$xy
  graphics::plot.new()
  graphics::plot.window(range(xy[, 1]), range(xy[, 2]), asp = 1)
  if (pic$drawn && length(pic$from))
    graphics::segments(xy[pic$from, 1], xy[pic$from, 2], xy[pic$to, 1], xy[pic$to, 2],
                       col = if (length(pic$from) > 500) "grey85" else "grey75",
                       lwd = if (length(pic$from) > 500) 0.5 else 0.8)
  # nodes of the rarer shapes last, so that they stay in view
  o <- order(pic$shape != 21L)
  args <- utils::modifyList(list(pch = pic$shape[o], bg = fill[o], col = pic$border,
                                 cex = pic$cex, lwd = pic$lwd), list(...))
  do.call(graphics::points, c(list(xy[o, 1], xy[o, 2]), args))
  graphics::title(main = main, line = 1.8)
  graphics::mtext(sub, side = 3, line = 0.5, cex = 0.75)
  if (pic$legend)
    graphics::legend(mean(graphics::par("usr")[1:2]),
                     graphics::grconvertY(0, "npc", "user") - graphics::yinch(0.05),
                     names(pic$shapes), pch = pic$shapes, pt.bg = "grey70", col = "grey25", pt.cex = 1.3,
                     horiz = TRUE, bty = "n", cex = 0.8, xjust = 0.5, yjust = 1, xpd = NA)
}

# Where a key starts: just right of the nodes at `xy`, at most a little into
# the right margin (a wide panel of a tall network has room beside it).
key_left <- function(xy) {
  min(graphics::grconvertX(1, "npc", "user"), max(xy[, 1]) + graphics::xinch(0.2)) +
    graphics::xinch(0.15)
}

# A vertical colour bar for values from lo to hi in the right margin, with
# labelled values and, with `missing`, a swatch of the colour of nodes
# without a value.
colour_bar <- function(xy, palette, lo, hi, title, missing = NULL) {
  x0 <- key_left(xy)
  x1 <- x0 + graphics::xinch(0.18)
  y <- graphics::grconvertY(c(0.12, 0.8), "npc", "user")
  n <- length(palette)
  steps <- seq(y[1], y[2], length.out = n + 1)
  graphics::rect(x0, steps[-(n + 1)], x1, steps[-1], col = palette, border = palette, lwd = 0.5,
                 xpd = NA)
  graphics::rect(x0, y[1], x1, y[2], border = "grey40", xpd = NA)
  at <- pretty(c(lo, hi), 5)
  at <- at[at >= lo - 1e-9 * (hi - lo) & at <= hi + 1e-9 * (hi - lo)]
  ya <- y[1] + (at - lo) / (hi - lo) * diff(y)
  graphics::segments(x1, ya, x1 + graphics::xinch(0.05), ya, col = "grey40", xpd = NA)
  graphics::text(x1 + graphics::xinch(0.07), ya, format(at), adj = 0, cex = 0.75, xpd = NA)
  graphics::text(x0, y[2] + graphics::yinch(0.15), title, adj = 0, cex = 0.8, xpd = NA)
  if (!is.null(missing)) {
    ym <- y[1] - graphics::yinch(c(0.35, 0.17))
    graphics::rect(x0, ym[1], x1, ym[2], col = MISSING_COLOUR, border = "grey40", xpd = NA)
    graphics::text(x1 + graphics::xinch(0.07), mean(ym), missing, adj = 0, cex = 0.75, xpd = NA)
  }
}

# A key of named colour classes in the right margin.
class_key <- function(xy, labels, colours) {
  x0 <- key_left(xy)
  x1 <- x0 + graphics::xinch(0.18)
  top <- graphics::grconvertY(0.8, "npc", "user") - graphics::yinch(0.3 * (seq_along(labels) - 1))
  graphics::rect(x0, top - graphics::yinch(0.18), x1, top, col = colours, border = "grey40",
                 xpd = NA)
  graphics::text(x1 + graphics::xinch(0.07), top - graphics::yinch(0.09), labels, adj = 0,
                 cex = 0.75, xpd = NA)
}

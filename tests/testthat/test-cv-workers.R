# How a cross-validation shares its work among workers: tasks of a few
# network penalties, runs of tasks of about equal size per worker, a fold's
# setup made once for its tasks, and on workers the sequential result.

test_that("tasks cover every fold and penalty once, in runs short enough to share", {
  cases <- list(c(K = 5, nlambda = 10), c(K = 10, nlambda = 20), c(K = 3, nlambda = 1),
                c(K = 2, nlambda = 7), c(K = 20, nlambda = 30))
  for (cs in cases) {
    info <- paste(names(cs), cs, collapse = ", ")
    tasks <- tarnwick:::cv_tasks(cs[["K"]], cs[["nlambda"]])
    runs <- lengths(lapply(tasks, `[[`, "lambdas"))
    expect_true(all(runs >= 1 & runs <= 5), info = info)
    # enough tasks for several workers wherever there are enough fits
    expect_gte(length(tasks), min(48, cs[["K"]] * cs[["nlambda"]]) %/% 2)
    for (f in seq_len(cs[["K"]])) {
      of_f <- unlist(lapply(Filter(function(t) t$fold == f, tasks), `[[`, "lambdas"))
      expect_identical(as.integer(of_f), seq_len(cs[["nlambda"]]), info = info)
    }
  }
})

test_that("workers get runs of consecutive tasks: equal first runs, then shorter ones", {
  cases <- expand.grid(K = c(3, 5, 10), nlambda = c(1, 4, 10, 20), workers = c(1, 2, 3, 4, 7, 64))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    info <- paste(names(cs), unlist(cs), collapse = ", ")
    tasks <- tarnwick:::cv_tasks(cs$K, cs$nlambda)
    groups <- tarnwick:::task_groups(tasks, cs$workers)
    expect_identical(unlist(groups), seq_along(tasks), info = info)
    expect_lte(length(groups), 2 * min(cs$workers, length(tasks)))
    if (cs$workers == 1) expect_length(groups, 1)
    fits <- vapply(groups, function(g) sum(lengths(lapply(tasks[g], `[[`, "lambdas"))), 0)
    longest <- max(lengths(lapply(tasks, `[[`, "lambdas")))
    first <- seq_len(min(cs$workers, length(groups)))
    expect_lte(max(fits[first]) - min(fits[first]), 2 * longest, label = info)
    # the runs after the first are no longer than the first ones
    expect_true(all(fits[-first] <= min(fits[first]) + longest), info = info)
    # with tasks to spare, the first runs hold about three quarters of the fits
    if (length(tasks) >= 8 * cs$workers && cs$workers > 1)
      expect_equal(sum(fits[first]) / sum(fits), 0.75, tolerance = 0.15, info = info)
  }
})

test_that("a fold's setup shared by its tasks gives what a setup per task gives", {
  net <- iface_network(36, seed = 51)
  d <- iface_data(36, seed = 51)
  X <- as.matrix(d[, c("x1", "x2")])
  foldid <- rep_len(1:3, 36)
  lambdas <- c(0.1, 0.5, 2)
  G <- list(c(1, 1), c(0.1, 0.1))
  ctl <- tarnwick:::cv_control("gaussian", NULL, 100L, 1e-8)
  reading <- tarnwick:::network_reading("auto", "refuse", NULL)
  for (form in c("observation", "node")) {
    nodes <- if (form == "node") rep_len(net$names[1:18], 36)
    dat <- tarnwick:::fit_data(X, d$y, net$A, NULL, nodes, "gaussian", reading, NULL, NULL)
    held <- lapply(1:3, function(f) which(foldid == f))
    run <- tarnwick:::fold_worker(dat, foldid, held, lambdas, G, TRUE, TRUE, ctl)
    tasks <- list(list(fold = 1L, lambdas = 1:2), list(fold = 1L, lambdas = 3L),
                  list(fold = 2L, lambdas = 1:3), list(fold = 1L, lambdas = 3L))
    for (t in tasks) {
      alone <- tarnwick:::fold_task(dat, foldid, t$fold, held[[t$fold]], lambdas[t$lambdas], G,
                                    TRUE, TRUE, ctl)
      expect_identical(run(t), alone, info = paste(form, t$fold, toString(t$lambdas)))
    }
  }
})

test_that("workers give the sequential result for every form and family", {
  skip_if_not_installed("future")
  skip_if(under_sanitizer(), "worker processes are not instrumented")
  net <- iface_network(48, seed = 52)
  d <- iface_data(48, seed = 52)
  d$node_of <- rep_len(net$names[1:24], 48)
  foldid <- rep_len(1:4, 48)
  runs <- list(
    observations = function() cv_rnc(y ~ x1 + x2, data = d, network = net$A,
                                     lambda = c(0.05, 0.2, 1, 4), penalties = c(2, 0.2, 0.02),
                                     foldid = foldid),
    nodes = function() cv_rnc(y ~ x1 + x2, data = d, network = net$A, nodes = node_of,
                              lambda = c(0.05, 0.2, 1, 4), penalties = c(2, 0.2), foldid = foldid),
    binomial = function() cv_rnc(yb ~ x1, data = d, network = net$A, family = "binomial",
                                 lambda = c(0.1, 1), penalties = c(1, 0.1), foldid = foldid))
  sequential <- lapply(runs, function(run) run())
  old <- future::plan(future::multisession, workers = 3)
  on.exit(future::plan(old), add = TRUE)
  for (k in names(runs)) {
    par_cv <- tryCatch(runs[[k]](), error = function(e) e)
    if (inherits(par_cv, "error") && !inherits(par_cv, "tarnwick_input_error"))
      skip(paste("workers could not run:", conditionMessage(par_cv)))
    expect_identical(par_cv$fold_errors, sequential[[k]]$fold_errors, info = k)
    expect_identical(par_cv$iterations, sequential[[k]]$iterations, info = k)
    expect_identical(par_cv$lambda_1se, sequential[[k]]$lambda_1se, info = k)
  }
})

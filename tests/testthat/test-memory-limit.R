# An allocation that fails inside a parallel region of the compiled core is
# an R error, not the end of the R process: a dense routine runs in a child R
# whose address space is then limited to a little more than it holds.

test_that("a dense routine under an address-space limit fails with an R error", {
  skip_if(under_sanitizer(), "the sanitizers reserve more address space than the limit")
  skip_if(!nzchar(Sys.which("prlimit")), "prlimit is not available")
  skip_on_os(c("windows", "mac", "solaris"))
  res <- run_child(function(extra_mb) {
    n <- 4000
    set.seed(1)
    X <- matrix(rnorm(3 * n), n)
    Y <- matrix(rnorm(n))
    L <- matrix(0, n, n)
    L[cbind(1:(n - 1), 2:n)] <- L[cbind(2:n, 1:(n - 1))] <- -1
    diag(L) <- -rowSums(L)
    W <- crossprod(matrix(rnorm(3 * n), 3)) / 3 + diag(n)
    # the threads of the copies are started before the limit
    small <- 1:50
    tarnwick::rnc_solver(X[small, ], Y[small, , drop = FALSE], diag(50), diag(0.1, 3),
                         diag(50) + 1e-3, 0.5)
    status <- readLines("/proc/self/status")
    vm_kb <- as.numeric(gsub("[^0-9]", "", grep("^VmSize", status, value = TRUE)))
    system(sprintf("prlimit --pid %d --as=%.0f", Sys.getpid(), (vm_kb + extra_mb * 1024) * 1024))
    tryCatch({
      tarnwick::rnc_solver(X, Y, L, diag(0.1, 3), W, 0.5)
      "a result"
    }, error = function(e) class(e))
  }, args = list(extra_mb = 200), timeout = 120)
  expect_child_ok(res, "rnc_solver under an address-space limit")
  expect_true(identical(res$value, "a result") || "error" %in% res$value)
})

# A path whose intercepts R cannot allocate (10^5 nodes and 4000 steps: 3 GB,
# under a 1 GB vector-memory limit) fails with R's error, raised by the
# allocation inside the compiled code. The call releases what it holds on
# the way out: before it did, each such call kept 7 to 11 MB for good (a
# leak the sanitizers report at exit). A limit on R's vectors leaves the
# compiled code's own memory alone, so the allocation that fails is always
# the same one; with steady_malloc() a call that keeps nothing leaves the
# resident memory where it was, to 0.5 MB.
test_that("paths that R cannot allocate for fail with R's error and keep no memory", {
  res <- with_env(steady_malloc(), run_child(function(lib, resident_mb, big_chain_data) {
    suppressPackageStartupMessages(library("tarnwick", lib.loc = lib, character.only = TRUE))
    n <- 1e5
    d <- big_chain_data(n)
    pen <- 10^seq(2, -2, length.out = 4000)
    nodes <- rep_len(seq_len(n / 2), n)
    half <- d$network[seq_len(n / 2), seq_len(n / 2)]
    calls <- list(
      gaussian = function() rnc_path(d$x, d$y, d$network, lambda = 1, penalties = pen),
      nodes = function() rnc_path(d$x, d$y, half, lambda = 1, penalties = pen, nodes = nodes),
      binomial = function() rnc_path(d$x, d$yb, d$network, lambda = 1, penalties = pen,
                                     family = "binomial"))
    mem.maxVSize(gc()[2, 2] + 1000)
    fail <- function(f, times) {
      vapply(seq_len(times), function(i) {
        tryCatch({ f(); "no error" }, error = function(e) paste(class(e)[1], conditionMessage(e)))
      }, "")
    }
    out <- lapply(calls, function(f) {
      first <- fail(f, 4)  # R's heap and the allocator settle
      before <- resident_mb()
      errors <- c(first, fail(f, 10))
      list(errors = unique(errors), before = before, after = resident_mb())
    })
    small <- rnc_path(d$x[1:200, ], d$y[1:200], d$network[1:200, 1:200], lambda = 1,
                      penalties = pen[1:3])
    list(cases = out, small = dim(small$intercepts))
  }, args = list(lib = tarnwick_lib(), resident_mb = resident_mb,
                 big_chain_data = big_chain_data), timeout = 240))
  expect_child_ok(res, "paths under a vector-memory limit")
  for (case in names(res$value$cases)) {
    r <- res$value$cases[[case]]
    expect_identical(r$errors, "simpleError vector memory exhausted (limit reached?)",
                     info = case)
    if (!under_sanitizer()) {
      growth <- r$after - r$before
      expect(growth < 10, sprintf("%s: resident memory grew by %.1f MB over 10 failed calls (%.1f to %.1f)",
                                  case, growth, r$before, r$after))
    }
  }
  expect_identical(res$value$small, c(200L, 3L))
})

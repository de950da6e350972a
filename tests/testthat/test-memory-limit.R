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

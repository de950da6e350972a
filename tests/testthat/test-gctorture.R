# One tiny call of each routine, and one that fails inside the numeric core,
# under gctorture: a garbage collection at every allocation frees any R
# object the library holds unprotected, which then shows as a different
# result or a crash.

gctorture_child <- function(lib, calls) {
  suppressPackageStartupMessages(library("tarnwick", lib.loc = lib, character.only = TRUE))
  run <- function(f, args) {
    tryCatch(suppressWarnings(do.call(f, args, quote = TRUE)),
             error = function(e) paste("error:", conditionMessage(e)))
  }
  lapply(calls, function(cs) {
    f <- get(cs$routine, envir = asNamespace("tarnwick"))
    all <- list(good = cs$good, deep = cs$fails$deep)
    plain <- lapply(all, function(a) run(f, a))
    gctorture(TRUE)
    tortured <- lapply(all, function(a) run(f, a))
    gctorture(FALSE)
    list(plain = plain, tortured = tortured)
  })
}

test_that("every routine gives the same result under gctorture", {
  calls <- tiny_calls()
  res <- run_child(gctorture_child, list(lib = tarnwick_lib(), calls = calls),
                   timeout = 300)
  expect_child_ok(res, "gctorture")
  for (r in names(res$value)) {
    v <- res$value[[r]]
    expect_false(is.character(v$plain$good), info = r)
    expect_true(is.character(v$plain$deep), info = r)
    expect_identical(v$tortured, v$plain, info = r)
  }
})

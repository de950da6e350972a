# Ten thousand tiny calls of each routine that succeed and ten thousand that
# fail (half inside the numeric core, half in argument conversion) leave the
# resident memory of the process where it was. A leak of even one small
# matrix per call would add several MB. Skipped under the sanitizers and
# valgrind, whose allocators hold freed memory back on purpose.

leak_child <- function(lib, calls, reps) {
  suppressPackageStartupMessages(library("tarnwick", lib.loc = lib, character.only = TRUE))
  rss_mb <- function() {
    invisible(gc())
    line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) / 1024
  }
  run <- function(f, args) {
    tryCatch(do.call(f, args, quote = TRUE), error = function(e) NULL)
  }
  # Frequent minor collections keep R's own heap from growing with the rate
  # of garbage; memory the library fails to free is no garbage of R's.
  repeat_calls <- function(f, cs, n) {
    for (i in seq_len(n)) {
      run(f, cs$good)
      run(f, if (i %% 2) cs$fails$deep else cs$fails$conversion)
      if (i %% 100 == 0) invisible(gc(full = FALSE))
    }
  }
  t(vapply(calls, function(cs) {
    f <- get(cs$routine, envir = asNamespace("tarnwick"))
    repeat_calls(f, cs, 2000)
    before <- rss_mb()
    repeat_calls(f, cs, reps)
    c(before = before, after = rss_mb())
  }, c(before = 0, after = 0)))
}

test_that("repeated calls that succeed and fail leak no memory", {
  skip_if(under_sanitizer(), "resident memory is not meaningful under the sanitizers")
  res <- run_child(leak_child, list(lib = tarnwick_lib(), calls = tiny_calls(),
                                    reps = 10000),
                   timeout = 900)
  expect_child_ok(res, "leak test")
  rss <- res$value
  for (r in rownames(rss)) {
    growth <- rss[r, "after"] - rss[r, "before"]
    expect(growth < 3, sprintf("%s: resident memory grew by %.1f MB (%.1f to %.1f)",
                               r, growth, rss[r, "before"], rss[r, "after"]))
  }
})

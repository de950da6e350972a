# Malformed-input sweep: each argument of each routine in turn replaced by
# every value of the bad-input table, plus whole calls of extreme shapes.
# Each routine runs in its own child R process, so a crash or a hang fails
# its test and names the call.

for (routine in names(sweep_table())) {
  test_that(paste("malformed inputs to", routine, "end in a result or an error"), {
    entry <- sweep_table()[[routine]]
    sw <- run_sweep(routine, entry)
    expect_child_ok(sw$child, routine)
    if (!is.null(sw$outcomes)) {
      expect_length(sw$outcomes, length(sw$calls))
      probs <- sweep_problems(entry, sw$calls, sw$outcomes)
      expect(length(probs) == 0, paste(c("", probs), collapse = "\n  "))
    }
  })
}

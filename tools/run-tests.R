# Runs the testthat suite against the installed package and prints the plain
# summary line "N passed, N failed, N skipped". Exits non-zero on any failure.
suppressPackageStartupMessages(library(testthat))
library(tarnwick)
res <- testthat::test_dir("tests/testthat", package = "tarnwick",
                          load_package = "installed",
                          reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                          stop_on_failure = FALSE, stop_on_warning = FALSE)
df <- as.data.frame(res)
failed <- sum(df$failed) + sum(df$error)
skipped <- sum(df$skipped)
passed <- sum(df$nb) - sum(df$failed) - skipped
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, skipped))
quit(status = if (failed > 0) 1 else 0)

# Compares two runs of bench-choice.R saved with CHOICE_RDS (before and
# after, on the same cores): the total time of the automatic choice, the
# systems over 1.2 times their fastest method, and the systems whose choice
# changed. Usage: Rscript bench/choice-compare.R before.rds after.rds [label]
source("bench/common.R")
a <- commandArgs(TRUE)
before <- readRDS(a[1])
after <- readRDS(a[2])
label <- if (length(a) >= 3) a[3] else ""
key <- c("family", "n", "W", "lambda")
m <- merge(before, after, by = key, suffixes = c(".before", ".after"))
summary_rows <- data.frame(
  cores = label, systems = nrow(m),
  auto_total_ms_before = sum(m$auto_ms.before), auto_total_ms_after = sum(m$auto_ms.after),
  total_ratio = sum(m$auto_ms.after) / sum(m$auto_ms.before),
  best_total_ms_after = sum(pmin(m$dense_ms.after, m$cholesky_ms.after, m$cg_ms.after,
                                 m$auto_ms.after, na.rm = TRUE)),
  over_1.2_before = sum(m$ratio.before > 1.2), over_1.2_after = sum(m$ratio.after > 1.2),
  max_ratio_before = max(m$ratio.before), max_ratio_after = max(m$ratio.after))
changed <- m[sub(" .*", "", m$chosen.before) != sub(" .*", "", m$chosen.after),
             c(key, "chosen.before", "chosen.after", "auto_ms.before", "auto_ms.after",
               "ratio.before", "ratio.after")]
over <- m[m$ratio.after > 1.2, c(key, "chosen.after", "auto_ms.after", "dense_ms.after",
                                 "cholesky_ms.after", "cg_ms.after", "ratio.after",
                                 "ratio.before")]
cat(md_table(summary_rows), sep = "\n")
cat("\nChoices changed:\n\n")
cat(if (nrow(changed)) md_table(changed) else "none", sep = "\n")
cat("\nOver 1.2 after:\n\n")
cat(if (nrow(over)) md_table(over[order(-over$ratio.after), ]) else "none", sep = "\n")

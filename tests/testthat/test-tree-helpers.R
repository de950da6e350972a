# The integer sets, maps and text rules behind the psi builders, including
# the helpers that no routine calls, through the package's unexported tree_
# entries.

test_that("the package registers only its own routines", {
  own <- paste0("_tarnwick_", c(
    "extract_psi_cpp", "extract_psi_chr_cpp", "rnc_solver", "rnc_solver_naive",
    "rnc_nodeids_solver", "rnc_nodeids_solver_naive", "rnc_solver_path",
    "rnc_solver_path_predict", "rnc_nodeids_solver_path", "rnc_logistic_solver",
    "get_tree_paths_cpp"))
  reg <- names(getDLLRegisteredRoutines("tarnwick")$.Call)
  expect_true(all(own %in% reg), info = paste(setdiff(own, reg), collapse = ", "))
  # Anything registered beside the eleven is an internal routine of the R
  # interface, never one of the text and set helpers: those are reached only
  # through unexported tree_ entries.
  extra <- sub("^_tarnwick_", "", setdiff(reg, own))
  expect_false(any(extra %in% getNamespaceExports("tarnwick")),
               info = paste(extra, collapse = ", "))
  helpers <- c("isin_int", "text_to_int", "split_fields", "texts_to_ints",
               "make_index_map", "make_path_map", "make_int_set",
               "parse_int_set", "match_int")
  expect_false(any(extra %in% helpers), info = paste(extra, collapse = ", "))
  expect_true(all(paste0("tree_", helpers) %in% extra))
})

test_that("text reads as an int by the stoi rule", {
  # -2^31 reads fine; R shows that int as NA.
  good <- c(" 42" = 42L, "-0012" = -12L, "7abc" = 7L, "2.5" = 2L, "1e5" = 1L,
            "0x1A" = 0L, "\t\n\v\f\r 5" = 5L, "+7" = 7L, "0" = 0L,
            "2147483647" = 2147483647L, "-2147483648" = NA_integer_)
  for (txt in names(good)) {
    expect_identical(tarnwick:::tree_text_to_int(txt), good[[txt]], info = txt)
  }
  expect_identical(tarnwick:::tree_texts_to_ints(names(good)), unname(good))
  expect_identical(tarnwick:::tree_texts_to_ints(character()), integer())

  bad <- data.frame(
    text = c("", "abc", "NA", "+ 7", "-", "2147483648", "-2147483649",
             "99999999999999999999"),
    class = rep(c("std::invalid_argument", "std::out_of_range"), c(5, 3)))
  for (k in seq_len(nrow(bad))) {
    err <- tryCatch(tarnwick:::tree_text_to_int(bad$text[k]), error = identity)
    expect_s3_class(err, bad$class[k])
    expect_identical(conditionMessage(err), "stoi", info = bad$text[k])
  }
  expect_error(tarnwick:::tree_text_to_int(NA_character_), "^stoi$")
  expect_error(tarnwick:::tree_texts_to_ints(c("12", "NA")), "^stoi$")
})

test_that("text splits at commas by the field rule", {
  cases <- list(list("", character()), list("a", "a"), list("a,b", c("a", "b")),
                list("a,,b", c("a", "", "b")), list(",a", c("", "a")), list(",", ""),
                list("a,", "a"), list("a,,", c("a", "")), list("a, b", c("a", " b")))
  for (cs in cases) {
    expect_identical(tarnwick:::tree_split_fields(cs[[1]]), cs[[2]], info = cs[[1]])
  }
})

test_that("category sets parse field by field, each field a whole number", {
  good <- list(list("", integer()), list("3,3", 3L), list("1, 2 ,3", 1:3),
               list("1,2,", 1:2), list(" -4,\t7 ", c(-4L, 7L)))
  for (cs in good) {
    expect_identical(tarnwick:::tree_parse_int_set(cs[[1]]), cs[[2]], info = cs[[1]])
  }
  for (txt in c("1,,2", ",1", ",", "1,a", "1,99999999999")) {
    expect_error(tarnwick:::tree_parse_int_set(txt), "^stoi$", info = txt)
  }
  # A field that only starts with a number would be read as another code.
  partial <- c("1.5" = "1.5", "1;2" = "1;2", "-4,7x" = "7x", "2,1e3" = "1e3", "3,0x1A" = "0x1A")
  for (txt in names(partial)) {
    err <- tryCatch(tarnwick:::tree_parse_int_set(txt), error = identity)
    expect_s3_class(err, "std::invalid_argument")
    expect_identical(conditionMessage(err), sprintf(
      "text = \"%s\" is no set of category codes: its field \"%s\" is not a whole number",
      txt, partial[[txt]]), info = txt)
  }
})

test_that("index maps, path maps, sets and searches", {
  expect_identical(tarnwick:::tree_make_index_map(c(5L, 7L, 5L)), c("5" = 2L, "7" = 1L))
  expect_identical(tarnwick:::tree_make_index_map(integer()), setNames(integer(), character()))
  expect_identical(tarnwick:::tree_make_int_set(c(3L, 3L, 1L)), c(1L, 3L))
  expect_identical(tarnwick:::tree_make_int_set(integer()), integer())

  expect_identical(tarnwick:::tree_make_path_map(list("3" = 1, "6" = 2, " 4 " = 3, "-2" = 4)),
                   c("-2" = 3L, "3" = 0L, "4" = 2L, "6" = 1L))
  expect_identical(tarnwick:::tree_make_path_map(setNames(list(), character())),
                   setNames(integer(), character()))
  # Names that would be read as other leaves, or that repeat a leaf.
  bad <- list(
    list(c("3", "6", "3"), "names(paths)[3] = 3 repeats names(paths)[1]: each leaf has one path"),
    list(c(" 4", "4"), "names(paths)[2] = 4 repeats names(paths)[1]"),
    list(c("3", "4x"), "names(paths)[2] = \"4x\" is not a leaf id (a whole number in decimal digits)"),
    list(c("1e+05", "2"), "names(paths)[1] = \"1e+05\" is not a leaf id"),
    list(c("0.5", "2"), "names(paths)[1] = \"0.5\" is not a leaf id"),
    list(c("2", "-2147483648"), "names(paths)[2] is NA (-2147483648, R's missing integer), not a leaf id"))
  for (cs in bad) {
    err <- tryCatch(tarnwick:::tree_make_path_map(setNames(list(1, 2, 3)[seq_along(cs[[1]])], cs[[1]])),
                    error = identity)
    expect_s3_class(err, "std::invalid_argument")
    expect_match(conditionMessage(err), cs[[2]], fixed = TRUE, info = cs[[2]])
  }
  for (no_names in list(list(1, 2), list())) {
    err <- tryCatch(tarnwick:::tree_make_path_map(no_names), error = identity)
    expect_s3_class(err, "Rcpp::not_compatible")
    expect_identical(conditionMessage(err), "Not compatible with STRSXP: [type=NULL].")
  }
  expect_error(tarnwick:::tree_make_path_map(list("3" = 1, "x" = 2)), "^stoi$")
  expect_error(tarnwick:::tree_make_path_map(list("3" = 1, 2)), "^stoi$")

  cases <- list(list(3L, c(1L, 3L, 3L), 1L), list(9L, c(1L, 3L), -1L),
                list(1L, integer(), -1L), list(NA_integer_, c(2L, NA), 1L))
  for (cs in cases) {
    expect_identical(tarnwick:::tree_match_int(cs[[1]], cs[[2]]), cs[[3]])
    expect_identical(tarnwick:::tree_isin_int(cs[[1]], cs[[2]]), cs[[3]] >= 0L)
  }
})

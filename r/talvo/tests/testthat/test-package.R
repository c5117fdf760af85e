# What an R user meets first: the citation prints without a warning.
test_that("citation('talvo') formats without warnings", {
  expect_warning(text <- format(utils::citation("talvo"), style = "text"), NA)
  expect_match(paste(text, collapse = " "), "R package version [0-9.]+")
})

# An R session is never ended by the package, nor its console bypassed, nor
# R's random streams left for the C library's: the compiled code calls none
# of what R CMD check refuses.
test_that("the compiled package calls no exit, rand, srand, stdout or stderr", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "no nm")
  so <- system.file("libs", paste0("talvo", .Platform$dynlib.ext), package = "talvo")
  skip_if(!nzchar(so), "no installed shared object")
  undefined <- system2(nm, c("-u", shQuote(so)), stdout = TRUE)
  symbols <- sub("@.*$", "", sub("^ *U +", "", undefined))
  expect_identical(intersect(symbols, c("exit", "_exit", "abort", "rand", "srand", "stdout",
                                        "stderr", "printf", "puts", "putchar")),
                   character())
})

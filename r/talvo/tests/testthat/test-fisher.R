# fisher_exact(): the library's exact test against stats::fisher.test (run as
# a black box for reference values) and the hypergeometric probability.

# Probability of a table with all margins fixed.
table_prob <- function(x) {
  exp(sum(lfactorial(rowSums(x))) + sum(lfactorial(colSums(x))) -
        lfactorial(sum(x)) - sum(lfactorial(x)))
}

test_that("fisher_exact agrees with fisher.test on r x c tables", {
  tables <- list(
    matrix(c(3, 1, 1, 3), 2),
    matrix(c(10, 0, 2, 7), 2),
    matrix(c(0, 5, 12, 1), 2),
    matrix(c(2, 5, 1, 0, 3, 4), 2),
    matrix(c(2, 5, 1, 0, 3, 4, 6, 1, 2), 3),
    matrix(c(1, 0, 4, 2, 2, 3, 0, 5, 1, 6, 2, 0), 3),
    matrix(c(8, 2, 0, 1, 3, 3, 9, 0), 4),
    matrix(c(5, 5, 5, 5, 5, 5, 5, 5, 5), 3))
  for (x in tables) {
    res <- fisher_exact(x)
    expect_s3_class(res, "htest")
    expect_equal(res$p.value, fisher.test(x)$p.value, tolerance = 1e-6)
    expect_equal(res$observed.prob, table_prob(x), tolerance = 1e-9)
  }
  # An empty row and an empty column leave a single table: p = 1.
  x <- matrix(c(4, 0, 3, 0, 0, 0), 2)
  expect_equal(fisher_exact(x)$p.value, fisher.test(x)$p.value, tolerance = 1e-6)
})

test_that("fisher_exact refuses what is not a table of counts", {
  expect_error(fisher_exact(matrix(c(1, 2, 3, -1), 2)), "non-negative whole")
  expect_error(fisher_exact(matrix(c(1, 2.5, 3, 1), 2)), "non-negative whole")
  expect_error(fisher_exact(matrix(c(1, NA, 3, 1), 2)), "non-negative whole")
  expect_error(fisher_exact(matrix(1:3, 1)), "two rows and two columns")
  expect_error(fisher_exact(matrix(0, 2, 2)), "no counts")
})

test_that("a workspace too small for the table is an R error with the library's message", {
  x <- matrix(c(12, 7, 3, 9, 5, 8, 11, 2, 6, 4, 10, 7, 3, 8, 9, 5), 4)
  err <- tryCatch(fisher_exact(x, workspace = 1000), error = conditionMessage)
  expect_match(err, "^FEXACT error 40\\.\n\\(a larger 'workspace' may help")
  expect_equal(fisher_exact(x)$p.value, fisher.test(x, workspace = 2e6)$p.value,
               tolerance = 1e-6)
})

# Plots and the reading of result tables.

header <- paste(talvo:::result_columns, collapse = "\t")
row <- function(...) paste(..., sep = "\t")

test_that("read_talvo keeps printf's non-finite values and the column types", {
  path <- tempfile(fileext = ".txt")
  on.exit(unlink(path))
  writeLines(c(header,
               row("rs1", "1.234000e-03", "       nan", "1.000000", "-nan", "inf", "-inf",
                   "nan", "0.000000", "inf", "1000", "60", "25", "61", "61"),
               row("rs2", "9.900000e-01", "9.900000e-01", "1.000000", "0.5", "0.5", "3.500000",
                   "1.000000", "0.200000", "5.000000", "1000", "60", "60", "61", "61")), path)
  res <- read_talvo(path)
  expect_s3_class(res, "talvo_result")
  expect_true(is.nan(res$pval.perm[1]) && is.nan(res$freq.case[1]) && is.nan(res$OR[1]))
  expect_identical(c(res$freq.control[1], res$cuttrait[1], res$upperCI[1]), c(Inf, -Inf, Inf))
  expect_identical(res$numunaff, c(61L, 61L))
  expect_identical(res$cuttrait[2], 3.5)

  writeLines(c(header, row("rs1", "0.1", "0.1", "1")), path)
  expect_error(read_talvo(path), "row 2 does not have 15")
  writeLines(c("mark\tpval", row("rs1", "0.1")), path)
  expect_error(read_talvo(path), "not a TALVO result table")
  writeLines(c(header, row("rs1", "abc", "0.1", "1", "0.5", "0.5", "3", "1", "0.2", "5",
                           "1000", "60", "60", "61", "61")), path)
  expect_error(read_talvo(path), "pval.raw of row 1 is not a number: 'abc'")
})

# rs1 and rs4 were permuted (sd.pval below 1), rs2 and rs3 were not; rs4
# reached no replicate (pval.perm 0).
mixed_rows <- c(
  row("rs1", "1.0e-04", "2.0e-03", "0.001413", "0.5", "0.5", "40", "1", "0.5",
      "2", "1000", "60", "30", "60", "60"),
  row("rs2", "3.0e-01", "3.0e-01", "1.000000", "0.5", "0.5", "40", "1", "0.5",
      "2", "1000", "60", "30", "60", "60"),
  row("rs3", "5.0e-01", "5.0e-01", "1.000000", "0.5", "0.5", "40", "1", "0.5",
      "2", "1000", "60", "30", "60", "60"),
  row("rs4", "1.0e-06", "0.0e+00", "0.000000", "0.5", "0.5", "40", "1", "0.5",
      "2", "1000", "60", "30", "60", "60"))

read_rows <- function(rows, map = NULL) {
  path <- tempfile(fileext = ".txt")
  on.exit(unlink(path))
  writeLines(c(header, rows), path)
  read_talvo(path, map)
}

# Draws into a PNG file that goes when the test ends.
drawn_png <- function(draw, env = parent.frame()) {
  file <- tempfile(fileext = ".png")
  withr::defer(unlink(file), envir = env)
  grDevices::png(file)
  on.exit(grDevices::dev.off())
  draw()
}

test_that("the Manhattan plot shows one kind of p-value: pval.raw unless all were permuted", {
  map <- data.frame(mark = c("rs1", "rs2", "rs3", "rs4"), chrom = c("10", "2", "X", "2"),
                    location = c(100, 900, 50, 400))
  mixed <- read_rows(mixed_rows, map)
  drawn <- drawn_png(function() plot(mixed))
  # Chromosome 2 (rs4 at 400, rs2 at 900), then 10, then X.
  expect_identical(drawn$mark[order(drawn$position)], c("rs4", "rs2", "rs1", "rs3"))
  expect_equal(drawn$score, -log10(c(1e-4, 0.3, 0.5, 1e-6)))
  expect_identical(drawn$permuted, c(TRUE, FALSE, FALSE, TRUE))
  # Labels only for markers significant after permutation (Bonferroni 0.05 /
  # 4 here): rs1 (0.002) and rs4 (no replicate of 1000 reached it: p <
  # 0.001), never the markers without replicates; at 0.001 rs1 is not, and a
  # 0 of 1000 replicates still is (p < 0.001).
  expect_identical(drawn$label, c(TRUE, FALSE, FALSE, TRUE))
  strict <- drawn_png(function() plot(mixed, bonferroni = 1e-3))
  expect_identical(strict$label, c(FALSE, FALSE, FALSE, TRUE))
  expect_error(drawn_png(function() plot(mixed, pvalue = "perm")),
               "pval.perm is a permutation p-value for 2 of the 4 analysed markers only")

  # Every marker permuted: pval.perm, a zero drawn at 1 / replicates.
  all_permuted <- sub("\t1\\.000000\t", "\t0.014491\t", mixed_rows)
  permuted <- read_rows(all_permuted, map)
  drawn <- drawn_png(function() plot(permuted))
  expect_equal(drawn$score, -log10(c(2e-3, 0.3, 0.5, 1 / 1000)))
  expect_true(all(drawn$permuted))
  # rs4 lies in the floor's band, named by the band, not by a label.
  expect_identical(drawn$floor, c(FALSE, FALSE, FALSE, TRUE))
  expect_identical(drawn$label, c(TRUE, FALSE, FALSE, FALSE))
  raw <- drawn_png(function() plot(permuted, pvalue = "raw"))
  expect_equal(raw$score, -log10(c(1e-4, 0.3, 0.5, 1e-6)))
})

test_that("one chromosome gets a position axis in Mb; skipped markers are left out", {
  d <- make_data()
  d$map$chrom <- 3L
  d$map$location <- c(1.5e6, 2.25e6, 4e6, 7e6)
  res <- talvo(d$map, d$ped, threshold = 1, permutations = 100, seed = 4)
  drawn <- drawn_png(function() plot(res))
  expect_equal(drawn$position, c(1.5, 2.25, 4, 7))
  expect_equal(drawn$score, -log10(pmax(res$pval.perm, 1 / 100)))
  res$pval.raw[2] <- NA  # as a skipped marker's row
  expect_identical(drawn_png(function() plot(res))$mark, c("rs1", "rs3", "rs4"))
})

test_that("qq() refuses a mix of p-value kinds and gives the genomic-control lambda", {
  mixed <- read_rows(mixed_rows)
  expect_error(drawn_png(function() qq(mixed)),
               "one kind of p-value for every marker, but pval.perm .* 2 of the 4")
  # pval.raw, the minimum over many cuts, is not uniform under the null.
  expect_error(drawn_png(function() qq(mixed, pvalue = "raw")), "no QQ plot of pval.raw")
  all_permuted <- read_rows(sub("\t1\\.000000\t", "\t0.014491\t", mixed_rows))
  expect_message(perm <- drawn_png(function() qq(all_permuted)), "genomic-control lambda")
  # The zero at the floor 1 / 1000, not below it.
  expect_equal(perm$observed, sort(-log10(c(2e-3, 0.3, 0.5, 1e-3)), decreasing = TRUE))
  expect_error(drawn_png(function() qq(all_permuted, pvalue = "fwer")), "no pval.fwer")
  # Every p-value 0.05: the median chi-square is 3.841459, its null
  # expectation 0.4549364 (tables of the chi-square distribution, 1 df).
  expect_message(band <- drawn_png(function() qq(rep(0.05, 5))), "lambda: 8.44")
  expect_equal(attr(band, "lambda"), 3.841459 / 0.4549364, tolerance = 1e-6)
  expect_equal(attr(suppressMessages(drawn_png(function() qq(0.5))), "lambda"), 1)
})

test_that("plots of a talvo() result and qq plots write PNG files", {
  d <- make_data()
  res <- talvo(d$map, d$ped, threshold = 1, permutations = 50, seed = 3)
  dir <- local_dir()
  files <- file.path(dir, c("manhattan.png", "qq.png", "qq-raw.png"))
  grDevices::png(files[1])
  plot(res)
  grDevices::dev.off()
  grDevices::png(files[2])
  band <- suppressMessages(qq(res))
  grDevices::dev.off()
  grDevices::png(files[3])
  suppressMessages(qq(c(runif(300), 1e-8)))
  grDevices::dev.off()
  expect_true(all(file.size(files) > 0))
  expect_identical(nrow(band), nrow(res))
  expect_true(all(band$lower <= band$upper))
  expect_identical(readBin(files[1], "raw", 4), as.raw(c(0x89, 0x50, 0x4e, 0x47)))
})

test_that("a family-wise analysis's null minima and pval.fwer are drawn where they exist", {
  map <- data.frame(mark = c("rs1", "rs2", "rs3", "rs4"), chrom = 1, location = 1:4 * 1e5)
  mixed <- read_rows(mixed_rows, map)
  # Null minima whose 5% quantile, 1e-5, lies between rs1 and rs4's pval.raw.
  attr(mixed, "minp") <- c(1e-5, 1e-3, 1e-2, 0.02, 0.03, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6,
                           0.7, 0.8, 0.9, 0.95, 0.96, 0.97, 0.98, 0.99)
  drawn <- drawn_png(function() plot(mixed))
  expect_identical(drawn$label, c(FALSE, FALSE, FALSE, TRUE))
  # pval.fwer, where the result has it: its own axis and labels.
  mixed$pval.fwer <- c(0.04, 1, 1, 0.001)
  attr(mixed, "minp") <- NULL
  fwer <- drawn_png(function() plot(mixed, pvalue = "fwer"))
  expect_equal(fwer$score, -log10(c(0.04, 1, 1, 0.001)))
  expect_identical(fwer$label, c(TRUE, FALSE, FALSE, TRUE))
})

test_that("labels that would overlap are left out, never drawn over each other", {
  # Six significant markers at one spot half-way up (a seventh, unpermuted,
  # is the highest): above, right, left and below it hold four labels, and
  # the other two fit nowhere.
  rows <- c(sprintf(paste0("rs%d\t1.0e-06\t0.0e+00\t0.000000\t0.5\t0.5\t40\t1\t0.5\t2\t",
                           "1000\t60\t30\t60\t60"), 1:6),
            paste0("rs7\t1.0e-12\t1.0e-12\t1.000000\t0.5\t0.5\t40\t1\t0.5\t2\t1000\t60\t30\t",
                   "60\t60"))
  crowd <- read_rows(rows, data.frame(mark = paste0("rs", 1:7), chrom = 1,
                                      location = c(rep(5e5, 6), 1e6)))
  drawn <- drawn_png(function() plot(crowd, pvalue = "raw", bonferroni = 0.01))
  expect_identical(drawn$significant, c(rep(TRUE, 6), FALSE))
  expect_identical(sum(drawn$label), 4L)
})

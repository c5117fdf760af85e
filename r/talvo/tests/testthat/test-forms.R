# The forms a user hands the data over in: genotype matrices of every type
# (a SnpMatrix too) without expansion, covariate data frames that do not
# join, maps of PLINK filesets, and the scan profile of every input form.

# The bundled example as snpStats codes, counts and affection, in the .fam's order.
example_data <- function() {
  prefix <- sub("\\.bed$", "", example_file("plink", "example.bed"))
  fam <- utils::read.table(paste0(prefix, ".fam"), colClasses = "character")
  covar <- utils::read.table(paste0(prefix, ".covar"), header = TRUE)
  n <- nrow(fam)
  bim <- utils::read.table(paste0(prefix, ".bim"), colClasses = "character")
  m <- nrow(bim)
  bytes <- (n + 3L) %/% 4L
  bed <- readBin(paste0(prefix, ".bed"), "raw", 3L + bytes * m)[-(1:3)]
  bits <- matrix(as.integer(rawToBits(bed)), nrow = 2L)
  code <- matrix(bits[1, ] + 2L * bits[2, ], nrow = 4L * bytes)[seq_len(n), , drop = FALSE]
  # .bed 00 hom A1, 01 missing, 10 het, 11 hom A2; snpStats counts allele 2 (A2).
  snp <- matrix(as.raw(c(1L, 0L, 2L, 3L)[code + 1L]), n, dimnames = list(fam[[1]], bim[[2]]))
  at <- match(paste(fam[[1]], fam[[2]]), paste(covar$FID, covar$IID))
  list(prefix = prefix, covar = covar, codes = snp, affected = fam[[6]] == "2",
       age = covar$age[at], fam = fam)
}

test_that("every genotype matrix type gives the rows of the double matrix", {
  d <- example_data()
  counts <- matrix(as.integer(d$codes) - 1L, nrow(d$codes), dimnames = dimnames(d$codes))
  counts[counts < 0L] <- NA
  run <- function(g) {
    values_of(talvo(genotypes = g, affected = d$affected, covariate = d$age, seed = 4,
                    permutations = 200))
  }
  want <- run(counts * 1.0)
  expect_identical(run(counts), want)
  expect_identical(run(d$codes), want)
  if (requireNamespace("snpStats", quietly = TRUE)) {
    expect_identical(run(methods::new("SnpMatrix", d$codes)), want)
  }
  # The same genotypes as the fileset gives them.
  by_bfile <- talvo(bfile = d$prefix, covariate = d$covar, covariate_name = "age", seed = 4,
                    permutations = 200)
  expect_identical(want[, 2:15], values_of(by_bfile)[, 2:15])
  bad <- d$codes
  bad[7, 3] <- as.raw(200)  # an uncertain genotype of snpStats
  expect_error(talvo(genotypes = bad, affected = d$affected, covariate = d$age),
               "snpStats codes .*row 7, column 3 holds 200")
})

test_that("a covariate data frame that does not join gives every row, and says why", {
  d <- example_data()
  swapped <- d$covar[c(2, 1, 3, 4)]
  messages <- character()
  res <- withCallingHandlers(
    talvo(bfile = d$prefix, covariate = swapped, covariate_name = "age"),
    warning = function(w) {
      messages <<- c(messages, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_match(messages[1], paste0("400 of the 400 individuals .* have no row in the ",
                                   "'covariate' data frame, joined by its columns 'IID' .* and ",
                                   "'FID' .*swapped"))
  expect_match(messages[2], "400 rows of the 'covariate' data frame are no individual")
  expect_identical(nrow(res), 40L)
  expect_true(all(is.na(res$pval.raw)))
  expect_identical(unique(res$status), "too_few_affected")
  expect_identical(res$permuted, rep(FALSE, 40))
  # Part of the individuals: their covariate is missing, the rest analysed as
  # by a covariate file that lacks them; no message names a temporary file.
  part <- d$covar[-(1:100), ]
  messages <- character()
  res <- withCallingHandlers(
    talvo(bfile = d$prefix, covariate = part, covariate_name = "age", seed = 2),
    warning = function(w) {
      messages <<- c(messages, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_match(messages, "^100 of the 400 individuals .*'1001 1', '1002 1', '1003 1', \\.\\.\\.")
  expect_false(any(grepl("talvo-covar-", messages)))
  file <- tempfile(fileext = ".covar")
  on.exit(unlink(file))
  utils::write.table(part, file, quote = FALSE, row.names = FALSE)
  by_file <- talvo(bfile = d$prefix, covariate = file, covariate_name = "age", seed = 2)
  expect_identical(values_of(res), values_of(by_file))
  dup <- rbind(d$covar, d$covar[5, ])
  expect_error(talvo(bfile = d$prefix, covariate = dup, covariate_name = "age"),
               "individual '1005 1' .* twice: rows 5 and 401")
})

test_that("read_talvo reads the map of a .bim or a PLINK .map, and refuses what is no map", {
  d <- example_data()
  res <- talvo(bfile = d$prefix, covariate = d$covar, covariate_name = "age", seed = 1)
  dir <- local_dir()
  out <- file.path(dir, "result.txt")
  utils::write.table(values_of(res)[res$status == "ok", 1:15], out, sep = "\t",
                     quote = FALSE, row.names = FALSE)
  for (map in paste0(d$prefix, c(".bim", ".map"))) {
    back <- read_talvo(out, map = map)
    expect_identical(back$location, res$location, info = map)
    expect_identical(back$chrom, res$chrom, info = map)
  }
  expect_identical(read_talvo(out, map = example_file("example.map"))$location, res$location)
  expect_error(read_talvo(out, map = paste0(d$prefix, ".fam")), "not a marker map: line 1 has 6")
  expect_error(read_talvo(out, map = paste0(d$prefix, ".covar")), "not a marker map")
  other <- file.path(dir, "other.bim")
  writeLines("1\tx1\t0\t100\tA\tG", other)
  expect_error(read_talvo(out, map = other), "names none of the [0-9]+ markers")
  broken <- file.path(dir, "broken.bim")
  writeLines(c("1\tx1\t0\t100\tA\tG", "1\tx2\t0\t100\tA"), broken)
  expect_error(read_talvo(out, map = broken), "not a PLINK .bim: line 2 has 5 fields")
})

test_that("scan_profile takes the fileset, a covariate data frame and genotype matrices", {
  d <- example_data()
  by_ped <- scan_profile(example_file("example.map"), example_file("example.ped"), "rs4711")
  by_bfile <- scan_profile(bfile = d$prefix, covariate = d$covar, covariate_name = "age",
                           marker = "rs4711")
  by_data <- scan_profile(genotypes = d$codes, affected = d$affected, covariate = d$age,
                          marker = "rs4711")
  strip <- function(p) `attributes<-`(as.list(p), NULL)
  expect_identical(strip(by_bfile), strip(by_ped))
  expect_identical(strip(by_data), strip(by_ped))
  expect_identical(attr(by_bfile, "covariates"), attr(by_ped, "covariates"))
  expect_equal(attr(by_data, "covariates"), attr(by_ped, "covariates"), tolerance = 1e-6)
  expect_identical(attr(by_bfile, "covariate"), "age")
  expect_error(scan_profile(bfile = d$prefix, covariate = d$covar, marker = "rs4711"),
               "several columns \\(age, bmi\\)")
  expect_error(scan_profile(genotypes = d$codes, affected = d$affected, covariate = d$age,
                            marker = "nope"), "nope")
})

test_that("the printed result says what was analysed, permuted and skipped", {
  dir <- local_dir()
  paths <- write_data(make_data(), dir)
  res <- talvo(paths[["map"]], paths[["ped"]], threshold = 0.5, permutations = 100, seed = 1)
  expect_identical(res$permuted, !is.na(res$pval.raw) & res$pval.raw < 0.5)
  shown <- capture.output(print(res))
  expect_match(shown[1], sprintf("4 markers, 4 analysed, %d permuted, 0 skipped",
                                 sum(res$permuted)))
  expect_true(any(grepl("smallest pval.perm: 0 at rs1: none of its 100 replicates .* p < 0.01",
                        shown)))
  adaptive <- talvo(paths[["map"]], paths[["ped"]], threshold = 0.5, permutations = 100,
                    seed = 1, adaptive = TRUE, adaptive_hits = 4)
  expect_true(any(grepl("adaptive permutation \\(4 hits\\).*an estimate .* 50%",
                        capture.output(print(adaptive)))))
})

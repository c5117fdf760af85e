# talvo() on a PLINK binary fileset and on plain R data: the same results as
# the pedigree form and as the program, several covariates, and the shape
# checks of the data.

# make_data()'s individuals as allele counts (copies of allele 2), affection
# and covariate, and as a binary fileset with a covariate data frame.
as_counts <- function(d) {
  m <- (ncol(d$ped) - 7L) / 2L
  counts <- sapply(seq_len(m), function(k) {
    a <- as.matrix(d$ped[, 7L + 2L * k - 1:0])
    ifelse(a[, 1] == 0 | a[, 2] == 0, NA, (a[, 1] == 2) + (a[, 2] == 2))
  })
  covariate <- ifelse(d$ped$covariate == -9999, NA, d$ped$covariate)
  list(counts = counts, affected = d$ped$affection, covariate = covariate)
}

write_bfile <- function(d, prefix) {
  x <- as_counts(d)
  n <- nrow(x$counts)
  write.table(data.frame(d$map$chrom, d$map$mark, 0, d$map$location, "A", "G"),
              paste0(prefix, ".bim"), quote = FALSE, row.names = FALSE, col.names = FALSE)
  write.table(d$ped[, 1:6], paste0(prefix, ".fam"), quote = FALSE, row.names = FALSE,
              col.names = FALSE)
  code <- ifelse(is.na(x$counts), 1L, c(0L, 2L, 3L)[x$counts + 1])
  dim(code) <- dim(x$counts)
  bytes <- apply(code, 2, function(k) {
    as.raw(colSums(matrix(c(k, rep(1L, (-n) %% 4)), 4) * c(1L, 4L, 16L, 64L)))
  })
  writeBin(c(as.raw(c(0x6c, 0x1b, 0x01)), as.vector(bytes)), paste0(prefix, ".bed"))
  data.frame(FID = d$ped$fam, IID = d$ped$id, age = x$covariate,
             twice = 2 * x$covariate)
}

test_that("plain R data and a binary fileset give the pedigree's result table", {
  d <- make_data()
  dir <- local_dir()
  files <- write_data(d, dir)
  covar <- write_bfile(d, file.path(dir, "study"))
  saveRDS(list(d = d, x = as_counts(d), covar = covar), file.path(dir, "d.rds"))
  setup <- sprintf("s <- readRDS(%s)", deparse(file.path(dir, "d.rds")))
  opts <- "threshold = 0.5, permutations = 200, seed = 5"
  by_ped <- run_fresh(c(setup, sprintf("res <- talvo(s$d$map, s$d$ped, %s)", opts)))
  by_data <- run_fresh(c(setup, sprintf(paste(
    "res <- talvo(genotypes = s$x$counts, affected = s$x$affected,",
    "covariate = s$x$covariate, markers = s$d$map, %s)"), opts)))
  by_bfile <- run_fresh(c(setup, sprintf(paste(
    "res <- talvo(bfile = %s, covariate = s$covar, covariate_name = 'age', %s)"),
    deparse(file.path(dir, "study")), opts)))
  expect_identical(values_of(by_data), values_of(by_ped))
  expect_identical(values_of(by_bfile), values_of(by_ped))
  expect_true(any(by_ped$sd.pval != 1))
})

test_that("talvo(bfile =) matches the program on the bundled PLINK example", {
  program <- program_or_skip()
  prefix <- sub("[.]bed$", "", example_file("plink", "example.bed"))
  dir <- local_dir()
  from_program <- program_result(program, c("--bfile", prefix, "--covar",
                                             paste0(prefix, ".covar"), "--covar-name", "age",
                                             "--seed", "3"), file.path(dir, "program.txt"))
  res <- run_fresh(sprintf(
    "res <- talvo(bfile = %s, covariate = %s, covariate_name = 'age', seed = 3)",
    deparse(prefix), deparse(paste0(prefix, ".covar"))))
  expect_identical(values_of(res)[, 1:15], values_of(from_program)[, 1:15])
  expect_identical(res$chrom[1:3], c(1L, 1L, 1L))
})

test_that("pheno replaces the .fam's affection, as the program's --pheno", {
  program <- program_or_skip()
  prefix <- sub("[.]bed$", "", example_file("plink", "example.bed"))
  dir <- local_dir()
  fam <- utils::read.table(paste0(prefix, ".fam"), colClasses = "character")
  # Every tenth individual's affection turned, one missing.
  status <- as.integer(fam[[6]])
  turn <- seq(1, nrow(fam), 10)
  status[turn] <- 3L - status[turn]
  status[2] <- NA
  pheno <- data.frame(FID = fam[[1]], IID = fam[[2]], status = status)
  pheno_path <- file.path(dir, "example.pheno")
  utils::write.table(pheno, pheno_path, quote = FALSE, row.names = FALSE)
  from_program <- program_result(program, c("--bfile", prefix, "--covar",
                                             paste0(prefix, ".covar"), "--covar-name", "age",
                                             "--pheno", pheno_path, "--pheno-name", "status",
                                             "--seed", "3", "--permutations", "50"),
                                 file.path(dir, "program.txt"))
  res <- talvo(bfile = prefix, covariate = paste0(prefix, ".covar"), covariate_name = "age",
               pheno = pheno, seed = 3, permutations = 50)
  plain <- talvo(bfile = prefix, covariate = paste0(prefix, ".covar"), covariate_name = "age",
                 seed = 3, permutations = 50)
  expect_identical(values_of(res)[, 1:15], values_of(from_program)[, 1:15])
  expect_false(identical(res$numaff, plain$numaff))
  # The profile's axis shows the typed cases with a covariate, the row's
  # numaff, by the phenotype's affection.
  cases <- function(...) {
    attr(scan_profile(bfile = prefix, covariate = paste0(prefix, ".covar"),
                      covariate_name = "age", marker = "rs4711", ...), "covariates")$cases
  }
  by_pheno <- cases(pheno = pheno)
  expect_length(by_pheno, res$numaff[res$mark == "rs4711"])
  expect_length(cases(), plain$numaff[plain$mark == "rs4711"])
  expect_false(identical(sort(by_pheno), sort(cases())))
})

test_that("several covariates give one result table each", {
  d <- make_data()
  dir <- local_dir()
  covar <- write_bfile(d, file.path(dir, "study"))
  res <- talvo(bfile = file.path(dir, "study"), covariate = covar, threshold = 1e-12,
               seed = 1)
  expect_named(res, c("age", "twice"))
  # Doubling the covariate keeps its order: the same scan, cut values doubled.
  expect_identical(res$twice$pval.raw, res$age$pval.raw)
  expect_equal(res$twice$cuttrait, 2 * res$age$cuttrait, tolerance = 1e-6)
})

test_that("data of the wrong shape are R errors that say what was expected", {
  d <- make_data()
  x <- as_counts(d)
  expect_error(talvo(genotypes = x$counts, affected = x$affected, covariate = x$covariate,
                     markers = c("a", "b")),
               "'genotypes' has 4 columns but 'markers' names 2 markers")
  expect_error(talvo(genotypes = x$counts, affected = x$affected[-1], covariate = x$covariate),
               "'affected' must have one value per individual .*: 200, not 199")
  expect_error(talvo(genotypes = x$counts, affected = x$affected + 1, covariate = x$covariate),
               "'affected' must be TRUE/FALSE, 0/1 .* or 1/2")
  expect_error(talvo(genotypes = x$counts, affected = x$affected, covariate = x$covariate[-1]),
               "'covariate' must have one value per individual")
  expect_error(talvo(genotypes = x$counts + 1, affected = x$affected, covariate = x$covariate),
               "allele counts 0, 1, 2 or NA .*row [0-9]+, column 1 holds 3")
  expect_error(talvo(genotypes = "x", affected = 1, covariate = 1), "a matrix of allele counts")
  # Arguments with nothing to analyse name the argument and what it must be.
  expect_error(talvo(genotypes = x$counts[0, , drop = FALSE], affected = logical(),
                     covariate = numeric()),
               "'genotypes' must have a row per individual .*; it has 0 rows and 4 columns")
  expect_error(talvo(genotypes = x$counts * NA, affected = x$affected, covariate = x$covariate),
               "'genotypes' must hold allele counts 0, 1, 2 \\(NA missing\\); every value is NA")
  expect_error(talvo(genotypes = x$counts, affected = x$affected * NA, covariate = x$covariate),
               "'affected' must be TRUE/FALSE, .*; every value is NA")
  expect_error(talvo(genotypes = x$counts, affected = rep(NA, nrow(x$counts)),
                     covariate = x$covariate),
               "'affected' must be TRUE/FALSE, .*; every value is NA")
  expect_error(talvo(genotypes = x$counts, affected = x$affected,
                     covariate = data.frame(age = x$covariate, bmi = NA_real_)),
               "'covariate' must hold values to order by \\(NA missing\\); every value of bmi is NA")
  # A 0/1/2 matrix handed over as a pedigree.
  expect_error(talvo(d$map, x$counts), "'ped' has 4 columns, .* 7 \\+ 2 x 4 = 15")
  expect_error(talvo(bfile = "nowhere", covariate = 3), "'covariate' must be a data frame")
  expect_error(talvo(), "give 'map' and 'ped', or 'bfile'")
  # A covariate column that the file lacks: the library's message.
  dir <- local_dir()
  covar <- write_bfile(d, file.path(dir, "study"))
  expect_error(talvo(bfile = file.path(dir, "study"), covariate = covar,
                     covariate_name = "height"),
               "there is no column 'height'")
})

test_that("a selection gives the run of the data that hold only it", {
  d <- make_data()
  # The library's own pedigree: chromosome 1 (rs1 to rs3), the individuals
  # of a keep data frame, the monomorphic rs3 dropped by maf.
  keep <- d$ped[d$ped$id %% 3 != 0, 1:2]
  res <- talvo(d$map, d$ped, keep = keep, chr = 1, maf = 0.01, threshold = 1,
               permutations = 50, detail = "nominal", seed = 3)
  ped <- d$ped[d$ped$id %% 3 != 0, 1:11]
  only <- talvo(d$map[1:2, ], ped, threshold = 1, permutations = 50, detail = "nominal",
                seed = 3)
  expect_identical(res$mark, c("rs1", "rs2"))
  expect_identical(unclass(res), unclass(only))
  # Plain R data: a window of chromosome 1 and marker names to exclude.
  x <- as_counts(d)
  rownames(x$counts) <- paste0("p", seq_len(nrow(x$counts)))
  markers <- data.frame(name = d$map$mark, chrom = d$map$chrom, pos = d$map$location)
  res <- talvo(genotypes = x$counts, affected = x$affected, covariate = x$covariate,
               markers = markers, chr = "chr1", from_bp = 1000, to_bp = 8000, exclude = "rs3",
               threshold = 1, permutations = 50, seed = 3)
  only <- talvo(genotypes = x$counts[, 1:2], affected = x$affected, covariate = x$covariate,
                markers = markers[1:2, ], threshold = 1, permutations = 50, seed = 3)
  expect_identical(res$mark, c("rs1", "rs2"))
  expect_identical(unclass(res), unclass(only))
  # A selection that keeps nothing names its option; names the data lack warn.
  expect_error(talvo(d$map, d$ped, chr = 7), "no marker is left after --chr 7")
  expect_warning(talvo(d$map, d$ped, extract = c("rs1", "rs9"), seed = 1),
                 "1 marker named in .* \\(--extract\\) is not in the data")
  expect_error(talvo(d$map, d$ped, maf = 0.7), "'maf' must be NULL or a number from 0 to 0.5")
})

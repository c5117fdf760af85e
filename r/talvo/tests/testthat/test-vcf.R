# VCF and BCF input from R: the program's rows on the same file, a region
# through the index, the FILTER rule, sample names split into FID and IID,
# the scan profile, and the arguments' errors.

# 60 samples, six records: rs1 carries an ordered-subset effect and missing
# and half-missing calls, rs2 is filtered (q10), rs3 is multi-allelic, the
# fourth has no ID, rs5 and rs6 lie on chromosome 2. One age is missing.
make_vcf_data <- function(n = 60, seed = 5, names = sprintf("S%02d", seq_len(n))) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  set.seed(seed)
  affection <- rep(1:2, length.out = n)
  age <- round(runif(n, 20, 80), 1)
  age[4] <- NA
  calls <- function(p) {
    a <- matrix(as.integer(runif(2 * n) < p), n)
    paste0(a[, 1], "/", a[, 2])
  }
  rs1 <- calls(0.4)
  rs1[affection == 2 & age < 45] <- "1|1"
  rs1[c(2, 9)] <- "./."
  rs1[3] <- "./1"
  rs1[7] <- "0|."
  record <- function(chrom, pos, id, ref, alt, filter, gt) {
    paste(c(chrom, pos, id, ref, alt, ".", filter, ".", "GT", gt), collapse = "\t")
  }
  vcf <- c("##fileformat=VCFv4.2", "##contig=<ID=1>", "##contig=<ID=2>",
           "##FILTER=<ID=q10,Description=\"Quality below 10\">",
           "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">",
           paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT",
                   names), collapse = "\t"),
           record("1", 1000, "rs1", "A", "G", "PASS", rs1),
           record("1", 2000, "rs2", "C", "T", "q10", calls(0.3)),
           record("1", 3000, "rs3", "G", "A,C", "PASS", calls(0.3)),
           record("1", 4000, ".", "T", "C", ".", calls(0.5)),
           record("2", 1500, "rs5", "A", "T", "PASS", calls(0.2)),
           record("2", 2500, "rs6", "G", "C", "PASS", calls(0.6)))
  list(vcf = vcf, typed_rs1 = setdiff(seq_len(n), c(2, 3, 7, 9)),
       covariate = data.frame(FID = names, IID = names, age = age),
       pheno = data.frame(FID = names, IID = names, status = affection))
}

# The fixture's files in dir: the VCF, covariate and phenotype files.
write_vcf_data <- function(d, dir) {
  paths <- c(vcf = file.path(dir, "study.vcf"), covar = file.path(dir, "study.covar"),
             pheno = file.path(dir, "study.pheno"))
  writeLines(d$vcf, paths[["vcf"]])
  utils::write.table(d$covariate, paths[["covar"]], quote = FALSE, row.names = FALSE)
  utils::write.table(d$pheno, paths[["pheno"]], quote = FALSE, row.names = FALSE)
  paths
}

# The fixture written to a fresh folder: its data and their paths.
vcf_fixture <- function(env = parent.frame()) {
  dir <- local_dir(env)
  d <- make_vcf_data()
  c(d, list(dir = dir, paths = write_vcf_data(d, dir)))
}

program_vcf_args <- function(paths, vcf = paths[["vcf"]]) {
  c("--vcf", vcf, "--covar", paths[["covar"]], "--covar-name", "age", "--pheno",
    paths[["pheno"]], "--pheno-name", "status", "--seed", "3")
}

test_that("talvo(vcf =) gives the program's rows, with and without vcf_filter", {
  program <- program_or_skip()
  d <- vcf_fixture()
  paths <- d$paths
  cases <- list(list(filter = FALSE, marks = c("rs1", "rs2", "1:4000:T:C", "rs5", "rs6")),
                list(filter = TRUE, marks = c("rs1", "1:4000:T:C", "rs5", "rs6")))
  for (case in cases) {
    from_program <- program_result(program, c(program_vcf_args(paths),
                                              if (case$filter) "--vcf-filter"),
                                   file.path(d$dir, "program.txt"))
    # Data frames and files alike.
    res <- suppressWarnings(talvo(vcf = paths[["vcf"]], covariate = d$covariate, pheno = d$pheno,
                                  vcf_filter = case$filter, seed = 3))
    from_files <- suppressWarnings(talvo(vcf = paths[["vcf"]], covariate = paths[["covar"]],
                                         covariate_name = "age", pheno = paths[["pheno"]],
                                         pheno_name = "status", vcf_filter = case$filter,
                                         seed = 3))
    expect_identical(res$mark, case$marks)
    expect_identical(values_of(res)[, 1:15], values_of(from_program)[, 1:15])
    expect_identical(values_of(from_files), values_of(res))
    # Chromosomes and positions are the records'.
    at <- match(case$marks, c("rs1", "rs2", "1:4000:T:C", "rs5", "rs6"))
    expect_identical(res$chrom, c(1L, 1L, 1L, 2L, 2L)[at])
    expect_identical(res$location, c(1000, 2000, 4000, 1500, 2500)[at])
  }
  # The multi-allelic record and the filtered one are each said once.
  warnings <- character()
  withCallingHandlers(talvo(vcf = paths[["vcf"]], covariate = d$covariate, pheno = d$pheno,
                            vcf_filter = TRUE, permutations = 10),
                      warning = function(w) {
                        warnings <<- c(warnings, conditionMessage(w))
                        invokeRestart("muffleWarning")
                      })
  expect_length(grep("more than one ALT", warnings), 1L)
  expect_length(grep("FILTER.*vcf_filter = TRUE", warnings), 1L)
})

test_that("a region is read through the index and gives the program's rows", {
  skip_if_not(nzchar(Sys.which("bgzip")) && nzchar(Sys.which("tabix")),
              "bgzip and tabix (Debian's tabix) are needed to index a VCF")
  program <- program_or_skip()
  d <- vcf_fixture()
  paths <- d$paths
  gz <- paste0(paths[["vcf"]], ".gz")
  expect_identical(system2("bgzip", c("-c", shQuote(paths[["vcf"]])), stdout = gz), 0L)
  expect_identical(system2("tabix", c("-p", "vcf", shQuote(gz))), 0L)
  for (region in c("1:1500-4000", "2")) {
    res <- suppressWarnings(talvo(vcf = gz, region = region, covariate = d$covariate,
                                  pheno = d$pheno, seed = 3))
    from_program <- program_result(program, c(program_vcf_args(paths, gz), "--region", region),
                                   file.path(d$dir, "program.txt"))
    expect_identical(res$mark, if (region == "2") c("rs5", "rs6") else c("rs2", "1:4000:T:C"))
    expect_identical(values_of(res)[, 1:15], values_of(from_program)[, 1:15])
    expect_identical(attr(res, "parameters")$markers, 2L)
  }
  # A plain .vcf has no index; a chromosome the file lacks is named.
  expect_error(talvo(vcf = paths[["vcf"]], region = "1:1500-4000", covariate = d$covariate,
                     pheno = d$pheno), "has no index.*leave out 'region'")
  expect_error(suppressWarnings(talvo(vcf = gz, region = "7:1-5", covariate = d$covariate,
                                      pheno = d$pheno)), "chromosome '7'")
})

test_that("id_delim splits sample names into the FID and IID of the joins", {
  dir <- local_dir()
  plain <- make_vcf_data()
  split <- make_vcf_data(names = sprintf("F%02d_S%02d", 1:60, 1:60))
  fid <- sprintf("F%02d", 1:60)
  iid <- sprintf("S%02d", 1:60)
  split$covariate[1:2] <- list(fid, iid)
  split$pheno[1:2] <- list(fid, iid)
  writeLines(plain$vcf, plain_vcf <- file.path(dir, "plain.vcf"))
  writeLines(split$vcf, split_vcf <- file.path(dir, "split.vcf"))
  expected <- suppressWarnings(talvo(vcf = plain_vcf, covariate = plain$covariate,
                                     pheno = plain$pheno, seed = 3))
  res <- suppressWarnings(talvo(vcf = split_vcf, covariate = split$covariate, pheno = split$pheno,
                                id_delim = "_", seed = 3))
  # Unsplit, no sample would join the FID and IID of the data frames.
  expect_identical(values_of(res), values_of(expected))
  expect_error(suppressWarnings(talvo(vcf = plain_vcf, covariate = plain$covariate,
                                      pheno = plain$pheno, id_delim = "_")),
               "sample name 'S01' \\(column 10\\) holds no '_'; id_delim = _")
})

test_that("scan_profile(vcf =) gives the result row's cut and the typed individuals", {
  d <- vcf_fixture()
  paths <- d$paths
  res <- suppressWarnings(talvo(vcf = paths[["vcf"]], covariate = d$covariate, pheno = d$pheno,
                                threshold = 1e-300))
  for (marker in c("rs1", "1:4000:T:C", "rs6")) {
    prof <- suppressWarnings(scan_profile(vcf = paths[["vcf"]], covariate = d$covariate,
                                          pheno = paths[["pheno"]], pheno_name = "status",
                                          marker = marker))
    row <- res[res$mark == marker, ]
    best <- prof[prof$chosen, ]
    expect_equal(best$cut, row$cuttrait)
    expect_identical(best$numaff.subset, row$numaff.subset)
    expect_equal(best$pvalue, row$pval.raw)
  }
  # rs1, the first record, lacks calls of four samples; rs5 and rs6 have
  # every call. The fourth sample lacks an age.
  for (marker in c("rs1", "rs5", "rs6")) {
    prof <- suppressWarnings(scan_profile(vcf = paths[["vcf"]], covariate = d$covariate,
                                          pheno = d$pheno, marker = marker))
    expect_identical(attr(prof, "covariate"), "age")
    typed <- setdiff(if (marker == "rs1") d$typed_rs1 else seq_len(60), 4)
    affected <- d$pheno$status[typed] == 2
    cov <- attr(prof, "covariates")
    expect_equal(sort(cov$cases), sort(d$covariate$age[typed][affected]))
    expect_equal(sort(cov$controls), sort(d$covariate$age[typed][!affected]))
  }
  expect_error(suppressWarnings(scan_profile(vcf = paths[["vcf"]], covariate = d$covariate,
                                             pheno = d$pheno, marker = "rs3")),
               "the VCF file has no marker rs3")
})

test_that("bad VCF arguments are errors that name the argument and what it must be", {
  d <- vcf_fixture()
  paths <- d$paths
  vcf <- paths[["vcf"]]
  cases <- list(
    list(list(vcf = c(vcf, vcf), covariate = d$covariate, pheno = d$pheno),
         "'vcf' must be one file path"),
    list(list(vcf = vcf, covariate = d$covariate),
         "'pheno' is needed with 'vcf': a VCF carries no affection"),
    list(list(vcf = vcf, bfile = "x", covariate = d$covariate, pheno = d$pheno),
         "give one input of 'bfile' and 'vcf'"),
    list(list(vcf = vcf, covariate = d$covariate, pheno = d$pheno[1:2]),
         "a 'pheno' data frame needs the columns FID, IID and the phenotype"),
    list(list(vcf = vcf, covariate = d$covariate, pheno = paths[["pheno"]]),
         "'pheno_name' must name the one phenotype column"),
    list(list(vcf = vcf, covariate = d$covariate, pheno = 2),
         "'pheno' must be a data frame .* or the path of a phenotype file"),
    list(list(vcf = vcf, covariate = d$age, pheno = d$pheno),
         "with 'vcf', 'covariate' must be a data frame"),
    list(list(vcf = vcf, covariate = d$covariate, pheno = d$pheno, region = "1:10-x"),
         "'region' must be NULL or one region \"CHR:FROM-TO\""),
    list(list(vcf = vcf, covariate = d$covariate, pheno = d$pheno, vcf_filter = NA),
         "'vcf_filter' must be TRUE or FALSE"),
    list(list(vcf = vcf, covariate = d$covariate, pheno = d$pheno, id_delim = "__"),
         "'id_delim' must be NULL or one character"),
    list(list(map = "a.map", ped = "a.ped", pheno = d$pheno),
         "'pheno' goes with 'bfile' or 'vcf'"),
    list(list(vcf = file.path(d$dir, "none.vcf"), covariate = d$covariate, pheno = d$pheno),
         "none\\.vcf"))
  for (case in cases) {
    expect_error(do.call(talvo, case[[1]]), case[[2]])
  }
  expect_error(scan_profile(vcf = vcf, covariate = d$covariate, marker = "rs1"),
               "'pheno' is needed with 'vcf'")
})

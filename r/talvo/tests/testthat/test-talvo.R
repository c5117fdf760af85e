# talvo(): results, inputs, messages, errors, working folder and seed.

test_that("talvo() on the bundled example matches the program's result table", {
  program <- program_or_skip()
  example <- c(example_file("example.map"), example_file("example.ped"))
  dir <- local_dir()
  from_program <- program_result(program, c("--map", example[1], "--ped", example[2],
                                             "--seed", "20261222"),
                                 file.path(dir, "program.txt"), map = example[1])

  res <- run_fresh(sprintf("res <- talvo(%s, %s, seed = 20261222)",
                           deparse(example[1]), deparse(example[2])))
  expect_gt(nrow(res), 0)
  expect_identical(program_rows(res), values_of(from_program))
  expect_true(any(res$sd.pval != 1))  # some marker went through the permutation test
})

test_that("adaptive = TRUE gives the program's --adaptive table", {
  program <- program_or_skip()
  example <- c(example_file("example.map"), example_file("example.ped"))
  dir <- local_dir()
  args <- c("--map", example[1], "--ped", example[2], "--seed", "7", "--threshold", "1",
            "--permutations", "400")
  from_program <- program_result(program, c(args, "--adaptive", "--adaptive-hits", "5"),
                                 file.path(dir, "program.txt"), map = example[1])
  res <- talvo(example[1], example[2], seed = 7, threshold = 1, permutations = 400,
               adaptive = TRUE, adaptive_hits = 5, threads = 2)
  expect_identical(program_rows(res), values_of(from_program))
  # Null markers stopped early, the marker with the effect ran every replicate.
  expect_true(any(res$total_permutation < 400))
  expect_identical(res$total_permutation[res$mark == "rs4711"], 400L)
  # Without it, every marker runs every replicate again.
  fixed <- talvo(example[1], example[2], seed = 7, threshold = 1, permutations = 400)
  expect_true(all(fixed$total_permutation == 400L))
})

test_that("family_wise = R gives the program's --family-wise table and null distribution", {
  program <- program_or_skip()
  example <- c(example_file("example.map"), example_file("example.ped"))
  dir <- local_dir()
  args <- c("--map", example[1], "--ped", example[2], "--seed", "11", "--permutations", "200")
  out <- file.path(dir, "program.txt")
  from_program <- program_result(program, c(args, "--family-wise", "150"), out, map = example[1])
  res <- talvo(example[1], example[2], seed = 11, permutations = 200, family_wise = 150,
               threads = 2)
  expect_identical(program_rows(res), values_of(from_program))
  expect_identical(attr(res, "minp"), scan(paste0(out, ".minp"), quiet = TRUE))
  expect_length(attr(res, "minp"), 150L)
  expect_true(all(res$pval.fwer[res$status == "ok"] > 0))
  # The per-marker columns are those of the run without it.
  plain <- talvo(example[1], example[2], seed = 11, permutations = 200)
  expect_identical(values_of(res)[names(values_of(plain))], values_of(plain))
  expect_null(plain$pval.fwer)
  expect_error(talvo(example[1], example[2], family_wise = -1), "'family_wise'")
  # Both plots draw, and pval.fwer is refused where the run had none.
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  expect_silent(plot(res, pvalue = "raw"))
  expect_silent(plot(res, pvalue = "fwer"))
  expect_error(plot(plain, pvalue = "fwer"), "family_wise")
})

test_that("data-frame inputs give the result of file inputs", {
  d <- make_data()
  files <- write_data(d, local_dir())
  code <- function(map, ped) {
    c(sprintf("d <- list(map = read.delim(%s, header = FALSE), ped = read.delim(%s, header = FALSE))",
              deparse(files[["map"]]), deparse(files[["ped"]])),
      sprintf("res <- talvo(%s, %s, variant = 2, threshold = 0.5, permutations = 200, seed = 5)",
              map, ped))
  }
  from_files <- run_fresh(code(deparse(files[["map"]]), deparse(files[["ped"]])))
  from_frames <- run_fresh(code("d$map", "d$ped"))
  expect_identical(values_of(from_frames), values_of(from_files))
  expect_identical(from_files$mark, c("rs1", "rs2", "rs3", "rs4"))
  expect_true(all(from_files$total_permutation == 200L))
})

test_that("the result has the fifteen columns with their types, positions and parameters", {
  d <- make_data()
  res <- talvo(d$map, d$ped, threshold = 0.05, permutations = 100, seed = 1)
  expect_s3_class(res, "talvo_result")
  expect_identical(names(res)[1:15], talvo:::result_columns)
  expect_identical(names(res)[16:18], c("chrom", "location", "status"))
  expect_identical(res$status, rep("ok", 4))
  expect_type(res$mark, "character")
  for (k in c("pval.raw", "pval.perm", "sd.pval", "cuttrait", "OR")) expect_type(res[[k]], "double")
  for (k in talvo:::integer_columns) expect_type(res[[k]], "integer")
  expect_identical(res$chrom, c(1L, 1L, 1L, 2L))
  expect_identical(res$location, c(1000, 5000, 9000, 2000))
  # rs3 has an empty allele column: its odds ratio is 0/0 and stays NaN.
  expect_true(is.nan(res$OR[res$mark == "rs3"]))
  # rs1 carries the effect: permuted, with a small p-value and a cut below 45.
  rs1 <- res[res$mark == "rs1", ]
  expect_lt(rs1$pval.raw, 0.05)
  expect_lt(rs1$sd.pval, 1)
  expect_lt(rs1$cuttrait, 50)
  # Individual 150 (affected) has no covariate; rs2 lost two unaffected to missing alleles.
  expect_identical(res$numaff + res$numunaff, c(199L, 197L, 199L, 199L))
  p <- attr(res, "parameters")
  expect_identical(p[c("variant", "test", "order", "threshold", "permutations", "detail",
                       "markers")],
                   list(variant = 1L, test = "hom", order = "ascending", threshold = 0.05,
                        permutations = 100L, detail = "none", markers = 4L))
})

test_that("the parameters reach the library; markers above the threshold are not permuted", {
  d <- make_data()
  out <- capture.output(res <- talvo(d$map, d$ped, variant = 2, test = "risk",
                                     order = "descending", threshold = 1e-12,
                                     permutations = 7, verbose = TRUE))
  expect_true(any(grepl("TALVO2-risk test by descending covariate", out, fixed = TRUE)))
  expect_true(any(grepl("The total permutation is 7 for those markers with p-value less than 1e-12",
                        out, fixed = TRUE)))
  expect_identical(res$sd.pval, rep(1, 4))
  expect_equal(res$pval.perm, res$pval.raw, tolerance = 1e-6)
  expect_identical(res$total_permutation, rep(7L, 4))
})

test_that("verbose shows the library's chatter; an error appears once, as the R error", {
  d <- make_data()
  loud <- capture.output(talvo(d$map, d$ped, permutations = 10, seed = 2, verbose = TRUE))
  expect_true(any(grepl("^Marker rs1 \\.\\.\\.", loud)))
  expect_true(any(grepl("Done!", loud)))
  silent <- capture.output(res <- talvo(d$map, d$ped, permutations = 10, seed = 2))
  expect_identical(silent, character())
  files <- write_data(d, local_dir())
  for (verbose in c(FALSE, TRUE)) {
    writeLines("rs1\t1\t1000", files[["map"]])  # one marker for a pedigree of four
    console <- capture.output(
      messages <- capture.output(
        failure <- tryCatch(talvo(files[["map"]], files[["ped"]], verbose = verbose),
                            error = identity),
        type = "message"))
    expect_s3_class(failure, "error")
    expect_match(conditionMessage(failure), "Number of markers mismatch the number of columns")
    expect_false(any(grepl("mismatch", c(console, messages))))
    # A missing file: the library's two lines and its reason, without "exiting...".
    console <- capture.output(
      messages <- capture.output(
        failure <- tryCatch(talvo(file.path(dirname(files[["map"]]), "none.map"),
                                  files[["ped"]], verbose = verbose), error = identity),
        type = "message"))
    expect_identical(strsplit(conditionMessage(failure), "\n")[[1]],
                     c(paste0("Error opening file ", file.path(dirname(files[["map"]]),
                                                               "none.map")),
                       "Reason: No such file or directory"))
    expect_false(any(grepl("none.map|exiting", c(console, messages))))
  }
})

test_that("the library's warnings of a good run become R warnings", {
  d <- make_data()
  d$map$mark[4] <- "rs1"  # a name twice
  expect_warning(res <- talvo(d$map, d$ped, permutations = 10, seed = 2),
                 "the marker name rs1 appears 2 times in the map")
  expect_identical(res$mark, c("rs1", "rs2", "rs3", "rs1"))
})

test_that("failed runs raise R errors with the library's message and the session goes on", {
  d <- make_data()
  dir <- local_dir()
  files <- write_data(d, dir)
  bad_ped <- file.path(dir, "bad.ped")
  lines <- readLines(files[["ped"]])
  lines[3] <- sub("\t[12]$", "", lines[3])  # row 3 loses its last column
  writeLines(lines, bad_ped)
  bad_map <- file.path(dir, "bad.map")
  writeLines(c("rs1\t1\t1000", "rs2 1 5000", "rs3\t1\t9000", "rs4\t2\t2000"), bad_map)
  cases <- list(
    list(map = files[["map"]], ped = bad_ped, threshold = 0.05,
         message = sprintf("Error: Number of markers mismatch the number of columns in %s row 3.",
                           bad_ped)),
    list(map = bad_map, ped = files[["ped"]], threshold = 0.05,
         message = "The line 2 maybe missing.The format should  have  three columns"),
    list(map = file.path(dir, "none.map"), ped = files[["ped"]], threshold = 0.05,
         message = paste0("Error opening file ", file.path(dir, "none.map"))))
  wd <- getwd()
  for (case in cases) {
    expect_error(talvo(case$map, case$ped, threshold = case$threshold),
                 case$message, fixed = TRUE)
    expect_identical(getwd(), wd)
  }
  res <- talvo(files[["map"]], files[["ped"]], permutations = 10)
  expect_identical(res$mark, c("rs1", "rs2", "rs3", "rs4"))
})

test_that("wrong R arguments are refused before the library runs, each by its name", {
  d <- make_data()
  cases <- list(
    list(args = list(variant = 3), name = "variant"),
    list(args = list(variant = NA), name = "variant"),
    list(args = list(test = "x"), name = "test"),
    list(args = list(test = c("hom", "risk")), name = "test"),
    list(args = list(order = NA_character_), name = "order"),
    list(args = list(detail = "all"), name = "detail"),
    list(args = list(threshold = NA), name = "threshold"),
    list(args = list(threshold = NA_real_), name = "threshold"),
    list(args = list(threshold = 0), name = "threshold"),
    list(args = list(threshold = 1.5), name = "threshold"),
    list(args = list(threshold = "0.05"), name = "threshold"),
    list(args = list(threshold = c(0.01, 0.05)), name = "threshold"),
    list(args = list(permutations = 2.5), name = "permutations"),
    list(args = list(permutations = 0), name = "permutations"),
    list(args = list(permutations = NA), name = "permutations"),
    list(args = list(seed = -1), name = "seed"),
    list(args = list(seed = 2^32), name = "seed"),
    list(args = list(threads = -1), name = "threads"),
    list(args = list(threads = 1.5), name = "threads"),
    list(args = list(threads = NA), name = "threads"),
    list(args = list(verbose = NA), name = "verbose"),
    list(args = list(verbose = "yes"), name = "verbose"),
    list(args = list(progress = NULL), name = "progress"),
    list(args = list(workdir = c("a", "b")), name = "workdir"),
    list(args = list(workdir = NA_character_), name = "workdir"))
  for (case in cases) {
    expect_error(do.call(talvo, c(list(d$map, d$ped), case$args)),
                 paste0("'", case$name, "'"), fixed = TRUE,
                 label = deparse(case$args))
  }
  # Unique abbreviations are the words they abbreviate, as with match.arg.
  res <- talvo(d$map, d$ped, test = "ri", order = "desc", permutations = 10, seed = 1)
  expect_identical(attr(res, "parameters")[c("test", "order")],
                   list(test = "risk", order = "descending"))
  ped <- d$ped
  ped$id[4] <- "a b"
  expect_error(talvo(d$map, ped), "row 4, column 2")
})

test_that("data frames are written in the input formats, NA as the missing codes", {
  path <- tempfile()
  on.exit(unlink(path))
  ped <- data.frame(fam = c(100000, 2), id = c("A7", "B8"), father = c(NA, 0), mother = 0,
                    sex = c(1L, NA), affection = c(2, NA), covariate = c(NA, 0.1 + 0.2),
                    a1 = c(1, NA), a2 = c(2, 1))
  talvo:::write_ped(ped, path)
  expect_identical(readLines(path), c("100000\tA7\t0\t0\t1\t2\t-9999\t1\t2",
                                      "2\tB8\t0\t0\t0\t0\t0.3\t0\t1"))
  ped$id[1] <- NA
  expect_error(talvo:::write_ped(ped, path), "row 1 has a missing individual identifier")
})

test_that("workdir holds the run's files; a seed leaves no seed file and equals its seed file", {
  d <- make_data()
  dir <- local_dir()
  files <- write_data(d, dir)
  work <- file.path(dir, "work", "new")  # created by the run
  res <- talvo(files[["map"]], files[["ped"]], detail = "nominal", permutations = 50,
               workdir = work, seed = 4294967295)
  expect_identical(attr(res, "workdir"), normalizePath(work))
  expect_true(file.exists(file.path(work, "TALVO.log")))
  expect_false(file.exists(file.path(work, "randkem.txt")))
  nominal <- res$mark[res$pval.perm < 0.05]
  expect_gt(length(nominal), 0)
  expect_setequal(sub("^TALVO1_", "", list.files(work, pattern = "^TALVO1_")), nominal)
  # The detail files come back as data frames, in map order, with a header.
  details <- attr(res, "details")
  expect_identical(names(details), nominal)
  for (marker in nominal) {
    lines <- readLines(file.path(work, paste0("TALVO1_", marker)))
    frame <- details[[marker]]
    expect_identical(names(frame), c("family", "individual", "sex", "affection", "covariate",
                                     "allele1", "allele2"))
    expect_identical(nrow(frame), length(lines))
    expect_identical(paste(frame$family, frame$individual, frame$sex, frame$affection,
                           sprintf("%f", frame$covariate), frame$allele1, frame$allele2,
                           sep = "\t"), lines)
  }
  # A later run in the same folder hands back only its own detail files.
  again <- talvo(files[["map"]], files[["ped"]], detail = "bonferroni", permutations = 50,
                 workdir = work, seed = 4294967295)
  expect_identical(as.character(names(attr(again, "details"))),
                   again$mark[again$pval.perm < 0.05 / 4])

  # seed = N stands for the seed file "N N+1 N+2 N+3", wrapped at 2^32.
  expect_identical(talvo:::seed_file_text(4294967294), "4294967294 4294967295 0 1")
  seeded <- file.path(dir, "seeded")
  dir.create(seeded)
  writeLines("4294967295 0 1 2", file.path(seeded, "randkem.txt"))
  run <- "res <- talvo(%s, %s, permutations = 300, threshold = 0.5%s)"
  by_seed <- run_fresh(sprintf(run, deparse(files[["map"]]), deparse(files[["ped"]]),
                               ", seed = 4294967295"))
  by_file <- run_fresh(sprintf(run, deparse(files[["map"]]), deparse(files[["ped"]]),
                               sprintf(", workdir = %s", deparse(seeded))))
  expect_identical(values_of(by_seed), values_of(by_file))
})

test_that("without workdir the run leaves no folder behind and its details come back", {
  d <- make_data()
  before <- list.files(tempdir(), pattern = "^talvo-(run|result|seed)-")
  res <- talvo(d$map, d$ped, detail = "nominal", threshold = 1, permutations = 100, seed = 7)
  expect_identical(list.files(tempdir(), pattern = "^talvo-(run|result|seed)-"), before)
  expect_null(attr(res, "workdir"))
  details <- attr(res, "details")
  expect_identical(names(details), res$mark[res$pval.perm < 0.05])
  rs1 <- details[["rs1"]]
  # Variant 1: every unaffected individual with both alleles, and the
  # affected ones up to the cut (the one without a covariate, -9999, among them).
  affected <- rs1$covariate[rs1$affection == 2]
  expect_true(all(affected <= res$cuttrait[res$mark == "rs1"]))
  expect_identical(sum(affected != -9999), res$numaff.subset[res$mark == "rs1"])
})

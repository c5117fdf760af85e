# talvo(): results, inputs, messages, errors, working folder and seed.

test_that("talvo() on the bundled example matches the program's result table", {
  home <- talvo:::talvo_home()$home
  program <- file.path(talvo:::talvo_home()$lib, "talvo")  # built beside the library
  example <- file.path(home, "examples", c("example.map", "example.ped"))
  skip_if_not(file.exists(program), paste("the talvo program is not built:", program))
  skip_if_not(all(file.exists(example)), "the bundled example is missing")

  dir <- local_dir()
  out <- file.path(dir, "program.txt")
  status <- system2(program, c("run", "--map", example[1], "--ped", example[2], "--out", out,
                               "--seed", "20261222", "--workdir", dir, "--quiet"),
                    stdout = FALSE, stderr = FALSE)
  expect_equal(status, 0)
  from_program <- read_talvo(out, map = example[1])

  res <- run_fresh(sprintf("res <- talvo(%s, %s, seed = 20261222, quiet = TRUE)",
                           deparse(example[1]), deparse(example[2])))
  expect_gt(nrow(res), 0)
  expect_identical(values_of(res), values_of(from_program))
  expect_true(any(res$sd.pval != 1))  # some marker went through the permutation test
})

test_that("data-frame inputs give the result of file inputs", {
  d <- make_data()
  files <- write_data(d, local_dir())
  code <- function(map, ped) {
    c(sprintf("d <- list(map = read.delim(%s, header = FALSE), ped = read.delim(%s, header = FALSE))",
              deparse(files[["map"]]), deparse(files[["ped"]])),
      sprintf("res <- talvo(%s, %s, variant = 2, threshold = 0.5, permutations = 200, seed = 5, quiet = TRUE)",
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
  res <- talvo(d$map, d$ped, threshold = 0.05, permutations = 100, seed = 1, quiet = TRUE)
  expect_s3_class(res, "talvo_result")
  expect_identical(names(res)[1:15], talvo:::result_columns)
  expect_identical(names(res)[16:17], c("chrom", "location"))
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
                                     permutations = 7))
  expect_true(any(grepl("TALVO2-risk test by descending covariate", out, fixed = TRUE)))
  expect_true(any(grepl("The total permutation is 7 for those markers with p-value less than 1e-12",
                        out, fixed = TRUE)))
  expect_identical(res$sd.pval, rep(1, 4))
  expect_equal(res$pval.perm, res$pval.raw, tolerance = 1e-6)
  expect_identical(res$total_permutation, rep(7L, 4))
})

test_that("messages reach the R console; quiet drops the chatter but not the errors", {
  d <- make_data()
  loud <- capture.output(talvo(d$map, d$ped, permutations = 10, seed = 2))
  expect_true(any(grepl("^Marker rs1 \\.\\.\\.", loud)))
  expect_true(any(grepl("Done!", loud)))
  silent <- capture.output(talvo(d$map, d$ped, permutations = 10, seed = 2, quiet = TRUE))
  expect_false(any(grepl("Marker ", silent)))
  files <- write_data(d, local_dir())
  writeLines("rs1\t1\t1000", files[["map"]])  # one marker for a pedigree of four
  errors <- capture.output(try(talvo(files[["map"]], files[["ped"]], quiet = TRUE),
                               silent = TRUE))
  expect_true(any(grepl("Number of markers mismatch the number of columns", errors)))
  # Standard error texts go through R's message stream.
  errors <- capture.output(try(talvo(file.path(dirname(files[["map"]]), "none.map"),
                                     files[["ped"]], quiet = TRUE), silent = TRUE),
                           type = "message")
  expect_true(any(grepl("^Error opening file .*none.map$", errors)))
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
         message = paste0("Error opening file ", file.path(dir, "none.map"))),
    list(map = files[["map"]], ped = files[["ped"]], threshold = 0,
         message = "You input wrong parameter, it should be in (0 1]"))
  wd <- getwd()
  for (case in cases) {
    expect_error(capture.output(capture.output(talvo(case$map, case$ped,
                                                     threshold = case$threshold)),
                                type = "message"),
                 case$message, fixed = TRUE)
    expect_identical(getwd(), wd)
  }
  res <- talvo(files[["map"]], files[["ped"]], permutations = 10, quiet = TRUE)
  expect_identical(res$mark, c("rs1", "rs2", "rs3", "rs4"))
})

test_that("wrong R arguments are refused before the library runs", {
  d <- make_data()
  expect_error(talvo(d$map, d$ped, variant = 3), "'variant'")
  expect_error(talvo(d$map, d$ped, test = "x"), "'arg'")
  expect_error(talvo(d$map, d$ped, permutations = 2.5), "'permutations'")
  expect_error(talvo(d$map, d$ped, permutations = 0), "'permutations'")
  expect_error(talvo(d$map, d$ped, seed = -1), "'seed'")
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
               workdir = work, seed = 4294967295, quiet = TRUE)
  expect_identical(attr(res, "workdir"), normalizePath(work))
  expect_true(file.exists(file.path(work, "TALVO.log")))
  expect_false(file.exists(file.path(work, "randkem.txt")))
  nominal <- res$mark[res$pval.perm < 0.05]
  expect_gt(length(nominal), 0)
  expect_setequal(sub("^TALVO1_", "", list.files(work, pattern = "^TALVO1_")), nominal)

  # seed = N stands for the seed file "N N+1 N+2 N+3", wrapped at 2^32.
  expect_identical(talvo:::seed_file_text(4294967294), "4294967294 4294967295 0 1")
  seeded <- file.path(dir, "seeded")
  dir.create(seeded)
  writeLines("4294967295 0 1 2", file.path(seeded, "randkem.txt"))
  run <- "res <- talvo(%s, %s, permutations = 300, threshold = 0.5, quiet = TRUE%s)"
  by_seed <- run_fresh(sprintf(run, deparse(files[["map"]]), deparse(files[["ped"]]),
                               ", seed = 4294967295"))
  by_file <- run_fresh(sprintf(run, deparse(files[["map"]]), deparse(files[["ped"]]),
                               sprintf(", workdir = %s", deparse(seeded))))
  expect_identical(values_of(by_seed), values_of(by_file))
})

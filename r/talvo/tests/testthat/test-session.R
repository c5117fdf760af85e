# talvo() in a long R session: the program's numbers on every call, an R
# interrupt that stops a run, the progress bar, threads, skipped markers.

# make_data() with markers that lose most of their affected (rs2) or
# unaffected (rs4) individuals to missing alleles.
make_skipping_data <- function() {
  d <- make_data()
  affected <- which(d$ped$affection == 2)
  unaffected <- which(d$ped$affection == 1)
  d$ped[affected[1:85], 7L + 3:4] <- 0L  # rs2's two allele columns
  d$ped[unaffected[1:90], 7L + 7:8] <- 0L  # rs4's
  d
}

test_that("seed = N gives the program's numbers on every call of a session", {
  program <- program_or_skip()
  dir <- local_dir()
  example <- c(example_file("example.map"), example_file("example.ped"))
  other <- write_data(make_data(), dir)
  from_program <- list(
    example = program_result(program, c("--map", example[1], "--ped", example[2], "--seed",
                                        "99", "--threshold", "0.2", "--permutations", "500"),
                             file.path(dir, "example.txt"), map = example[1]),
    other = program_result(program, c("--map", other[["map"]], "--ped", other[["ped"]],
                                      "--seed", "7", "--variant", "2", "--test", "risk",
                                      "--threshold", "1", "--permutations", "300"),
                           file.path(dir, "other.txt"), map = other[["map"]]))
  run_example <- function(threads) {
    talvo(example[1], example[2], seed = 99, threshold = 0.2, permutations = 500,
          threads = threads)
  }
  first <- run_example(1)
  expect_identical(program_rows(first), values_of(from_program$example))
  expect_identical(program_rows(run_example(4)), values_of(from_program$example))
  other_res <- talvo(other[["map"]], other[["ped"]], seed = 7, variant = 2, test = "risk",
                     threshold = 1, permutations = 300)
  expect_identical(program_rows(other_res), values_of(from_program$other))
  expect_identical(program_rows(run_example(0)), values_of(from_program$example))
  expect_true(any(first$sd.pval != 1))
})

test_that("an R interrupt stops a long run at once; no result, the session goes on", {
  # Far more replicates than the test waits for: finished, the run would
  # take minutes.
  d <- make_data(n = 400)
  x <- list(genotypes = matrix(rep(c(0, 1, 2, 1), length.out = 400 * 30), 400),
            affected = d$ped$affection, covariate = d$ped$covariate)
  x$genotypes[, 1:10] <- withr::with_seed(1, sample(0:2, 4000, replace = TRUE))
  for (threads in c(1, 4)) {
    before <- list.files(tempdir(), pattern = "^talvo-")
    if (exists("interrupted_result", inherits = FALSE)) rm(interrupted_result)
    # The signal comes from a child process a second after the run starts;
    # the pid is a number, the only thing pasted into the shell command.
    system(sprintf("(sleep 1; kill -INT %d) >/dev/null 2>&1", Sys.getpid()), wait = FALSE)
    started <- proc.time()[["elapsed"]]
    outcome <- tryCatch({
      interrupted_result <- talvo(genotypes = x$genotypes, affected = x$affected,
                                  covariate = x$covariate, threshold = 1,
                                  permutations = 1e7, seed = 1, threads = threads)
      "finished"
    }, interrupt = function(condition) "interrupted")
    took <- proc.time()[["elapsed"]] - started
    expect_identical(outcome, "interrupted")
    expect_lt(took, 20)
    expect_false(exists("interrupted_result", inherits = FALSE))
    # Its working folder, result table and seed file went with it.
    expect_identical(list.files(tempdir(), pattern = "^talvo-"), before)
    res <- talvo(d$map, d$ped, permutations = 20, seed = 3)
    expect_identical(res$status, rep("ok", 4))
  }
})

test_that("a progress bar only when asked for (by default in interactive sessions)", {
  d <- make_data()
  bar <- capture.output(res <- talvo(d$map, d$ped, permutations = 5000, threshold = 1,
                                     seed = 1, progress = TRUE))
  shown <- strsplit(paste(bar, collapse = "\n"), "\r", fixed = TRUE)[[1]]
  shown <- shown[nzchar(shown)]
  expect_match(shown[length(shown)], "^  \\|=+\\| 100%$")
  expect_match(shown[1], "^  \\|=* +\\| +[0-9]+%$")
  expect_gt(length(shown), 2)
  expect_identical(capture.output(res <- talvo(d$map, d$ped, permutations = 50, seed = 1)),
                   character())
})

test_that("skipped markers keep their rows, with NA statistics and why", {
  d <- make_skipping_data()
  res <- talvo(d$map, d$ped, threshold = 1, permutations = 50, seed = 2)
  expect_identical(res$mark, c("rs1", "rs2", "rs3", "rs4"))
  expect_identical(res$status, c("ok", "too_few_affected", "ok", "too_few_unaffected"))
  expect_identical(res$chrom, c(1L, 1L, 1L, 2L))
  expect_identical(res$location, c(1000, 5000, 9000, 2000))
  for (column in talvo:::result_columns[-1]) {
    expect_true(all(is.na(res[[column]][c(2, 4)])), label = column)
    expect_false(is.na(res[[column]][1]), label = column)
  }
  # The program's table has the analysed rows only.
  program <- program_or_skip()
  dir <- local_dir()
  files <- write_data(d, dir)
  from_program <- program_result(program, c("--map", files[["map"]], "--ped", files[["ped"]],
                                            "--threshold", "1", "--permutations", "50",
                                            "--seed", "2"),
                                 file.path(dir, "program.txt"), map = files[["map"]])
  expect_identical(from_program$mark, c("rs1", "rs3"))
  expect_identical(program_rows(res), values_of(from_program))
})

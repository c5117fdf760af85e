# Shared fixtures: a small generated data set, the bundled example, the
# program to compare with, and a way to run an analysis in a fresh R process.

# 200 individuals, four markers: rs1 on chromosome 1 carries an ordered-subset
# effect (affected individuals with a low covariate mostly carry allele 1),
# rs2 and rs4 are null, rs3 is monomorphic (an empty allele column, so the
# odds ratio is 0/0). A few covariates and alleles are missing.
make_data <- function(n = 200, seed = 11) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  set.seed(seed)
  affection <- rep(1:2, each = n / 2)
  covariate <- round(runif(n, 20, 80), 1)
  covariate[c(5, 150)] <- -9999
  allele <- function(p) matrix(1L + (runif(2 * n) > p), n)
  rs1 <- allele(0.5)
  low <- affection == 2 & covariate > 0 & covariate < 45
  rs1[low, ] <- 1L + (runif(2 * sum(low)) > 0.92)
  rs2 <- allele(0.6)
  rs2[c(3, 77), ] <- 0L
  rs3 <- matrix(1L, n, 2)
  rs4 <- allele(0.4)
  ped <- data.frame(fam = 1000 + seq_len(n), id = seq_len(n), father = 0L,
                    mother = 0L, sex = 1L + (seq_len(n) %% 2L), affection,
                    covariate, rs1, rs2, rs3, rs4)
  map <- data.frame(mark = c("rs1", "rs2", "rs3", "rs4"), chrom = c(1L, 1L, 1L, 2L),
                    location = c(1000, 5000, 9000, 2000))
  list(map = map, ped = ped)
}

# Writes the data set as the two input files; returns their paths.
write_data <- function(d, dir) {
  paths <- c(map = file.path(dir, "data.map"), ped = file.path(dir, "data.ped"))
  write.table(d$map, paths[["map"]], sep = "\t", quote = FALSE, row.names = FALSE,
              col.names = FALSE)
  write.table(d$ped, paths[["ped"]], sep = "\t", quote = FALSE, row.names = FALSE,
              col.names = FALSE)
  paths
}

# Runs `code` (R source that leaves its value in `res`) in a fresh R process
# with this package and returns `res`.
run_fresh <- function(code) {
  out <- tempfile(fileext = ".rds")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(c(out, script)))
  writeLines(c("suppressMessages(library(talvo))", code,
               sprintf("saveRDS(res, %s)", deparse(out))), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  log <- suppressWarnings(system2(
    rscript, c("--vanilla", shQuote(script)), stdout = TRUE, stderr = TRUE,
    env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep)))))
  if (!file.exists(out)) stop("the fresh R process failed:\n", paste(log, collapse = "\n"))
  readRDS(out)
}

# The result without its attributes, for comparing values.
values_of <- function(res) {
  df <- as.data.frame(res)
  attr(df, "parameters") <- NULL
  attr(df, "workdir") <- NULL
  attr(df, "details") <- NULL
  attr(df, "minp") <- NULL
  class(df) <- "data.frame"
  df
}

# The rows and columns of a talvo() result that the program's table has.
program_rows <- function(res) {
  df <- values_of(res)
  df <- df[df$status == "ok", setdiff(names(df), "status"), drop = FALSE]
  rownames(df) <- NULL
  df
}

# The talvo program of the repository, to compare with (TALVO_PROGRAM, which
# scripts/r-check.sh sets); the test is skipped without one.
program_or_skip <- function() {
  program <- Sys.getenv("TALVO_PROGRAM")
  skip_if_not(nzchar(program) && file.exists(program),
              "no talvo program to compare with (set TALVO_PROGRAM)")
  program
}

# A run of the program; its result table as read_talvo reads it.
program_result <- function(program, args, out, map = NULL) {
  status <- system2(program, c("run", args, "--out", out, "--workdir", dirname(out), "--quiet"),
                    stdout = FALSE, stderr = FALSE)
  if (status != 0) stop("the program failed with status ", status)
  read_talvo(out, map = map)
}

example_file <- function(...) {
  system.file("extdata", ..., package = "talvo", mustWork = TRUE)
}

local_dir <- function(env = parent.frame()) {
  dir <- tempfile("talvo-test-")
  dir.create(dir)
  withr::defer(unlink(dir, recursive = TRUE), envir = env)
  normalizePath(dir)
}

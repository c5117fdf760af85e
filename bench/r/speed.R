# The R package against the program on one chromosome's worth of data:
#   Rscript bench/r/speed.R [INDIVIDUALS MARKERS]   (default 1000 x 28501)
# Simulates allele counts, affection and a covariate; writes them as a PLINK
# binary fileset for the program; then times `talvo run --bfile` and
# talvo(genotypes =) in this (fresh) R process on the same data, seed and
# options, and checks that both give the same table. Needs the package
# installed (R CMD INSTALL r/talvo) and the program: TALVO_PROGRAM, or
# build/talvo below the directory it is started in (the repository's root).
# TALVO_BENCH_SMOKE=1: 100 x 50 (the test script's smoke step, which shows
# that the script still runs); a table that differs then fails the script.
suppressMessages(library(talvo))
args <- as.integer(commandArgs(TRUE))
smoke <- Sys.getenv("TALVO_BENCH_SMOKE") == "1"
n <- if (length(args) >= 2) args[1] else if (smoke) 100L else 1000L
m <- if (length(args) >= 2) args[2] else if (smoke) 50L else 28501L
program <- Sys.getenv("TALVO_PROGRAM", file.path(getwd(), "build", "talvo"))
if (!file.exists(program)) stop("no program at ", program, ": set TALVO_PROGRAM")

set.seed(13)
affected <- rep(c(FALSE, TRUE), length.out = n)
age <- round(runif(n, 20, 80), 1)
freq <- runif(m, 0.1, 0.9)
counts <- matrix(rbinom(n * m, 2, rep(freq, each = n)), n, m)
counts[sample(n * m, n * m %/% 100)] <- NA
storage.mode(counts) <- "double"
markers <- data.frame(name = sprintf("rs%d", seq_len(m)), chrom = 1L, pos = seq_len(m) * 1000)

dir <- tempfile("talvo-speed-")
dir.create(dir)
prefix <- file.path(dir, "chr1")
write.table(data.frame(1, markers$name, 0, markers$pos, "A", "G"), paste0(prefix, ".bim"),
            quote = FALSE, row.names = FALSE, col.names = FALSE)
write.table(data.frame(seq_len(n), seq_len(n), 0, 0, 1, 1 + affected), paste0(prefix, ".fam"),
            quote = FALSE, row.names = FALSE, col.names = FALSE)
code <- ifelse(is.na(counts), 1L, c(0L, 2L, 3L)[counts + 1])
dim(code) <- dim(counts)
pad <- (-n) %% 4
bytes <- apply(code, 2, function(k) {
  as.raw(colSums(matrix(c(k, rep(1L, pad)), 4) * c(1L, 4L, 16L, 64L)))
})
writeBin(c(as.raw(c(0x6c, 0x1b, 0x01)), as.vector(bytes)), paste0(prefix, ".bed"))
write.table(data.frame(FID = seq_len(n), IID = seq_len(n), age = age), paste0(prefix, ".covar"),
            quote = FALSE, row.names = FALSE)
rm(code, bytes)

out <- file.path(dir, "program.txt")
program_time <- system.time(status <- system2(program, c(
  "run", "--bfile", prefix, "--covar", paste0(prefix, ".covar"), "--covar-name", "age",
  "--out", out, "--seed", "1", "--workdir", dir, "--quiet"), stdout = FALSE))[["elapsed"]]
stopifnot(status == 0)
r_time <- system.time(res <- talvo(genotypes = counts, affected = affected, covariate = age,
                                   markers = markers, seed = 1))[["elapsed"]]
same <- identical(unname(as.list(res[, 1:15])), unname(as.list(read_talvo(out)[, 1:15])))
cat(sprintf("%d individuals x %d markers, %d analysed; cores: %d\n", n, m, nrow(res),
            parallel::detectCores()))
cat(sprintf("program (--bfile): %.2f s; R talvo(genotypes =): %.2f s; ratio %.2f; same table: %s\n",
            program_time, r_time, r_time / program_time, same))
unlink(dir, recursive = TRUE)
if (smoke && !same) stop("the program's table and talvo()'s differ")

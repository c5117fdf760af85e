\name{talvo}
\alias{talvo}
\title{Run an ordered-subset analysis}
\description{
  Runs the TALVO analysis and returns the result table: one row per analysed
  marker. The data come in one of three forms: the library's own marker map
  and pedigree (\code{map}, \code{ped}); a PLINK binary fileset with a
  covariate file or data frame (\code{bfile}, \code{covariate},
  \code{covariate_name}); or plain R data (\code{genotypes},
  \code{affected}, \code{covariate}, \code{markers}), handed to the
  library without any file between.
}
\usage{
talvo(map = NULL, ped = NULL, variant = 1, test = "hom", order = "ascending",
      threshold = 0.05, permutations = 1000, detail = "none",
      workdir = NULL, seed = NULL, quiet = FALSE, bfile = NULL,
      covariate = NULL, covariate_name = NULL, genotypes = NULL,
      affected = NULL, markers = NULL)
}
\arguments{
  \item{map}{the marker map: a file path, or a data frame of three columns
    (marker name, chromosome, location). The file has no header and three
    tab-separated fields per line.}
  \item{ped}{the pedigree: a file path, or a data frame of 7 + 2M columns for
    M markers (family, individual, father, mother, sex, affection, covariate,
    then the two alleles of every marker in map order). Affection is 1 for
    unaffected and 2 for affected individuals; alleles 1 and 2 are counted and
    0 is missing; a covariate of -9999 is missing. In a data frame, \code{NA}
    stands for these missing codes (0 for father, mother, sex, affection and
    alleles, -9999 for the covariate); identifiers must not be \code{NA} and
    no value may contain a blank.}
  \item{variant}{1: order and subset the affected individuals and compare each
    subset with all unaffected ones; 2: order and subset everybody.}
  \item{test}{the permutation test: \code{"hom"} shuffles whole
    genotype-and-affection records, \code{"risk"} shuffles affection apart
    from genotype.}
  \item{order}{\code{"ascending"} or \code{"descending"} order of the
    covariate.}
  \item{threshold}{a marker whose raw p-value lies below it gets the
    permutation test; in (0, 1].}
  \item{permutations}{the number of permutation replicates, a whole number
    of at least 1.}
  \item{detail}{detail files listing the individuals of the chosen subset:
    \code{"none"}; \code{"nominal"} for markers whose permutation p-value is
    below 0.05; \code{"bonferroni"} for those below 0.05 divided by the number
    of markers. They are written into \code{workdir} as \file{TALVO1_} or
    \file{TALVO2_} followed by the marker name.}
  \item{workdir}{a folder (created if missing) for the files the library writes under
    fixed names (the extract \file{temp_ped_file.ped}, the log
    \file{TALVO.log}, detail files) and where it looks for the seed file
    \file{randkem.txt}. \code{NULL} (the default) takes a fresh temporary
    folder for every call.}
  \item{seed}{\code{NULL}, or a whole number N from 0 to 4294967295: the run
    then uses a temporary seed file holding the four numbers N, N+1, N+2, N+3
    (each modulo 2^32), exactly like the \command{talvo} program's
    \option{--seed N}, and no file is left in \code{workdir}. With \code{NULL}
    the library reads \file{randkem.txt} in \code{workdir} and, if there is
    none, seeds itself from the clock and the process id.}
  \item{quiet}{\code{TRUE} drops the library's per-marker progress messages;
    its error and warning messages are always shown.}
  \item{bfile}{the prefix of a PLINK binary fileset: \file{PREFIX.bed}
    (SNP-major), \file{PREFIX.bim}, \file{PREFIX.fam}. Allele 1 is the
    \file{.bim}'s fifth column, as PLINK's \option{--recode 12} codes it;
    affection is the \file{.fam}'s sixth column (1 unaffected, 2 affected).}
  \item{covariate}{with \code{bfile}: a data frame whose first two columns
    are the family and individual identifiers (FID, IID) and whose other
    columns are covariates, or the path of a file of PLINK's \option{--covar}
    layout (a header \code{FID IID NAME ...}; NA or -9 missing). Individuals
    are joined by both identifiers; one without a row or with a missing value
    has a missing covariate. With \code{genotypes}: a numeric vector, one
    value per individual (NA missing), or a data frame or matrix of such
    columns.}
  \item{covariate_name}{the covariate column(s) to analyse. Several: one
    analysis each, and a named list of result tables is returned. With a data
    frame it defaults to every covariate column.}
  \item{genotypes}{a numeric matrix of allele counts, individuals in rows and
    markers in columns: 0, 1 or 2 copies of allele 2 (as
    \code{as(x, "numeric")} gives them for a snpStats \code{SnpMatrix}, which
    may also be given itself), NA missing. Row names, if any, identify the
    individuals in detail files.}
  \item{affected}{one value per individual: \code{TRUE}/\code{FALSE}, 0/1 (1
    affected) or 1/2 (2 affected); NA is neither.}
  \item{markers}{the marker names, one per column of \code{genotypes}
    (default: its column names); or a data frame of name, chromosome and
    position, which also give the \code{chrom} and \code{location} columns of
    the result.}
}
\details{
  The analysis runs in the R process. The library's messages are written to
  the R console (standard output messages with \code{Rprintf}, standard error
  messages with \code{REprintf}). A run that fails (a parameter out of range,
  a file that cannot be opened, a malformed map or pedigree file) raises an R
  error carrying the library's own message, and the R session goes on.

  Relative paths mean what they mean in the current R folder; the working
  folder of R is restored after the run on every path.

  The library's random generators and permutation tables live for the whole
  process, as in the \command{talvo} program: the first analysis of an R
  session gives, for the same inputs and seed, the same values as the
  program; later analyses in the same session continue the library's random
  state and may give other permutation p-values.
}
\value{
  A data frame of class \code{c("talvo_result", "data.frame")}, one row per
  analysed marker in map order (markers with fewer than 20 affected or 20
  unaffected individuals are skipped), with the fifteen columns of the result
  table:
  \item{mark}{the marker name (character).}
  \item{pval.raw}{the smallest p-value of the scan.}
  \item{pval.perm}{the permutation p-value; the raw p-value (rounded to
    single precision) when no permutation test ran.}
  \item{sd.pval}{its standard error; 1 when no permutation test ran.}
  \item{freq.case, freq.control}{allele-1 frequency of the affected
    individuals of the chosen subset and of the unaffected individuals.}
  \item{cuttrait}{the covariate value of the chosen cut.}
  \item{OR, lowerCI, upperCI}{odds ratio of allele 1 and its 95\% interval;
    \code{Inf} and \code{NaN} as the library computes them for empty cells.}
  \item{total_permutation}{the run's replicate count (integer).}
  \item{numaff, numaff.subset, numunaff, numunaff.subset}{retained affected
    individuals, affected individuals of the subset, retained unaffected
    individuals, unaffected individuals of the subset (integers).}
  followed by \code{chrom} (integer when every chromosome is a whole number,
  else character) and \code{location} (numeric) of each marker from the map.
  The attribute \code{"parameters"} holds the run's parameters and the number
  of markers in the map; \code{"workdir"} names the working folder.
}
\seealso{\code{\link{read_talvo}}, \code{\link{plot.talvo_result}},
  \code{\link{qq}}}
\examples{
## A small simulated data set: 120 individuals, 3 markers; the first marker
## is associated with affection among individuals with a low covariate.
set.seed(1)
n <- 120
affection <- rep(1:2, each = n / 2)
covariate <- round(runif(n, 20, 80))
alleles <- function(p) matrix(1 + (runif(2 * n) > p), n)
m1 <- alleles(0.5)
low <- affection == 2 & covariate < 45
m1[low, ] <- 1 + (runif(2 * sum(low)) > 0.9)
m2 <- alleles(0.5)
m3 <- alleles(0.3)
ped <- data.frame(fam = seq_len(n), id = seq_len(n), father = 0, mother = 0,
                  sex = 1 + (seq_len(n) \%\% 2), affection, covariate, m1, m2, m3)
map <- data.frame(mark = c("rs1", "rs2", "rs3"), chrom = c(1, 1, 2),
                  location = c(1000, 5000, 2000))
res <- talvo(map, ped, permutations = 200, seed = 42, quiet = TRUE)
res[, c("mark", "pval.raw", "pval.perm", "cuttrait", "OR")]
plot(res)

## The same individuals as plain R data: copies of allele 2 per marker.
counts <- sapply(list(m1, m2, m3), function(a) rowSums(a == 2))
res2 <- talvo(genotypes = counts, affected = affection == 2, covariate = covariate,
              markers = map, permutations = 200, seed = 42, quiet = TRUE)
res2[, c("mark", "pval.raw", "chrom", "location")]

## A PLINK binary fileset (written here from the counts) and a covariate
## data frame joined by FID and IID.
prefix <- file.path(tempdir(), "study")
write.table(data.frame(map$chrom, map$mark, 0, map$location, "A", "G"),
            paste0(prefix, ".bim"), quote = FALSE, row.names = FALSE, col.names = FALSE)
write.table(data.frame(seq_len(n), seq_len(n), 0, 0, 1, affection),
            paste0(prefix, ".fam"), quote = FALSE, row.names = FALSE, col.names = FALSE)
code <- c(0L, 2L, 3L)[counts + 1]  # .bed codes: 0 two A1, 2 one of each, 3 two A2
dim(code) <- dim(counts)
bytes <- apply(code, 2, function(k) {
  k <- matrix(c(k, rep(1L, (-n) \%\% 4)), 4)
  as.raw(colSums(k * c(1L, 4L, 16L, 64L)))
})
writeBin(c(as.raw(c(0x6c, 0x1b, 0x01)), as.vector(bytes)), paste0(prefix, ".bed"))
covar <- data.frame(FID = seq_len(n), IID = seq_len(n), age = covariate)
res3 <- talvo(bfile = prefix, covariate = covar, covariate_name = "age",
              permutations = 200, seed = 42, quiet = TRUE)
res3[, c("mark", "pval.raw", "chrom", "location")]
}
\keyword{htest}

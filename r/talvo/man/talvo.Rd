\name{talvo}
\alias{talvo}
\title{Run an ordered-subset analysis}
\description{
  Runs the TALVO analysis on a marker map and a pedigree and returns the
  result table: one row per analysed marker.
}
\usage{
talvo(map, ped, variant = 1, test = "hom", order = "ascending",
      threshold = 0.05, permutations = 1000, detail = "none",
      workdir = NULL, seed = NULL, quiet = FALSE)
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
ped <- data.frame(fam = seq_len(n), id = seq_len(n), father = 0, mother = 0,
                  sex = 1 + (seq_len(n) \%\% 2), affection, covariate,
                  m1, alleles(0.5), alleles(0.3))
map <- data.frame(mark = c("rs1", "rs2", "rs3"), chrom = c(1, 1, 2),
                  location = c(1000, 5000, 2000))
res <- talvo(map, ped, permutations = 200, seed = 42, quiet = TRUE)
res[, c("mark", "pval.raw", "pval.perm", "cuttrait", "OR")]
plot(res)
}
\keyword{htest}

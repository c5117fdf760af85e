\name{talvo}
\alias{talvo}
\alias{print.talvo_result}
\title{Run an ordered-subset analysis}
\description{
  Runs the TALVO analysis and returns the result table: one row per marker
  of the map. The data come in one of four forms: the library's own marker map
  and pedigree (\code{map}, \code{ped}); a PLINK binary fileset with a
  covariate file or data frame (\code{bfile}, \code{covariate},
  \code{covariate_name}); a VCF or BCF file with covariates and a phenotype
  (\code{vcf}, \code{covariate}, \code{pheno}); or plain R data (\code{genotypes},
  \code{affected}, \code{covariate}, \code{markers}), handed to the
  library without any file between.
}
\usage{
talvo(map = NULL, ped = NULL, variant = 1, test = "hom", order = "ascending",
      threshold = 0.05, permutations = 1000, detail = "none",
      workdir = NULL, seed = NULL, verbose = FALSE, threads = 0,
      progress = interactive(), bfile = NULL, covariate = NULL,
      covariate_name = NULL, genotypes = NULL, affected = NULL, markers = NULL,
      adaptive = FALSE, adaptive_hits = 20, extract = NULL, exclude = NULL,
      keep = NULL, remove = NULL, chr = NULL, from_bp = NULL, to_bp = NULL,
      maf = NULL, family_wise = 0, vcf = NULL, pheno = NULL, pheno_name = NULL,
      region = NULL, vcf_filter = FALSE, id_delim = NULL)

\method{print}{talvo_result}(x, ...)
}
\arguments{
  \item{x}{a result of \code{talvo} or \code{\link{read_talvo}}.}
  \item{\dots}{passed to the data frame's \code{print} method.}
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
  \item{test}{the permutation test, \code{"hom"} or \code{"risk"}; see
    \sQuote{Which test to report}.}
  \item{order}{\code{"ascending"} or \code{"descending"} order of the
    covariate.}
  \item{threshold}{a marker whose raw p-value lies below it gets the
    permutation test; in (0, 1].}
  \item{permutations}{the number of permutation replicates, a whole number
    of at least 1.}
  \item{detail}{detail files listing the individuals of the chosen subset:
    \code{"none"}; \code{"nominal"} for markers whose permutation p-value is
    below 0.05; \code{"bonferroni"} for those below 0.05 divided by the number
    of markers. They come back as the attribute \code{"details"} of the
    result (see \sQuote{Value}); with a \code{workdir} they also stay there
    as \file{TALVO1_} or \file{TALVO2_} followed by the marker name.}
  \item{workdir}{a folder (created if missing) for the files the library writes under
    fixed names (the extract \file{temp_ped_file.ped}, the log
    \file{TALVO.log}, detail files) and where it looks for the seed file
    \file{randkem.txt}. \code{NULL} (the default) takes a fresh temporary
    folder for every call and removes it afterwards.}
  \item{seed}{\code{NULL}, or a whole number N from 0 to 4294967295: the run
    then uses a temporary seed file holding the four numbers N, N+1, N+2, N+3
    (each modulo 2^32), exactly like the \command{talvo} program's
    \option{--seed N}, and no file is left in \code{workdir}. With \code{NULL}
    the library reads \file{randkem.txt} in \code{workdir} and, if there is
    none, seeds itself from the clock and the process id.}
  \item{verbose}{\code{TRUE} shows the library's messages on the console
    (the banner, one line per marker, \dQuote{Done!}); \code{FALSE}, the
    default, shows none of them. Errors and warnings do not depend on it:
    they become the R error or R warnings.}
  \item{threads}{threads for the permutation replicates: a whole number, 0
    (the default, as for the \command{talvo} program) for the CPUs the R
    process may run on (its affinity mask, as \command{nproc} counts them,
    so \command{taskset} and a cgroup's cpuset count; inside a SLURM job
    \env{SLURM_CPUS_PER_TASK} when set), 1 for the R process's own thread
    alone. The results are the same for every count.}
  \item{adaptive}{\code{TRUE}: a permuted marker stops drawing replicates as
    soon as \code{adaptive_hits} of them have reached its \code{pval.raw}
    (the sequential Monte Carlo p-value of Besag and Clifford, 1991), as the
    program's \option{--adaptive}; its row reports the replicates run in
    \code{total_permutation}. Every marker's replicates are its first ones in
    the fixed run: a marker that never stops early has the fixed run's row.}
  \item{adaptive_hits}{the hits at which an adaptive marker stops: its
    \code{pval.perm} is then \code{adaptive_hits} / replicates run, with a
    relative error of about 1 / sqrt(\code{adaptive_hits}).}
  \item{extract, exclude}{the markers to keep (drop), as PLINK's
    \option{--extract} and \option{--exclude} take them: a character vector
    of marker names, or the path of a file whose lines' first words name
    them (a single string naming an existing file is that file). Names of
    \code{extract} that the data lack are counted in one warning.}
  \item{keep, remove}{the individuals to keep (drop), as PLINK's
    \option{--keep} and \option{--remove}: a data frame or matrix whose first
    two columns are FID and IID, or the path of a file of \code{FID IID}
    lines. With \code{genotypes}, FID and IID are both the row name (or the
    row number).}
  \item{chr}{the chromosomes of the markers to keep, as PLINK's
    \option{--chr}: a vector (\code{c(1:4, 22, "X")}) or one list
    (\code{"1-4,22,X"}); X, Y, XY and MT are 23 to 26, \code{chr} before a code
    is read too.}
  \item{from_bp, to_bp}{with one chromosome in \code{chr}: keep the markers
    from (up to) this position.}
  \item{maf}{a number from 0 to 0.5: keep the markers whose allele-1
    frequency among the kept individuals with a genotype is from \code{maf}
    to 1 - \code{maf}.

    The selection is made once, after the data are read, for every input
    form; it keeps the map's order, and the result is that of data holding
    only the selection (its rows, detail files and permutation p-values).
    A selection that keeps no marker or no individual is an error that names
    the argument's option.}
  \item{family_wise}{the number R of family-wise (min-p) replicates, 0 for
    none, as the program's \option{--family-wise}: each replicate permutes
    the individuals once for every marker, and its statistic is the smallest
    p-value over every cut of every marker. The result gains the column
    \code{pval.fwer}, (1 + the replicates whose smallest p-value is at most
    the marker's \code{pval.raw}) / (R + 1), and the attribute
    \code{"minp"}. Each covariate is a family of its own. The per-marker
    columns are the same as without it.}
  \item{progress}{\code{TRUE} draws a progress bar on the console while the
    analysis runs; by default only in an interactive session.}
  \item{bfile}{the prefix of a PLINK binary fileset: \file{PREFIX.bed}
    (SNP-major), \file{PREFIX.bim}, \file{PREFIX.fam}. Allele 1 is the
    \file{.bim}'s fifth column, as PLINK's \option{--recode 12} codes it;
    affection is the \file{.fam}'s sixth column (1 unaffected, 2 affected).}
  \item{vcf}{the path of a VCF or BCF file (\file{.vcf}, \file{.vcf.gz}
    compressed with bgzip, \file{.bcf}), as the program's \option{--vcf}
    reads it: the \code{GT} field of diploid, biallelic records, REF allele 2
    and ALT allele 1 (as PLINK's import makes A1 the ALT allele), a missing or
    half-missing call missing, phased and unphased calls alike. Multi-allelic
    records, records without \code{GT} and records with a call that is not
    diploid are skipped, each kind counted in one warning. A marker is named
    by its ID, or \code{CHROM:POS:REF:ALT} where that is \code{.}; the
    result's \code{chrom} and \code{location} are the record's CHROM and
    POS. The samples are the individuals, with FID and IID both the sample
    name (as \command{plink1.9 --vcf --double-id}) unless \code{id_delim}
    splits it; \code{covariate} and \code{pheno} are joined by both. The
    affection comes from \code{pheno}: a VCF carries none.}
  \item{pheno, pheno_name}{the affection: a data frame whose first two
    columns are FID and IID, or the path of a file of the \option{--covar}
    layout, and the name of its phenotype column (of a data frame with one
    phenotype column, that one by default). 1 is unaffected and 2 affected
    (\code{TRUE}/\code{FALSE} in a data frame stand for 2 and 1); 0, -9 and
    NA are missing. Needed with \code{vcf}; with \code{bfile} it replaces the
    \file{.fam}'s sixth column, as the program's \option{--pheno}.}
  \item{region}{with \code{vcf}: \code{"CHR:FROM-TO"} (both ends included,
    1-based) or \code{"CHR"}, to read only the records whose POS lies there,
    through the file's \file{.tbi} or \file{.csi} index. A file without an
    index is an error: compress a \file{.vcf} with \command{bgzip} and index
    it with \command{tabix -p vcf} (a \file{.bcf} with \command{bcftools
    index}).}
  \item{vcf_filter}{with \code{vcf}: \code{TRUE} skips the records whose
    FILTER is neither \code{PASS} nor \code{.} (counted in one warning);
    \code{FALSE}, the default, reads them, as PLINK 1.9 does.}
  \item{id_delim}{with \code{vcf}: \code{NULL}, or one character that
    splits every sample name into FID and IID (\code{"_"} makes
    \code{F1_I1} family \code{F1}, individual \code{I1}); a sample name
    without it, or with it twice, is an error.}
  \item{covariate}{with \code{bfile} or \code{vcf}: a data frame whose first two columns
    are the family and individual identifiers (FID, IID) and whose other
    columns are covariates, or the path of a file of PLINK's \option{--covar}
    layout (a header \code{FID IID NAME ...}; NA or -9 missing). Individuals
    are joined by both identifiers; one without a row or with a missing value
    has a missing covariate. A data frame is joined in R: individuals of the
    fileset without a row, and rows that are no individual of the fileset,
    are warned of with the data frame's column names (and a hint when
    nobody joins, as when FID and IID are swapped); an individual in two rows
    is an error. With \code{vcf} the library joins a data frame to the
    samples and warns of those without a value. With \code{genotypes}: a numeric vector, one
    value per individual (NA missing), or a data frame or matrix of such
    columns.}
  \item{covariate_name}{the covariate column(s) to analyse. Several: one
    analysis each, and a named list of result tables is returned. With a data
    frame it defaults to every covariate column.}
  \item{genotypes}{the genotypes, individuals in rows and markers in
    columns: a numeric (double or integer) matrix of allele counts, 0, 1 or 2
    copies of allele 2 (as \code{as(x, "numeric")} gives them for a snpStats
    \code{SnpMatrix}), NA missing; or a snpStats \code{SnpMatrix} itself, or
    a raw matrix of its codes (01, 02, 03 for 0, 1, 2 copies of allele 2, 00
    missing). Every form is handed to the library where it lies, without a
    copy: a \code{SnpMatrix} is never expanded to doubles. Row names, if
    any, identify the individuals in detail files.}
  \item{affected}{one value per individual: \code{TRUE}/\code{FALSE}, 0/1 (1
    affected) or 1/2 (2 affected); NA is neither.}
  \item{markers}{the marker names, one per column of \code{genotypes}
    (default: its column names); or a data frame of name, chromosome and
    position, which also give the \code{chrom} and \code{location} columns of
    the result.}
}
\details{
  The analysis runs in the R process. A run that fails (a file that cannot be
  opened, a malformed map or pedigree file) raises an R error carrying the
  library's own message, once, and the R session goes on; the library's
  warnings (for example a marker name that appears twice) become R warnings.
  An R interrupt (Ctrl-C, or the interrupt signal) stops a running analysis
  within moments: the library's files are closed, no result is returned, the
  temporary files go, and the interrupt reaches the caller as any R
  interrupt does.

  Relative paths mean what they mean in the current R folder; the working
  folder of R is restored after the run on every path.

  Every call starts the library's random generators and permutation tables
  afresh, as a new \command{talvo} process has them: with the same inputs and
  \code{seed}, every call of a session gives the numbers of
  \command{talvo run --seed}, whatever ran before it.
}
\section{Which test to report}{
  Both tests judge the smallest p-value of the scan over the cuts
  (\code{pval.raw}) against replicates in which the covariates stay where
  they are and something else is shuffled.

  \code{"hom"} keeps every individual's genotype together with its affection
  and hands the individuals to other places of the covariate order. Its null
  hypothesis is that the association between the marker and affection,
  whatever its strength, is the same all along the covariate: it tests
  whether the covariate picks out a subset in which the association differs
  (heterogeneity). A marker associated with affection in everybody alike is
  null for it.

  \code{"risk"} in addition separates affection from genotype. Its null
  hypothesis is that the marker is not associated with affection at all; a
  marker associated in everybody alike is significant for it, whether or not
  the covariate plays a part.

  Report \code{"hom"} for a claim that the covariate defines the subset
  with the association (the question the method is usually asked). Report
  \code{"risk"} for a claim of association found with the help of the subset
  scan, and do not read a significant \code{"risk"} result as evidence that
  the covariate matters.
}
\section{What to report}{
  Report \code{pval.perm} (with the replicate count, and \code{sd.pval}) of
  the markers that were permuted (\code{permuted}): it is the marker's
  p-value corrected for the scan over the cuts. Correct it for the number of
  markers tested as well (Bonferroni on \code{pval.perm}, or a family-wise
  p-value), and state the test (\code{hom} or \code{risk}), the variant, the
  order and the covariate. A \code{pval.perm} of 0 means that none of the
  replicates reached the marker's scan: report \eqn{p < 1/B} for \eqn{B}
  replicates, never \eqn{p = 0}. With \code{adaptive = TRUE}, a marker
  stopped early has an estimated \code{pval.perm}; rerun the markers you
  report with a fixed count.

  Do not report \code{pval.raw} as a p-value: it is the smallest p-value
  over all cuts of the scan, not corrected for them, and much smaller than a
  p-value of one test under the null. The cut (\code{cuttrait}), the subset
  sizes, the frequencies and the odds ratio describe the best cut, which the
  scan chose for its small p-value; they are biased away from the null and
  describe the data, not an estimate to quote without that caveat.
}
\section{Stratification}{
  Ordering by an ancestry score (a principal component of the genotypes, a
  proportion of ancestry) in variant 1 picks up population stratification.
  Variant 1 compares subsets of the affected individuals, taken from one end
  of the covariate order, with all unaffected individuals; where allele
  frequencies vary with ancestry, the affected individuals of one ancestry
  differ from the unaffected ones of every ancestry at every such marker,
  without any link with the disease. Both tests then give small p-values,
  since neither permutation keeps the relation between genotype and
  ancestry. Variant 2 subsets affected and unaffected individuals together
  along the covariate and so compares like with like; a covariate that
  itself follows ancestry still calls for care.
}
\value{
  A data frame of class \code{c("talvo_result", "data.frame")}, one row per
  marker of the map in map order, with the fifteen columns of the result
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
  else character) and \code{location} (numeric) of each marker from the map,
  and \code{status}: \code{"ok"} for an analysed marker,
  \code{"too_few_affected"} or \code{"too_few_unaffected"} for a marker
  skipped because fewer than 20 affected or unaffected individuals remained
  after removing missing data (every marker, when no individual has a
  covariate). The statistics of a skipped marker are \code{NA}; the result
  table of the \command{talvo} program has no row for it. Last,
  \code{permuted}: \code{TRUE} for the markers that got the permutation
  test (\code{pval.raw} below \code{threshold}), whose \code{pval.perm} is a
  permutation p-value; \code{FALSE} for the others, whose \code{pval.perm}
  merely repeats \code{pval.raw}.

  Printed, the result first says how many markers were analysed, permuted
  and skipped, the smallest \code{pval.perm} and what it means at the
  run's replicate count (a 0 means \eqn{p < 1/B}, never \eqn{p = 0}), and
  for an adaptive run that \code{pval.perm} of a marker stopped early is an
  estimate.

  Attributes: \code{"parameters"}, the run's parameters and the number of
  markers in the map; \code{"details"}, a named list (by marker, in map
  order) of the run's detail files as data frames with the columns
  \code{family}, \code{individual}, \code{sex}, \code{affection},
  \code{covariate}, \code{allele1}, \code{allele2} (empty with
  \code{detail = "none"}); \code{"workdir"}, the working folder when one was
  given; \code{"minp"} (with \code{family_wise}), the R replicates' smallest
  p-values in replicate order, whose 5\% quantile is the \code{pval.raw}
  threshold for 5\% family-wise error.

  With several covariates, a named list of such data frames, one per
  covariate.
}
\seealso{\code{\link{read_talvo}}, \code{\link{plot.talvo_result}},
  \code{\link{qq}}}
\examples{
## The bundled example: 40 markers, 400 individuals.
map <- system.file("extdata", "example.map", package = "talvo")
ped <- system.file("extdata", "example.ped", package = "talvo")
ex <- talvo(map, ped, permutations = 200, seed = 20261222, threads = 2)
head(ex[, c("mark", "pval.raw", "pval.perm", "cuttrait", "status")])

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
res <- talvo(map, ped, permutations = 200, seed = 42)
res[, c("mark", "pval.raw", "pval.perm", "cuttrait", "OR")]
plot(res)

## The same individuals as plain R data: copies of allele 2 per marker.
counts <- sapply(list(m1, m2, m3), function(a) rowSums(a == 2))
res2 <- talvo(genotypes = counts, affected = affection == 2, covariate = covariate,
              markers = map, permutations = 200, seed = 42)
res2[, c("mark", "pval.raw", "chrom", "location")]

## A VCF file (written here as text) with covariate and phenotype data frames.
samples <- paste0("s", seq_len(n))
gt <- function(a) paste0(2 - a[, 1], "/", 2 - a[, 2])  # allele 2 is REF (0)
vcf_file <- tempfile(fileext = ".vcf")
writeLines(c("##fileformat=VCFv4.2", "##contig=<ID=1>", "##contig=<ID=2>",
             "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">",
             paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO",
                     "FORMAT", samples), collapse = "\t"),
             paste("1", 1000, "rs1", "A", "G", ".", "PASS", ".", "GT",
                   paste(gt(m1), collapse = "\t"), sep = "\t"),
             paste("2", 2000, "rs3", "C", "T", ".", "PASS", ".", "GT",
                   paste(gt(m3), collapse = "\t"), sep = "\t")), vcf_file)
from_vcf <- talvo(vcf = vcf_file,
                  covariate = data.frame(FID = samples, IID = samples, age = covariate),
                  pheno = data.frame(FID = samples, IID = samples, status = affection),
                  permutations = 200, seed = 42)
from_vcf[, c("mark", "chrom", "location", "pval.raw", "pval.perm")]
unlink(vcf_file)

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
              permutations = 200, seed = 42)
res3[, c("mark", "pval.raw", "chrom", "location")]
}
\keyword{htest}

\name{scan_profile}
\alias{scan_profile}
\alias{plot.talvo_profile}
\title{The scan of every cut of one marker}
\description{
  Runs the ordered-subset scan of one marker as the analysis runs it, without
  permutation replicates, and returns every cut in scan order: the subset's
  counts, its allele table, the test chosen for it and its p-value, and which
  cut the result table reports. \code{plot} draws -log10 p against the cut.
}
\usage{
scan_profile(map = NULL, ped = NULL, marker, variant = 1,
             order = "ascending", verbose = FALSE, bfile = NULL,
             covariate = NULL, covariate_name = NULL, genotypes = NULL,
             affected = NULL, markers = NULL, vcf = NULL, pheno = NULL,
             pheno_name = NULL, region = NULL, vcf_filter = FALSE,
             id_delim = NULL)

\method{plot}{talvo_profile}(x, main = NULL, ...)
}
\arguments{
  \item{map, ped}{the marker map and the pedigree, file paths or data
    frames, as for \code{\link{talvo}}.}
  \item{marker}{the name of one marker of the map (of a name the map holds
    twice, its first marker).}
  \item{variant}{1: the affected individuals are ordered by the covariate
    and each subset of them is compared with all unaffected individuals; 2:
    everybody is ordered and both groups are subset.}
  \item{order}{\code{"ascending"} or \code{"descending"}: the subsets grow
    from the lowest or from the highest covariate.}
  \item{verbose}{\code{TRUE} shows the library's per-marker messages.}
  \item{bfile, covariate, covariate_name, genotypes, affected, markers}{a
    PLINK binary fileset with its covariates (a data frame or a file), or
    plain R data (a genotype matrix or \code{SnpMatrix}, affection and a
    covariate), exactly as \code{\link{talvo}} takes them, in place of
    \code{map} and \code{ped}. One covariate: \code{covariate_name} names
    it when the covariates have several columns.}
  \item{vcf, pheno, pheno_name, region, vcf_filter, id_delim}{a VCF or BCF
    file with its covariates and the phenotype that gives the affection, its
    region, FILTER rule and sample-name delimiter, exactly as
    \code{\link{talvo}} takes them (\code{pheno} also with \code{bfile}).}
  \item{x}{a scan profile.}
  \item{main}{the title; by default it names the marker.}
  \item{\dots}{not used.}
}
\details{
  The table is the one \code{talvo profile} writes. The chosen cut, its
  subset counts and its p-value are those of the marker's row in the result
  table of a run with the same variant and order: \code{cut} is
  \code{cuttrait}, \code{numaff.subset} and \code{numunaff.subset} are the
  row's columns of those names and \code{pvalue} is \code{pval.raw}. When no
  cut has a p-value below 0.99 the first cut is the chosen one and the row
  reports pval.raw 0.99.

  The figure names the covariate on its x axis and says on its y axis that
  the p-value of a cut is uncorrected (the scan chooses the smallest of
  them; only the permutation test of \code{\link{talvo}} judges it). It
  marks the chosen cut with its subset size and p-value, draws
  the exact-test cuts as triangles, and shows below the axis the covariates of
  the cases and of the controls that have the marker's genotype and a
  covariate.
}
\value{
  A data frame of class \code{talvo_profile}, one row per cut in scan order:
  \item{cut}{the cut value of the covariate.}
  \item{numaff.subset, numunaff.subset}{the subset's affected and unaffected
    individuals, counted as the result row counts them (variant 1: every
    affected individual of the subset, and all unaffected individuals with a
    genotype).}
  \item{aff.allele1, aff.allele2, unaff.allele1, unaff.allele2}{the allele
    counts of the 2 x 2 table.}
  \item{test}{\code{"exact"} (Fisher's exact test, smallest expected count
    below 5), \code{"chisq"} or \code{"none"} (no allele counted).}
  \item{pvalue}{the cut's p-value as the scan computes it.}
  \item{chosen}{\code{TRUE} for the cut the result table reports.}
  Attributes: \code{marker}, \code{variant}, \code{order},
  \code{covariate} (the covariate's name), and
  \code{covariates}, a list of the covariates of the \code{cases} and the
  \code{controls}. \code{plot} returns \code{x} invisibly.
}
\seealso{\code{\link{talvo}}}
\examples{
## The simulated data of ?talvo, written as the two input files.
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
                  m1, alleles(0.5))
map <- data.frame(mark = c("rs1", "rs2"), chrom = 1, location = c(1000, 5000))
files <- c(tempfile(fileext = ".map"), tempfile(fileext = ".ped"))
write.table(map, files[1], sep = "\t", quote = FALSE, row.names = FALSE,
            col.names = FALSE)
write.table(ped, files[2], sep = "\t", quote = FALSE, row.names = FALSE,
            col.names = FALSE)
prof <- scan_profile(files[1], files[2], "rs1")
prof[prof$chosen, ]
plot(prof)
unlink(files)

## The bundled PLINK fileset with its covariate file as a data frame.
prefix <- sub("[.]bed$", "", system.file("extdata", "plink", "example.bed",
                                         package = "talvo"))
covar <- read.table(paste0(prefix, ".covar"), header = TRUE)
plot(scan_profile(bfile = prefix, covariate = covar, covariate_name = "age",
                  marker = "rs4711"))
}
\keyword{hplot}

\name{talvo-package}
\alias{talvo-package}
\docType{package}
\title{Ordered-subset case-control association analysis}
\description{
  The \pkg{talvo} package runs the TALVO analysis from R. For every marker of
  a map the individuals of a pedigree file are ordered by a quantitative
  covariate; the nested subsets from the start of that order are scanned with
  a 2 x 2 allele test (Fisher's exact test when an expected count is below 5,
  chi-square otherwise), the cut with the smallest p-value is kept, and a
  permutation test judges it.

  \itemize{
    \item \code{\link{talvo}} runs an analysis and returns the result table as
      a data frame;
    \item \code{\link{read_talvo}} reads a result table written by the
      \command{talvo} program or the library;
    \item \code{\link[=plot.talvo_result]{plot}} draws a Manhattan plot and
      \code{\link{qq}} a QQ plot of a result;
    \item \code{\link{fisher_exact}} is the library's exact test for any
      r x c table.
  }

  The package carries the TALVO library's sources and compiles them when it
  is installed. The bundled example data lie in
  \code{system.file("extdata", package = "talvo")}: \file{example.map} and
  \file{example.ped}, and the same data as PLINK filesets with a covariate
  file in \file{plink/}.
}
\seealso{\code{\link{talvo}}}
\keyword{package}

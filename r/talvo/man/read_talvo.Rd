\name{read_talvo}
\alias{read_talvo}
\title{Read a TALVO result table}
\description{
  Reads a result table written by the \command{talvo} program or the library
  into the data frame that \code{\link{talvo}} returns.
}
\usage{
read_talvo(path, map = NULL)
}
\arguments{
  \item{path}{the result table: its header line, then one row of fifteen
    tab-separated fields per analysed marker.}
  \item{map}{optional: the run's marker map, which gives each marker's
    chromosome and location: a data frame as for \code{\link{talvo}}, or a
    file, the library's map (three tab-separated fields: name, chromosome,
    location), a PLINK \file{.bim} (six fields) or a PLINK \file{.map}
    (four). A file of another shape, or a map that names none of the
    table's markers, is an error.}
}
\details{
  Numbers become numbers; the library writes values that are not finite as
  \code{nan}, \code{-nan}, \code{inf} and \code{-inf}, which become
  \code{NaN}, \code{Inf} and \code{-Inf}. A file that is not a result table
  (a wrong header, a row without fifteen fields, a field that is not a
  number) is an error.
}
\value{
  A data frame of class \code{c("talvo_result", "data.frame")} with the
  fifteen result columns, then \code{chrom} and \code{location}: from
  \code{map} when given, else \code{NA}; then \code{permuted}, which
  markers got the permutation test (their \code{sd.pval} is below 1).
}
\seealso{\code{\link{talvo}}}
\examples{
tab <- tempfile(fileext = ".txt")
writeLines(c(paste("mark", "pval.raw", "pval.perm", "sd.pval", "freq.case",
                   "freq.control", "cuttrait", "OR", "lowerCI", "upperCI",
                   "total_permutation", "numaff", "numaff.subset", "numunaff",
                   "numunaff.subset", sep = "\t"),
             paste("rs1", "1.234000e-03", "2.000000e-03", "0.001413",
                   "0.700000", "0.450000", "42.000000", "2.851852", "1.5",
                   "5.4", "1000", "60", "25", "60", "60", sep = "\t")), tab)
read_talvo(tab)
}

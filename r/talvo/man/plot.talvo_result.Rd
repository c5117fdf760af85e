\name{plot.talvo_result}
\alias{plot.talvo_result}
\title{Manhattan plot of a TALVO result}
\description{
  Draws -log10 of each marker's p-value against its chromosome and location,
  chromosomes in alternating colours, with the permutation threshold and the
  Bonferroni line.
}
\usage{
\method{plot}{talvo_result}(x, y, pvalue = c("auto", "perm", "raw"),
     threshold = NULL, bonferroni = NULL,
     col = c("#1b4f72", "#7fb3d5"), pch = 20,
     main = "Ordered-subset analysis", ...)
}
\arguments{
  \item{x}{a result of \code{\link{talvo}} or \code{\link{read_talvo}}.}
  \item{y}{not used.}
  \item{pvalue}{\code{"auto"}: the permutation p-value where a permutation
    test ran and the raw p-value elsewhere; \code{"perm"} or \code{"raw"}:
    that column for every marker.}
  \item{threshold}{where to draw the threshold line; by default the run's
    \code{threshold}, else 0.05.}
  \item{bonferroni}{where to draw the Bonferroni line; by default 0.05
    divided by the number of markers in the map (else in \code{x}).}
  \item{col}{the colours that alternate from chromosome to chromosome.}
  \item{pch}{the plotting symbol.}
  \item{main}{the title.}
  \item{\dots}{further graphical parameters for \code{\link[graphics]{points}}.}
}
\details{
  Chromosomes are sorted naturally (1, 2, \dots, 10, then names such as X);
  without chromosomes (a result read without its map) markers are drawn in
  map order. A permutation p-value of 0 (no replicate reached the observed
  one) is drawn at 1 / replicates as a triangle.
}
\value{
  Invisibly, a data frame of the drawn markers: \code{mark}, \code{position}
  on the x axis and \code{score} (-log10 p).
}
\seealso{\code{\link{qq}}, \code{\link{talvo}}}
\examples{
tab <- tempfile(fileext = ".txt")
header <- paste("mark", "pval.raw", "pval.perm", "sd.pval", "freq.case",
                "freq.control", "cuttrait", "OR", "lowerCI", "upperCI",
                "total_permutation", "numaff", "numaff.subset", "numunaff",
                "numunaff.subset", sep = "\t")
row <- function(m, p) paste(m, p, p, "1.000000", "0.5", "0.5", "40", "1",
                            "0.5", "2", "1000", "60", "30", "60", "60",
                            sep = "\t")
writeLines(c(header, row("rs1", "1.0e-01"), row("rs2", "2.0e-04"),
             row("rs3", "6.0e-01")), tab)
map <- data.frame(mark = c("rs1", "rs2", "rs3"), chrom = c(1, 1, 2),
                  location = c(100, 900, 400))
plot(read_talvo(tab, map))
}
\keyword{hplot}

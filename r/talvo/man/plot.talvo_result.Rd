\name{plot.talvo_result}
\alias{plot.talvo_result}
\title{Manhattan plot of a TALVO result}
\description{
  Draws -log10 of one kind of p-value for every analysed marker against its
  chromosome and location, chromosomes in alternating colours, and says on
  the axis which kind it is.
}
\usage{
\method{plot}{talvo_result}(x, y, pvalue = c("auto", "perm", "raw", "fwer"),
     bonferroni = NULL, labels = 5, col = c("#1b4f72", "#7fb3d5"),
     highlight = "#c0392b", pch = 20, main = "Ordered-subset analysis", ...)
}
\arguments{
  \item{x}{a result of \code{\link{talvo}} or \code{\link{read_talvo}}.}
  \item{y}{not used.}
  \item{pvalue}{\code{"auto"}: \code{pval.perm} when every marker was
    permuted (a run with \code{threshold = 1}), else \code{pval.raw};
    \code{"perm"} insists on \code{pval.perm} (an error unless every marker
    was permuted); \code{"raw"}: \code{pval.raw}, with the family-wise 5\%
    threshold drawn when the result has the attribute \code{"minp"};
    \code{"fwer"}: \code{pval.fwer} (a run with \code{family_wise}) against
    0.05.}
  \item{bonferroni}{the level of the significance line on \code{pval.perm};
    by default 0.05 divided by the number of markers in the map (else in
    \code{x}).}
  \item{labels}{how many of the best markers to label with their names (0
    for none).}
  \item{col}{the colours that alternate from chromosome to chromosome.}
  \item{highlight}{the colour of the permuted markers on a plot of
    \code{pval.raw}.}
  \item{pch}{the plotting symbol.}
  \item{main}{the title.}
  \item{\dots}{further graphical parameters for \code{\link[graphics]{points}}.}
}
\details{
  \code{pval.perm} is a permutation p-value only for the markers that were
  permuted (\code{pval.raw} below the run's \code{threshold}); for the others
  the library reports \code{pval.raw} in its place. \code{pval.raw} is the
  smallest p-value of the scan over all cuts, which is not a p-value of its
  own: under the null it is smaller than a uniform p-value. A plot of both
  kinds on one axis would show a seam at the threshold, so the plot shows one
  kind. On \code{pval.perm} the Bonferroni line is drawn when the replicates
  can reach it (its level is at least 1 / replicates; the legend says when it
  is not); on \code{pval.raw} there is no significance line, and the permuted
  markers are drawn in \code{highlight}.

  Chromosomes are sorted naturally (1, 2, \dots, 10, then names such as X);
  a single chromosome with locations gets a position axis in Mb; without
  chromosomes (a result read without its map) markers are drawn in map
  order. A \code{pval.perm} of 0 (no replicate reached the observed one) is
  drawn at 1 / replicates as a triangle; so is a \code{pval.raw} of 0 (below
  the scan's float precision), a decade above the smallest other one.
  Skipped markers (NA statistics) are left out.
}
\value{
  Invisibly, a data frame of the drawn markers: \code{mark}, \code{position}
  on the x axis, \code{score} (-log10 p) and \code{permuted}.
}
\seealso{\code{\link{qq}}, \code{\link{talvo}}}
\examples{
map <- system.file("extdata", "example.map", package = "talvo")
ped <- system.file("extdata", "example.ped", package = "talvo")
## Markers below the threshold permuted: pval.raw, permuted ones highlighted.
plot(talvo(map, ped, permutations = 200, seed = 1, threads = 2))
## Every marker permuted: pval.perm with its Bonferroni line.
plot(talvo(map, ped, threshold = 1, permutations = 2000, seed = 1, threads = 2))
}
\keyword{hplot}

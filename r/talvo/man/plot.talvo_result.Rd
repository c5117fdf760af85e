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
     alpha = 0.05, bonferroni = NULL, labels = 5,
     col = c("#1b4f72", "#7fb3d5"), pch = 20,
     main = "Ordered-subset analysis", ...)
}
\arguments{
  \item{x}{a result of \code{\link{talvo}} or \code{\link{read_talvo}}.}
  \item{y}{not used.}
  \item{pvalue}{\code{"auto"}: \code{pval.perm} when every marker was
    permuted (a run with \code{threshold = 1}), else \code{pval.raw};
    \code{"perm"} insists on \code{pval.perm} (an error unless every marker
    was permuted); \code{"raw"}: \code{pval.raw}; \code{"fwer"}: the
    family-wise \code{pval.fwer}, when the result has that column.}
  \item{alpha}{the family-wise level of the line and of the labels.}
  \item{bonferroni}{the level of the significance line on \code{pval.perm};
    by default \code{alpha} divided by the number of markers in the map
    (else in \code{x}).}
  \item{labels}{the most markers to label with their names (0 for none).}
  \item{col}{the colours that alternate from chromosome to chromosome.}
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
  kind, and the points are coloured by chromosome only (never by whether a
  marker was permuted, which would read as hits).

  Lines: on \code{pval.perm} the Bonferroni line, when the replicates can
  reach it (its level is at least 1 / replicates; the note says when it is
  not); on \code{pval.fwer} the level \code{alpha}; on \code{pval.raw} only
  the family-wise line of a run that carries the null distribution of its
  smallest p-value over markers and cuts (the attribute \code{"minp"}, one
  minimum per replicate: the line is its \code{alpha} quantile), and none
  otherwise.

  Labels name only markers that are significant after permutation:
  \code{pval.fwer} below \code{alpha} where the result has it, else
  \code{pval.raw} beyond the family-wise line where the run has one, else
  \code{pval.perm} at most the Bonferroni level (a \code{pval.perm} of 0
  counts as below 1 / replicates). At most \code{labels} of them, the
  strongest first, each placed above, beside or below its point where it
  overlaps no other label (one that fits nowhere is left out).

  Markers that no replicate reached (\code{pval.perm} 0) lie at the
  replicates' floor, 1 / replicates: they are drawn as a band there, which
  the note under the plot counts (and names, for three or fewer), not as
  points with labels. A \code{pval.raw} of 0 (below the scan's float
  precision) is drawn a decade above the smallest other one as a triangle.
  The y axis ends less than a tenth of its height above the highest point;
  the notes on lines, band and labels go under the axis title.

  Chromosomes are sorted naturally (1, 2, \dots, 10, then names such as X),
  their names horizontal where they fit; a single chromosome with locations
  gets a position axis in Mb; without chromosomes (a result read without its
  map) markers are drawn in map order. Skipped markers (NA statistics) are
  left out.
}
\value{
  Invisibly, a data frame of the drawn markers: \code{mark}, \code{position}
  on the x axis, \code{score} (-log10 p), \code{permuted},
  \code{significant} (after permutation, as for the labels), \code{floor}
  (drawn in the floor's band) and \code{label} (labelled).
}
\seealso{\code{\link{qq}}, \code{\link{talvo}}}
\examples{
map <- system.file("extdata", "example.map", package = "talvo")
ped <- system.file("extdata", "example.ped", package = "talvo")
## Markers below the threshold permuted: pval.raw; only rs4711, significant
## after permutation, is labelled.
plot(talvo(map, ped, permutations = 200, seed = 1, threads = 2))
## Every marker permuted: pval.perm with its Bonferroni line.
plot(talvo(map, ped, threshold = 1, permutations = 2000, seed = 1, threads = 2))
}
\keyword{hplot}

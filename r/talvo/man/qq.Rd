\name{qq}
\alias{qq}
\alias{qq.default}
\alias{qq.talvo_result}
\title{QQ plot of p-values}
\description{
  Plots observed against expected -log10 p-values under the uniform
  distribution, with a pointwise confidence band, and gives the
  genomic-control lambda. For a result, of its permutation p-values only.
}
\usage{
qq(x, ...)
\method{qq}{default}(x, conf = 0.95, col = "#1b4f72", pch = 20,
   band = "grey85", main = "QQ plot", floor = NULL, note = NULL, ...)
\method{qq}{talvo_result}(x, pvalue = c("auto", "perm", "fwer", "raw"),
   main = NULL, ...)
}
\arguments{
  \item{x}{p-values, or a result of \code{\link{talvo}} or
    \code{\link{read_talvo}}.}
  \item{conf}{the confidence level of the band.}
  \item{col, pch}{colour and symbol of the points.}
  \item{band}{the colour of the band.}
  \item{main}{the title; for a result by default one that names the kind
    of p-value.}
  \item{floor}{\code{NULL}, or the smallest p-value the test can give (1 /
    replicates): drawn as a dotted line, and p-values of 0 are drawn on it
    as triangles, which mean p below it.}
  \item{note}{a line to add to the key.}
  \item{pvalue}{which p-value of a result: \code{"auto"} and
    \code{"perm"} take \code{pval.perm} and refuse a result in which not
    every marker was permuted (run with \code{threshold = 1}), since its
    \code{pval.perm} column mixes permutation p-values with \code{pval.raw};
    \code{"fwer"} takes \code{pval.fwer} where the result has it;
    \code{"raw"} is refused: \code{pval.raw} is the smallest of the scan's
    p-values, not uniform under the null, so it departs from the diagonal for
    null markers too, and neither the band nor lambda means anything for it.}
  \item{\dots}{further arguments: for the result method those of the default
    method, for the default method graphical parameters for
    \code{\link[graphics]{points}}.}
}
\details{
  The expected values are \code{ppoints(n)}. The i-th smallest of n
  independent uniform p-values follows Beta(i, n - i + 1); the band joins its
  quantiles \code{(1 - conf) / 2} and \code{(1 + conf) / 2}. Missing values
  are dropped. Without a floor a p-value of 0 is drawn at a tenth of the
  smallest positive one; for a result, at the floor 1 / replicates, which
  the plot marks as a floor. The QQ plot of an adaptive run says that its
  p-values are estimates.

  The genomic-control lambda is the median of the 1-df chi-square statistics
  that the p-values stand for, \code{qchisq(p, 1, lower.tail = FALSE)},
  divided by its expectation under the null, \code{qchisq(0.5, 1)}; it is
  printed (as a message) and shown on the plot. Permutation p-values take
  few distinct values, which makes lambda coarse for few replicates.
}
\value{
  Invisibly, a data frame with columns \code{expected}, \code{observed},
  \code{lower} and \code{upper} (all -log10), with the attribute
  \code{"lambda"}.
}
\seealso{\code{\link{plot.talvo_result}}}
\examples{
set.seed(2)
qq(runif(500))
map <- system.file("extdata", "example.map", package = "talvo")
ped <- system.file("extdata", "example.ped", package = "talvo")
qq(talvo(map, ped, threshold = 1, permutations = 200, seed = 1, threads = 2))
}
\keyword{hplot}

\name{qq}
\alias{qq}
\alias{qq.default}
\alias{qq.talvo_result}
\title{QQ plot of p-values}
\description{
  Plots observed against expected -log10 p-values under the uniform
  distribution, with a pointwise confidence band.
}
\usage{
qq(x, ...)
\method{qq}{default}(x, conf = 0.95, col = "#1b4f72", pch = 20,
   band = "grey85", main = "QQ plot", ...)
\method{qq}{talvo_result}(x, pvalue = c("auto", "perm", "raw"), ...)
}
\arguments{
  \item{x}{p-values, or a result of \code{\link{talvo}} or
    \code{\link{read_talvo}}.}
  \item{conf}{the confidence level of the band.}
  \item{col, pch}{colour and symbol of the points.}
  \item{band}{the colour of the band.}
  \item{main}{the title.}
  \item{pvalue}{which p-value of a result, as in
    \code{\link{plot.talvo_result}}.}
  \item{\dots}{further arguments: for the result method those of the default
    method, for the default method graphical parameters for
    \code{\link[graphics]{points}}.}
}
\details{
  The expected values are \code{ppoints(n)}. The i-th smallest of n
  independent uniform p-values follows Beta(i, n - i + 1); the band joins its
  quantiles \code{(1 - conf) / 2} and \code{(1 + conf) / 2}. Missing values
  are dropped. For a plain vector a p-value of 0 is drawn at a tenth of the
  smallest positive one; for a result, at 1 / replicates.
}
\value{
  Invisibly, a data frame with columns \code{expected}, \code{observed},
  \code{lower} and \code{upper} (all -log10).
}
\seealso{\code{\link{plot.talvo_result}}}
\examples{
set.seed(2)
qq(runif(500))
}
\keyword{hplot}

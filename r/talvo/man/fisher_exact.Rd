\name{fisher_exact}
\alias{fisher_exact}
\title{Fisher's exact test for an r x c table}
\description{
  The TALVO library's exact test: the network algorithm of Mehta and Patel
  (ACM TOMS Algorithm 643) for a two-way table of counts.
}
\usage{
fisher_exact(x, workspace = 2000000)
}
\arguments{
  \item{x}{a matrix (or data frame) of non-negative whole counts with at least
    two rows and two columns.}
  \item{workspace}{the test's working storage in 4-byte units. Large tables
    need more; the test then fails with the library's message (each message
    line once) and a larger value may help. The default takes 8 MB.}
}
\value{
  A list of class \code{"htest"} with
  \item{p.value}{the two-sided p-value: the summed probability of the tables
    with the observed margins that are no more probable than the observed
    one (at most 1).}
  \item{observed.prob}{the probability of the observed table under the
    hypergeometric model with all margins fixed (the library's value with its
    path tolerance factor exp(3.45254e-7) divided out).}
  \item{method, alternative, data.name}{as for
    \code{\link[stats]{fisher.test}}.}
}
\seealso{\code{\link[stats]{fisher.test}}}
\examples{
x <- matrix(c(3, 1, 1, 3), 2)
fisher_exact(x)
fisher_exact(matrix(c(2, 5, 1, 0, 3, 4, 6, 1, 2), 3))$p.value
}
\keyword{htest}

# The README's figures of the R package, remade: the Manhattan plots of the
# bundled example (pval.raw, some markers permuted) and of 2,000 generated
# markers (pval.perm, every marker permuted), the latter's QQ plot, and the
# scan profile of the example's rs4711. Run from the repository's top folder
# with the package installed: Rscript scripts/r-figures.R
library(talvo)
out <- file.path("r", "talvo", "man", "figures")
figure <- function(path, width, height, draw) {
  grDevices::png(path, width = width, height = height, res = 110)
  on.exit(grDevices::dev.off())
  draw()
}

example <- talvo("examples/example.map", "examples/example.ped", seed = 20261222, threads = 4)
figure(file.path(out, "manhattan-example.png"), 1000, 460,
       function() plot(example, main = "The bundled example: pval.raw, labels after permutation"))
figure(file.path("docs", "figures", "scan_profile_rs4711.png"), 1000, 620,
       function() plot(scan_profile("examples/example.map", "examples/example.ped", "rs4711")))

set.seed(2026)
n <- 600
m <- 2000
genotypes <- sapply(runif(m, 0.1, 0.5), function(p) rbinom(n, 2, p))
affected <- rep(c(TRUE, FALSE), each = n / 2)
covariate <- round(runif(n, 20, 80), 1)
# Two markers with an effect among the affected individuals with a low covariate.
low <- affected & covariate < 40
for (k in c(300, 1210)) genotypes[low, k] <- rbinom(sum(low), 2, 0.8)
markers <- data.frame(mark = sprintf("snp%04d", seq_len(m)), chrom = rep(1:5, each = m / 5),
                      location = rep(seq(1e5, 1.2e8, length.out = m / 5), 5))
res <- talvo(genotypes = genotypes, affected = affected, covariate = covariate,
             markers = markers, threshold = 1, permutations = 1000, seed = 7, threads = 4)
figure(file.path(out, "manhattan-2000.png"), 1000, 460,
       function() plot(res, main = "2,000 generated markers, every marker permuted"))
figure(file.path(out, "qq-2000.png"), 520, 520, function() qq(res))

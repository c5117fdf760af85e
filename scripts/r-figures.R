# The README's figures of the R package: a Manhattan plot and a QQ plot of
# 2,000 generated markers, every marker permuted. Run from the repository's
# top folder with the package installed: Rscript scripts/r-figures.R
library(talvo)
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
out <- file.path("r", "talvo", "man", "figures")
grDevices::png(file.path(out, "manhattan-2000.png"), width = 900, height = 420)
plot(res, main = "2,000 generated markers, every marker permuted")
grDevices::dev.off()
grDevices::png(file.path(out, "qq-2000.png"), width = 420, height = 420)
qq(res)
grDevices::dev.off()

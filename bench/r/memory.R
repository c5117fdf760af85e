# Peak memory of talvo(genotypes =) against the genotype matrix's own size:
#   Rscript bench/r/memory.R [FORM [INDIVIDUALS MARKERS]]   (default snp 1000 x 28501)
# FORM: snp (a snpStats SnpMatrix; a raw matrix of its codes without
# snpStats), int (an integer matrix of counts), double (a double matrix of
# counts), expand (the SnpMatrix made a double matrix first, as
# as(x, "numeric") does). Run each form in a fresh process: the peak is the
# process's (VmHWM, reset through /proc/self/clear_refs just before the run,
# Linux only). No replicates: the run reads the genotypes and scans every
# marker once.
suppressMessages(library(talvo))
args <- commandArgs(TRUE)
form <- if (length(args) >= 1) args[1] else "snp"
n <- if (length(args) >= 3) as.integer(args[2]) else 1000L
m <- if (length(args) >= 3) as.integer(args[3]) else 28501L

status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", line))
}

set.seed(13)
freq <- runif(m, 0.1, 0.9)
codes <- matrix(as.raw(1L + rbinom(n * m, 2, rep(freq, each = n))), n, m,
                dimnames = list(sprintf("i%d", seq_len(n)), sprintf("rs%d", seq_len(m))))
codes[sample(n * m, n * m %/% 100)] <- as.raw(0)
have_snpstats <- requireNamespace("snpStats", quietly = TRUE)
snp <- if (have_snpstats) methods::new("SnpMatrix", codes) else codes
rm(codes)
counts <- function(x) {
  out <- matrix(as.integer(x) - 1L, nrow(x), dimnames = dimnames(x))
  out[out < 0L] <- NA
  out
}
genotypes <- switch(form,
                    snp = snp,
                    int = counts(snp),
                    double = counts(snp) * 1.0,
                    expand = snp,
                    stop("FORM must be snp, int, double or expand"))
if (form != "snp" && form != "expand") rm(snp)
affected <- rep(c(FALSE, TRUE), length.out = n)
age <- round(runif(n, 20, 80), 1)
invisible(gc())

own_mb <- as.numeric(utils::object.size(genotypes)) / 2^20
before_mb <- status_kb("VmRSS") / 1024
writeLines("5", "/proc/self/clear_refs")  # peak RSS := current RSS
elapsed <- system.time({
  g <- if (form == "expand") methods::as(genotypes, "numeric") else genotypes
  res <- talvo(genotypes = g, affected = affected, covariate = age, threshold = 1e-300,
               seed = 1, threads = 4)
})[["elapsed"]]
peak_mb <- status_kb("VmHWM") / 1024
cat(sprintf(paste0("%s%s, %d x %d: matrix %.1f MB; RSS before %.1f MB, peak %.1f MB: ",
                   "the run added %.1f MB = %.2f x the matrix (%d markers analysed, %.1f s)\n"),
            form, if (form %in% c("snp", "expand") && !have_snpstats) " (raw, no snpStats)" else "",
            n, m, own_mb, before_mb, peak_mb, peak_mb - before_mb, (peak_mb - before_mb) / own_mb,
            sum(res$status == "ok"), elapsed))

# Manhattan and QQ plots of a result, base graphics only.

# The p-value to show per marker. "auto": the permutation p-value where a
# permutation test ran, else the raw one (the library then reports sd.pval 1
# and pval.perm equal to pval.raw, or NaN when no replicate was asked for).
select_pvalues <- function(x, pvalue) {
  switch(pvalue,
         raw = x$pval.raw,
         perm = x$pval.perm,
         auto = {
           permuted <- !is.na(x$pval.perm) & x$sd.pval != 1
           ifelse(permuted, x$pval.perm, x$pval.raw)
         })
}

# A p-value of 0 (no replicate reached the observed one) is drawn at the
# resolution of its test, 1 / replicates, and marked.
floor_zero <- function(p, x) {
  zero <- !is.na(p) & p <= 0
  resolution <- 1 / pmax(x$total_permutation, 1L)
  p[zero] <- resolution[zero]
  list(p = p, zero = zero)
}

chromosome_order <- function(chrom) {
  keys <- unique(chrom)
  num <- suppressWarnings(as.numeric(sub("^chr", "", as.character(keys), ignore.case = TRUE)))
  keys[order(is.na(keys), is.na(num), num, as.character(keys))]
}

# Cumulative x positions: chromosomes in natural order (1, 2, ..., 10, X),
# each spanning its locations, with a small gap between chromosomes.
manhattan_positions <- function(chrom, location) {
  n <- length(chrom)
  if (!n || all(is.na(chrom))) {
    return(list(pos = seq_len(n), group = rep(1L, n), ticks = numeric(), labels = character()))
  }
  chroms <- chromosome_order(chrom)
  group <- match(chrom, chroms)
  local <- numeric(n)
  width <- numeric(length(chroms))
  for (k in seq_along(chroms)) {
    rows <- which(group == k)
    loc <- location[rows]
    local[rows] <- if (anyNA(loc)) seq_along(rows) - 1 else loc - min(loc)
    width[k] <- max(local[rows])
  }
  gap <- max(sum(width) * 0.02, 1)
  start <- cumsum(c(0, width[-length(width)] + gap))
  pos <- start[group] + local
  list(pos = pos, group = group, ticks = start + width / 2,
       labels = ifelse(is.na(chroms), "NA", as.character(chroms)))
}

plot.talvo_result <- function(x, y, pvalue = c("auto", "perm", "raw"),
                              threshold = NULL, bonferroni = NULL,
                              col = c("#1b4f72", "#7fb3d5"), pch = 20,
                              main = "Ordered-subset analysis", ...) {
  pvalue <- match.arg(pvalue)
  params <- attr(x, "parameters")
  if (is.null(threshold)) threshold <- if (is.null(params$threshold)) 0.05 else params$threshold
  if (is.null(bonferroni)) {
    markers <- if (is.null(params$markers)) nrow(x) else params$markers
    bonferroni <- 0.05 / max(markers, 1)
  }
  chrom <- if (is.null(x$chrom)) rep(NA, nrow(x)) else x$chrom
  location <- if (is.null(x$location)) rep(NA_real_, nrow(x)) else x$location
  p <- select_pvalues(x, pvalue)
  keep <- !is.na(p)
  floored <- floor_zero(p[keep], x[keep, , drop = FALSE])
  layout <- manhattan_positions(chrom[keep], location[keep])
  score <- -log10(floored$p)
  ylab <- switch(pvalue, auto = expression(-log[10](italic(p))),
                 perm = expression(-log[10](italic(p)[perm])),
                 raw = expression(-log[10](italic(p)[raw])))
  lines_at <- -log10(c(threshold, bonferroni))
  ylim <- c(0, max(c(score, lines_at, 1), na.rm = TRUE) * 1.08)
  xlim <- if (length(layout$pos)) range(layout$pos) + c(-0.5, 0.5) else c(0, 1)

  plot.new()
  plot.window(xlim = xlim, ylim = ylim)
  points(layout$pos, score, pch = ifelse(floored$zero, 17, pch),
         col = col[(layout$group - 1L) %% length(col) + 1L], ...)
  if (length(layout$ticks)) {
    axis(1, at = layout$ticks, labels = layout$labels, tick = FALSE, las = 2,
         cex.axis = 0.8)
    xlab <- "chromosome"
  } else {
    axis(1)
    xlab <- "marker (map order)"
  }
  axis(2, las = 1)
  box()
  abline(h = lines_at, lty = c(2, 3), col = c("#c0392b", "#7d3c98"))
  title(main = main, xlab = xlab, ylab = ylab)
  legend("topright", bty = "n", cex = 0.8, lty = c(2, 3),
         col = c("#c0392b", "#7d3c98"),
         legend = c(sprintf("threshold %g", threshold),
                    sprintf("Bonferroni %.3g", bonferroni)))
  invisible(data.frame(mark = x$mark[keep], position = layout$pos, score = score,
                       stringsAsFactors = FALSE))
}

qq <- function(x, ...) UseMethod("qq")

qq.default <- function(x, conf = 0.95, col = "#1b4f72", pch = 20,
                       band = "grey85", main = "QQ plot", ...) {
  if (!is.numeric(x)) stop("'x' must be numeric p-values or a TALVO result", call. = FALSE)
  if (!(is.numeric(conf) && length(conf) == 1L && conf > 0 && conf < 1)) {
    stop("'conf' must be a number in (0, 1)", call. = FALSE)
  }
  p <- x[!is.na(x)]
  if (any(p < 0 | p > 1)) stop("p-values must lie in [0, 1]", call. = FALSE)
  p[p == 0] <- min(c(p[p > 0], 1)) / 10
  n <- length(p)
  i <- seq_len(n)
  expected <- -log10(ppoints(n))
  observed <- -log10(sort(p))
  # Pointwise band: the i-th smallest of n uniform p-values is Beta(i, n - i + 1).
  lower <- -log10(qbeta((1 + conf) / 2, i, n - i + 1))
  upper <- -log10(qbeta((1 - conf) / 2, i, n - i + 1))
  lim <- c(0, max(c(expected, observed, upper, 1)) * 1.05)
  plot.new()
  plot.window(xlim = c(0, max(c(expected, 1)) * 1.05), ylim = lim)
  if (n) polygon(c(expected, rev(expected)), c(lower, rev(upper)), col = band, border = NA)
  abline(0, 1, col = "grey40")
  points(expected, observed, col = col, pch = pch, ...)
  axis(1)
  axis(2, las = 1)
  box()
  title(main = main, xlab = expression(expected ~ -log[10](italic(p))),
        ylab = expression(observed ~ -log[10](italic(p))))
  invisible(data.frame(expected = expected, observed = observed, lower = lower,
                       upper = upper))
}

qq.talvo_result <- function(x, pvalue = c("auto", "perm", "raw"), ...) {
  pvalue <- match.arg(pvalue)
  p <- select_pvalues(x, pvalue)
  keep <- !is.na(p)
  qq.default(floor_zero(p[keep], x[keep, , drop = FALSE])$p, ...)
}

# Manhattan and QQ plots of a result, base graphics only. Each plot shows one
# kind of p-value and says which: pval.perm exists only for the markers that
# were permuted (pval.raw below the run's threshold); pval.raw is the smallest
# p-value of the scan over the cuts, not a p-value of its own, so it is not
# uniform under the null and no significance line belongs on it.

# Markers that went through the permutation test: the library reports sd.pval
# 1 for the others, which a permutation standard error never reaches.
permuted_rows <- function(x) !is.na(x$sd.pval) & x$sd.pval != 1

analysed_rows <- function(x) !is.na(x$pval.raw)

# "perm" when every analysed marker was permuted, else "raw"; a kind asked
# for must exist for every marker.
pvalue_kind <- function(x, pvalue) {
  rows <- analysed_rows(x)
  all_permuted <- all(permuted_rows(x)[rows])
  if (pvalue == "auto") return(if (all_permuted) "perm" else "raw")
  if (pvalue == "fwer" && is.null(x$pval.fwer)) {
    stop("pval.fwer exists only for a run with family-wise replicates (family_wise = R)",
         call. = FALSE)
  }
  if (pvalue == "perm" && !all_permuted) {
    stop(sprintf(paste0("pval.perm is a permutation p-value for %d of the %d analysed markers ",
                        "only (those whose pval.raw was below the run's threshold); run with ",
                        "threshold = 1 to permute every marker, or plot pval.raw"),
                 sum(permuted_rows(x) & rows), sum(rows)), call. = FALSE)
  }
  pvalue
}

# A p-value of 0 (no replicate reached the observed one) is drawn at the
# resolution of its test, 1 / replicates, and marked.
floor_zero <- function(p, x) {
  zero <- !is.na(p) & p <= 0
  resolution <- 1 / pmax(x$total_permutation, 1L)
  p[zero] <- resolution[zero]
  list(p = p, zero = zero)
}

# A pval.raw of 0 (the scan's p-values are 32-bit floats, which a strong
# association underflows) is drawn a decade above the smallest other one,
# and marked.
floor_raw <- function(p) {
  zero <- !is.na(p) & p <= 0
  p[zero] <- min(c(p[!zero & !is.na(p)], 1)) / 10
  list(p = p, zero = zero)
}

chromosome_order <- function(chrom) {
  keys <- unique(chrom)
  num <- suppressWarnings(as.numeric(sub("^chr", "", as.character(keys), ignore.case = TRUE)))
  keys[order(is.na(keys), is.na(num), num, as.character(keys))]
}

# x positions. One chromosome with known locations: its positions in Mb.
# Several: chromosomes in natural order (1, 2, ..., 10, X), each spanning its
# locations, with a small gap between them. Without chromosomes: map order.
manhattan_positions <- function(chrom, location) {
  n <- length(chrom)
  if (!n || all(is.na(chrom))) {
    return(list(pos = seq_len(n), group = rep(1L, n), ticks = numeric(), labels = character(),
                xlab = "marker (map order)"))
  }
  chroms <- chromosome_order(chrom)
  group <- match(chrom, chroms)
  if (length(chroms) == 1L && !anyNA(location)) {
    return(list(pos = location / 1e6, group = group, ticks = NULL, labels = NULL,
                xlab = sprintf("position on chromosome %s (Mb)", chroms)))
  }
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
       labels = ifelse(is.na(chroms), "NA", as.character(chroms)), xlab = "chromosome")
}

# The pval.raw that keeps family-wise error at 5%: the 5% quantile of the
# replicates' smallest p-values (the attribute "minp"), or NULL without them.
family_wise_line <- function(x) {
  minp <- attr(x, "minp")
  if (!length(minp)) return(NULL)
  sort(minp)[ceiling(length(minp) / 20)]
}

pvalue_label <- function(kind) {
  if (kind == "fwer") return("-log10 pval.fwer (family-wise permutation p-value)")
  if (kind == "perm") "-log10 pval.perm (permutation p-value)"
  else "-log10 pval.raw (best cut, not corrected for the scan)"
}

plot.talvo_result <- function(x, y, pvalue = c("auto", "perm", "raw", "fwer"), bonferroni = NULL,
                              labels = 5, col = c("#1b4f72", "#7fb3d5"), highlight = "#c0392b",
                              pch = 20, main = "Ordered-subset analysis", ...) {
  kind <- pvalue_kind(x, match.arg(pvalue))
  if (!(is.numeric(labels) && length(labels) == 1L && !is.na(labels) && labels >= 0)) {
    stop("'labels' must be the number of best markers to label (0 for none)", call. = FALSE)
  }
  params <- attr(x, "parameters")
  markers <- if (is.null(params$markers)) nrow(x) else params$markers
  if (is.null(bonferroni)) bonferroni <- 0.05 / max(markers, 1)
  keep <- analysed_rows(x)
  shown <- x[keep, , drop = FALSE]
  chrom <- if (is.null(shown$chrom)) rep(NA, nrow(shown)) else shown$chrom
  location <- if (is.null(shown$location)) rep(NA_real_, nrow(shown)) else shown$location
  permuted <- permuted_rows(shown)
  floored <- switch(kind, perm = floor_zero(shown$pval.perm, shown),
                    fwer = list(p = shown$pval.fwer, zero = rep(FALSE, nrow(shown))),
                    floor_raw(shown$pval.raw))
  layout <- manhattan_positions(chrom, location)
  score <- -log10(floored$p)
  # A significance line only on permutation p-values, and only where a
  # p-value can reach it with the replicates run.
  resolution <- 1 / max(c(shown$total_permutation, 1L))
  line_at <- if (kind == "perm" && bonferroni >= resolution) -log10(bonferroni) else NULL
  # The family-wise lines: pval.fwer against 0.05; pval.raw against the
  # family-wise 5% threshold from the replicates' minima.
  family_at <- if (kind == "fwer") 0.05 else if (kind == "raw") family_wise_line(x)
  family_text <- if (kind == "fwer") "family-wise 5%" else
    if (!is.null(family_at)) sprintf("family-wise 5%% threshold %.3g", family_at)
  if (!is.null(family_at)) family_at <- -log10(family_at)
  # Headroom for the labels and the legend above the highest point.
  ylim <- c(0, max(c(score, line_at, family_at, 1), na.rm = TRUE) * 1.3)
  xlim <- if (length(layout$pos)) range(layout$pos) else c(0, 1)
  xlim <- xlim + c(-1, 1) * max(diff(xlim) * 0.02, 0.5)

  plot.new()
  plot.window(xlim = xlim, ylim = ylim)
  colours <- col[(layout$group - 1L) %% length(col) + 1L]
  if (kind == "raw") colours[permuted] <- highlight
  points(layout$pos, score, pch = ifelse(floored$zero, 17, pch), col = colours, ...)
  if (is.null(layout$ticks)) {
    axis(1)
  } else if (length(layout$ticks)) {
    axis(1, at = layout$ticks, labels = layout$labels, tick = FALSE, las = 2, cex.axis = 0.8)
  } else {
    axis(1)
  }
  axis(2, las = 1)
  box()
  title(main = main, xlab = layout$xlab, ylab = pvalue_label(kind))
  legend_text <- character()
  legend_col <- character()
  legend_lty <- integer()
  legend_pch <- integer()
  if (!is.null(line_at)) {
    abline(h = line_at, lty = 2, col = "#7d3c98")
    legend_text <- c(legend_text, sprintf("Bonferroni %.3g", bonferroni))
    legend_col <- c(legend_col, "#7d3c98")
    legend_lty <- c(legend_lty, 2L)
    legend_pch <- c(legend_pch, NA)
  }
  if (!is.null(family_at)) {
    abline(h = family_at, lty = 3, col = "#b9770e")
    legend_text <- c(legend_text, family_text)
    legend_col <- c(legend_col, "#b9770e")
    legend_lty <- c(legend_lty, 3L)
    legend_pch <- c(legend_pch, NA)
  }
  if (kind == "perm" && is.null(line_at)) {
    legend_text <- c(legend_text, sprintf("no Bonferroni line: %.3g needs more than %d replicates",
                                          bonferroni, as.integer(round(1 / resolution))))
    legend_col <- c(legend_col, NA)
    legend_lty <- c(legend_lty, 0L)
    legend_pch <- c(legend_pch, NA)
  }
  if (kind == "raw" && any(permuted)) {
    legend_text <- c(legend_text, "permuted (pval.raw below the threshold)")
    legend_col <- c(legend_col, highlight)
    legend_lty <- c(legend_lty, 0L)
    legend_pch <- c(legend_pch, pch)
  }
  if (any(floored$zero)) {
    legend_text <- c(legend_text,
                     if (kind == "perm") "no replicate reached it: drawn at 1 / replicates"
                     else "pval.raw 0 (below float precision): drawn a decade above the rest")
    legend_col <- c(legend_col, col[1])
    legend_lty <- c(legend_lty, 0L)
    legend_pch <- c(legend_pch, 17L)
  }
  if (length(legend_text)) {
    legend("topright", bty = "n", cex = 0.8, legend = legend_text, col = legend_col,
           lty = legend_lty, pch = legend_pch)
  }
  best <- utils::head(order(-score, shown$pval.raw), labels)
  if (length(best)) {
    graphics::text(layout$pos[best], score[best], shown$mark[best], pos = 3, cex = 0.7,
                   offset = 0.4, xpd = TRUE)
  }
  invisible(data.frame(mark = shown$mark, position = layout$pos, score = score,
                       permuted = permuted, stringsAsFactors = FALSE))
}

qq <- function(x, ...) UseMethod("qq")

# Genomic control: the median chi-square (1 df) of the p-values over its
# expectation under the null.
gc_lambda <- function(p) {
  stats::median(stats::qchisq(p, 1, lower.tail = FALSE)) / stats::qchisq(0.5, 1)
}

qq.default <- function(x, conf = 0.95, col = "#1b4f72", pch = 20,
                       band = "grey85", main = "QQ plot", ...) {
  if (!is.numeric(x)) stop("'x' must be numeric p-values or a TALVO result", call. = FALSE)
  if (!(is.numeric(conf) && length(conf) == 1L && !is.na(conf) && conf > 0 && conf < 1)) {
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
  lambda <- if (n) gc_lambda(p) else NA_real_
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
  legend("topleft", bty = "n", legend = sprintf("lambda = %.3f", lambda))
  message(sprintf("genomic-control lambda: %.3f (%d p-values)", lambda, n))
  out <- data.frame(expected = expected, observed = observed, lower = lower, upper = upper)
  attr(out, "lambda") <- lambda
  invisible(out)
}

qq.talvo_result <- function(x, pvalue = c("auto", "perm", "raw"), main = NULL, ...) {
  pvalue <- match.arg(pvalue)
  rows <- analysed_rows(x)
  permuted <- permuted_rows(x) & rows
  if (pvalue != "raw" && !all(permuted[rows])) {
    stop(sprintf(paste0("a QQ plot needs one kind of p-value for every marker, but pval.perm is ",
                        "a permutation p-value for %d of the %d analysed markers only (the ",
                        "others report pval.raw, the best cut's uncorrected p-value, which is ",
                        "not uniform under the null); run with threshold = 1 to permute every ",
                        "marker"), sum(permuted), sum(rows)), call. = FALSE)
  }
  shown <- x[rows, , drop = FALSE]
  if (pvalue == "raw") {
    p <- shown$pval.raw
    if (is.null(main)) main <- "QQ plot of pval.raw (best cut, not corrected)"
  } else {
    p <- floor_zero(shown$pval.perm, shown)$p
    if (is.null(main)) main <- "QQ plot of pval.perm"
  }
  qq.default(p, main = main, ...)
}

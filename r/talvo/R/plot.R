# Manhattan and QQ plots of a result, base graphics only. Each plot shows one
# kind of p-value and says which: pval.perm exists only for the markers that
# were permuted (pval.raw below the run's threshold); pval.raw is the smallest
# p-value of the scan over the cuts, not a p-value of its own, so it is not
# uniform under the null and no significance line belongs on it.

# Markers that went through the permutation test: the library reports sd.pval
# 1 for the others, which a permutation standard error never reaches (at
# most 0.5, for a single replicate).
permuted_rows <- function(x) {
  if (is.logical(x$permuted)) return(x$permuted %in% TRUE)
  !is.na(x$sd.pval) & x$sd.pval != 1
}

analysed_rows <- function(x) !is.na(x$pval.raw)

# "perm" when every analysed marker was permuted, else "raw"; a kind asked
# for must exist for every marker.
pvalue_kind <- function(x, pvalue) {
  rows <- analysed_rows(x)
  all_permuted <- all(permuted_rows(x)[rows])
  if (pvalue == "fwer" && is.null(x$pval.fwer)) {
    stop("the result has no pval.fwer: run with family_wise = R for family-wise p-values",
         call. = FALSE)
  }
  if (pvalue == "auto") return(if (all_permuted) "perm" else "raw")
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

pvalue_label <- function(kind) {
  switch(kind,
         perm = "-log10 pval.perm (permutation p-value)",
         fwer = "-log10 pval.fwer (family-wise p-value)",
         raw = "-log10 pval.raw (best cut, uncorrected)")
}

# The family-wise level on the pval.raw scale when the run carries the null
# distribution of its smallest p-value over markers and cuts (one minimum
# per replicate, attribute "minp"): its alpha quantile. NULL without one.
fwer_level <- function(x, alpha) {
  minp <- attr(x, "minp")
  if (is.null(minp) || !length(minp)) return(NULL)
  unname(stats::quantile(minp, alpha, type = 1, na.rm = TRUE))
}

# Markers significant after permutation at family-wise level alpha: by
# pval.fwer when the result has it, else by the run's family-wise level on
# pval.raw, else by Bonferroni on pval.perm. A pval.perm of 0 only says
# p < 1 / replicates, so it counts only where that bound is below the level.
significant_rows <- function(x, alpha, bonferroni) {
  permuted <- permuted_rows(x) & analysed_rows(x)
  if (!is.null(x$pval.fwer)) return(permuted & !is.na(x$pval.fwer) & x$pval.fwer < alpha)
  level <- fwer_level(x, alpha)
  if (!is.null(level)) return(analysed_rows(x) & x$pval.raw < level)
  bound <- pmax(x$pval.perm, 1 / pmax(x$total_permutation, 1L))
  permuted & !is.na(bound) & bound <= bonferroni
}

# Label places that overlap neither each other nor the plot's edges, most
# important first (rows in order): above the point, else right, left or
# below, four places that do not overlap one another; a label that fits
# nowhere is left out. Returns the centres (x, y) of the labels, NA for
# those left out.
place_labels <- function(px, py, text, cex) {
  w <- graphics::strwidth(text, cex = cex)
  h <- graphics::strheight("M", cex = cex) * 1.3
  gap_x <- graphics::strwidth("m", cex = cex) * 0.6
  usr <- graphics::par("usr")
  boxes <- matrix(numeric(), 0, 4)
  centre <- matrix(NA_real_, length(text), 2)
  for (i in seq_along(text)) {
    # Centres above, right, left and below; the box is w[i] x h around each.
    tries <- rbind(c(px[i], py[i] + 1.1 * h), c(px[i] + gap_x + w[i] / 2, py[i]),
                   c(px[i] - gap_x - w[i] / 2, py[i]), c(px[i], py[i] - 1.1 * h))
    for (k in seq_len(nrow(tries))) {
      b <- c(tries[k, 1] - w[i] / 2, tries[k, 1] + w[i] / 2, tries[k, 2] - h / 2,
             tries[k, 2] + h / 2)
      inside <- b[1] >= usr[1] && b[2] <= usr[2] && b[3] >= usr[3] && b[4] <= usr[4]
      clear <- !nrow(boxes) || !any(b[1] < boxes[, 2] & b[2] > boxes[, 1] &
                                      b[3] < boxes[, 4] & b[4] > boxes[, 3])
      if (inside && clear) {
        centre[i, ] <- tries[k, ]
        boxes <- rbind(boxes, b)
        break
      }
    }
  }
  centre
}

# Chromosome names under their spans: horizontal when each fits its span.
chromosome_axis <- function(ticks, labels, cex) {
  spacing <- if (length(ticks) > 1L) min(diff(ticks)) else Inf
  fits <- max(graphics::strwidth(labels, cex = cex)) * 1.2 < spacing
  graphics::axis(1, at = ticks, labels = labels, tick = FALSE, las = if (fits) 1 else 2,
                 cex.axis = cex)
}

# What a plot's marks mean, one line in the bottom margin below the axis
# title, where it hides neither a point nor the title.
margin_notes <- function(notes) {
  if (!length(notes)) return(invisible())
  cex <- 0.7
  text <- paste(notes, collapse = "; ")
  # Wrapped to the plot's width and its right margin, two lines at most,
  # from the plot's left edge.
  per_char <- graphics::strwidth("n", units = "inches", cex = cex)
  room <- graphics::par("pin")[1] + graphics::par("mai")[4]
  lines <- utils::head(strwrap(text, width = max(20L, as.integer(room / per_char * 0.9))), 2L)
  graphics::mtext(lines, side = 1, line = 3.3 + 0.8 * (seq_along(lines) - 1), adj = 0,
                  at = graphics::par("usr")[1], cex = cex)
}

plot.talvo_result <- function(x, y, pvalue = c("auto", "perm", "raw", "fwer"), alpha = 0.05,
                              bonferroni = NULL, labels = 5, col = c("#1b4f72", "#7fb3d5"),
                              pch = 20, main = "Ordered-subset analysis", ...) {
  kind <- pvalue_kind(x, match.arg(pvalue))
  if (!(is.numeric(labels) && length(labels) == 1L && !is.na(labels) && labels >= 0)) {
    stop("'labels' must be the most markers to label (0 for none)", call. = FALSE)
  }
  if (!(is.numeric(alpha) && length(alpha) == 1L && !is.na(alpha) && alpha > 0 && alpha < 1)) {
    stop("'alpha' must be one family-wise level in (0, 1)", call. = FALSE)
  }
  params <- attr(x, "parameters")
  markers <- if (is.null(params$markers)) nrow(x) else params$markers
  if (is.null(bonferroni)) bonferroni <- alpha / max(markers, 1)
  keep <- analysed_rows(x)
  shown <- x[keep, , drop = FALSE]
  chrom <- if (is.null(shown$chrom)) rep(NA, nrow(shown)) else shown$chrom
  location <- if (is.null(shown$location)) rep(NA_real_, nrow(shown)) else shown$location
  permuted <- permuted_rows(shown)
  significant <- significant_rows(shown, alpha, bonferroni)
  floored <- switch(kind, perm = floor_zero(shown$pval.perm, shown),
                    fwer = floor_zero(shown$pval.fwer, shown), raw = floor_raw(shown$pval.raw))
  layout <- manhattan_positions(chrom, location)
  score <- -log10(floored$p)
  # The significance line of the kind shown: Bonferroni on pval.perm where
  # the replicates can reach it, alpha on pval.fwer, the run's family-wise
  # level on pval.raw when it has one; none otherwise, since pval.raw is
  # not corrected for the scan over the cuts.
  resolution <- 1 / max(c(shown$total_permutation, 1L))
  line <- switch(kind,
                 perm = if (bonferroni >= resolution) {
                   list(at = bonferroni, text = sprintf("Bonferroni %.3g", bonferroni))
                 },
                 fwer = list(at = alpha, text = sprintf("family-wise %g", alpha)),
                 raw = if (!is.null(level <- fwer_level(x, alpha))) {
                   list(at = level, text = sprintf("family-wise %g (pval.raw %.3g)", alpha, level))
                 })
  line_at <- if (!is.null(line)) -log10(line$at) else NULL
  # At most a tenth of the height above the highest point or line is empty.
  top <- max(c(score, line_at, 1), na.rm = TRUE)
  ylim <- c(0, top / 0.92)
  xlim <- if (length(layout$pos)) range(layout$pos) else c(0, 1)
  xlim <- xlim + c(-1, 1) * max(diff(xlim) * 0.02, 0.5)

  plot.new()
  plot.window(xlim = xlim, ylim = ylim, yaxs = "i")
  colours <- col[(layout$group - 1L) %% length(col) + 1L]
  at_floor <- floored$zero & kind != "raw"
  notes <- character()
  if (any(at_floor)) {
    # Markers that no replicate reached: a band at 1 / replicates, not a
    # pile of points and labels; it says how many lie there and what they mean.
    band_y <- score[at_floor][1]
    half <- diff(ylim) * 0.025
    graphics::rect(xlim[1], band_y - half, xlim[2], band_y + half, border = NA,
                   col = grDevices::adjustcolor("#d5a021", 0.25))
    graphics::points(layout$pos[at_floor], score[at_floor], pch = "|", col = colours[at_floor],
                     cex = 1.3)
    k <- sum(at_floor)
    names <- shown$mark[at_floor]
    notes <- c(notes, sprintf("band: %d marker%s that no replicate reached, p < 1/%d%s", k,
                              if (k == 1L) "" else "s", as.integer(round(1 / resolution)),
                              if (k <= 3L) paste0(" (", paste(names, collapse = ", "), ")") else ""))
  }
  points(layout$pos[!at_floor], score[!at_floor],
         pch = ifelse(floored$zero[!at_floor], 17, pch), col = colours[!at_floor], ...)
  if (is.null(layout$ticks) || !length(layout$ticks)) {
    axis(1)
  } else {
    chromosome_axis(layout$ticks, layout$labels, cex = 0.8)
  }
  axis(2, las = 1)
  box()
  # The axis title a line higher than usual leaves two lines for the notes.
  title(main = main, ylab = pvalue_label(kind))
  title(xlab = layout$xlab, line = 2.2)
  if (!is.null(line)) {
    abline(h = line_at, lty = 2, col = "#7d3c98")
    notes <- c(notes, paste("dashed:", line$text))
  } else if (kind == "perm") {
    notes <- c(notes, sprintf("no Bonferroni line: %.3g needs more than %d replicates",
                              bonferroni, as.integer(round(1 / resolution))))
  }
  if (kind == "raw" && any(floored$zero)) {
    notes <- c(notes, "triangles: pval.raw 0 (below float precision), drawn a decade above the rest")
  }
  # Only markers that are significant after permutation carry their names.
  candidates <- which(significant & !at_floor)
  candidates <- utils::head(candidates[order(-score[candidates], shown$pval.raw[candidates])],
                            labels)
  placed <- rep(NA_real_, length(candidates))
  if (length(candidates)) {
    centre <- place_labels(layout$pos[candidates], score[candidates], shown$mark[candidates],
                           cex = 0.75)
    placed <- centre[, 1]
    ok <- !is.na(placed)
    graphics::text(centre[ok, 1], centre[ok, 2], shown$mark[candidates][ok], cex = 0.75)
  }
  notes <- c(notes, if (kind == "raw") {
    sprintf("labelled: significant after permutation (%s)",
            if (!is.null(x$pval.fwer)) sprintf("pval.fwer < %g", alpha)
            else if (!is.null(fwer_level(x, alpha))) "the family-wise line"
            else sprintf("pval.perm <= Bonferroni %.3g", bonferroni))
  })
  margin_notes(notes)
  invisible(data.frame(mark = shown$mark, position = layout$pos, score = score,
                       permuted = permuted, significant = significant,
                       floor = at_floor,
                       label = shown$mark %in% shown$mark[candidates[!is.na(placed)]],
                       stringsAsFactors = FALSE))
}

qq <- function(x, ...) UseMethod("qq")

# Genomic control: the median chi-square (1 df) of the p-values over its
# expectation under the null.
gc_lambda <- function(p) {
  stats::median(stats::qchisq(p, 1, lower.tail = FALSE)) / stats::qchisq(0.5, 1)
}

qq.default <- function(x, conf = 0.95, col = "#1b4f72", pch = 20,
                       band = "grey85", main = "QQ plot", floor = NULL, note = NULL, ...) {
  if (!is.numeric(x)) stop("'x' must be numeric p-values or a TALVO result", call. = FALSE)
  if (!(is.numeric(conf) && length(conf) == 1L && !is.na(conf) && conf > 0 && conf < 1)) {
    stop("'conf' must be a number in (0, 1)", call. = FALSE)
  }
  if (!is.null(floor) && !(is.numeric(floor) && length(floor) == 1L && !is.na(floor) &&
                           floor > 0 && floor < 1)) {
    stop("'floor' must be NULL or the smallest p-value the test can give, in (0, 1)",
         call. = FALSE)
  }
  p <- x[!is.na(x)]
  if (any(p < 0 | p > 1)) stop("p-values must lie in [0, 1]", call. = FALSE)
  # A 0 (no replicate reached it) is drawn at the floor, or for plain
  # p-values a decade below the smallest other one, and marked.
  at_floor <- p == 0
  p[at_floor] <- if (is.null(floor)) min(c(p[p > 0], 1)) / 10 else floor
  n <- length(p)
  i <- seq_len(n)
  ord <- order(p)
  expected <- -log10(ppoints(n))
  observed <- -log10(p[ord])
  at_floor <- at_floor[ord]
  # Pointwise band: the i-th smallest of n uniform p-values is Beta(i, n - i + 1).
  lower <- -log10(qbeta((1 + conf) / 2, i, n - i + 1))
  upper <- -log10(qbeta((1 - conf) / 2, i, n - i + 1))
  lambda <- if (n) gc_lambda(p) else NA_real_
  top <- max(c(expected, observed, 1))
  plot.new()
  plot.window(xlim = c(0, max(c(expected, 1)) * 1.04), ylim = c(0, top / 0.92), yaxs = "i")
  if (n) polygon(c(expected, rev(expected)), c(lower, rev(upper)), col = band, border = NA)
  abline(0, 1, col = "grey40")
  key <- sprintf("lambda = %.3f", lambda)
  key_pch <- NA
  key_lty <- 0
  key_col <- NA
  if (!is.null(floor)) {
    # The test's floor: a p-value of 0 there says p < floor, not p = floor.
    abline(h = -log10(floor), lty = 3, col = "#b9770e")
    key <- c(key, sprintf("floor 1/%d", as.integer(round(1 / floor))))
    key_pch <- c(key_pch, NA)
    key_lty <- c(key_lty, 3)
    key_col <- c(key_col, "#b9770e")
  }
  if (any(at_floor)) {
    key <- c(key, sprintf("%d with no replicate: p < %.3g", sum(at_floor),
                          if (is.null(floor)) min(p[!at_floor], 1) else floor))
    key_pch <- c(key_pch, 6)
    key_lty <- c(key_lty, 0)
    key_col <- c(key_col, "#b9770e")
  }
  if (!is.null(note)) {
    key <- c(key, note)
    key_pch <- c(key_pch, NA)
    key_lty <- c(key_lty, 0)
    key_col <- c(key_col, NA)
  }
  points(expected[!at_floor], observed[!at_floor], col = col, pch = pch, ...)
  if (any(at_floor)) points(expected[at_floor], observed[at_floor], col = "#b9770e", pch = 6)
  axis(1)
  axis(2, las = 1)
  box()
  title(main = main, xlab = expression(expected ~ -log[10](italic(p))),
        ylab = expression(observed ~ -log[10](italic(p))))
  legend("topleft", bty = "n", cex = 0.7, legend = key, pch = key_pch, lty = key_lty,
         col = key_col)
  message(sprintf("genomic-control lambda: %.3f (%d p-values)", lambda, n))
  out <- data.frame(expected = expected, observed = observed, lower = lower, upper = upper)
  attr(out, "lambda") <- lambda
  invisible(out)
}

# pval.raw has no QQ plot: it is the smallest p-value over many cuts, so it
# lies above the uniform's diagonal for null markers too, and neither a
# uniform band nor lambda means anything for it.
qq.talvo_result <- function(x, pvalue = c("auto", "perm", "fwer", "raw"), main = NULL, ...) {
  pvalue <- match.arg(pvalue)
  if (pvalue == "raw") {
    stop(paste0("no QQ plot of pval.raw: it is the smallest p-value of the scan over the ",
                "cuts, not uniform under the null, so it departs from the diagonal for null ",
                "markers too; plot pval.perm (threshold = 1 permutes every marker)"),
         call. = FALSE)
  }
  if (pvalue == "fwer" && is.null(x$pval.fwer)) {
    stop("the result has no pval.fwer: run with family_wise = R for family-wise p-values", call. = FALSE)
  }
  rows <- analysed_rows(x)
  permuted <- permuted_rows(x) & rows
  if (!all(permuted[rows])) {
    stop(sprintf(paste0("a QQ plot needs one kind of p-value for every marker, but pval.perm is ",
                        "a permutation p-value for %d of the %d analysed markers only (the ",
                        "others report pval.raw, the best cut's uncorrected p-value, which is ",
                        "not uniform under the null); run with threshold = 1 to permute every ",
                        "marker"), sum(permuted), sum(rows)), call. = FALSE)
  }
  shown <- x[rows, , drop = FALSE]
  column <- if (pvalue == "fwer") "pval.fwer" else "pval.perm"
  if (is.null(main)) main <- paste("QQ plot of", column)
  replicates <- max(c(shown$total_permutation, 1L))
  params <- attr(x, "parameters")
  note <- if (isTRUE(params$adaptive)) {
    sprintf("adaptive: estimates, +-%.0f%%", 100 / sqrt(params$adaptive_hits))
  }
  qq.default(shown[[column]], main = main, floor = 1 / replicates, note = note, ...)
}

# The scan profile of one marker: every cut of its observed scan as the
# library's talvo_profile writes it, and the figure of -log10 p against the cut.

scan_profile <- function(map = NULL, ped = NULL, marker, variant = 1, order = "ascending",
                         verbose = FALSE, bfile = NULL, covariate = NULL, covariate_name = NULL,
                         genotypes = NULL, affected = NULL, markers = NULL, vcf = NULL,
                         pheno = NULL, pheno_name = NULL, region = NULL, vcf_filter = FALSE,
                         id_delim = NULL) {
  order <- match.arg(order, c("ascending", "descending"))
  if (missing(marker) || !(is.character(marker) && length(marker) == 1L && !is.na(marker) &&
                           nzchar(marker))) {
    stop("'marker' must be one marker name of the map", call. = FALSE)
  }
  if (!(is.numeric(variant) && length(variant) == 1L && !is.na(variant) &&
        variant %in% c(1, 2))) {
    stop("'variant' must be 1 (order and subset the affected individuals) ",
         "or 2 (order and subset everybody)", call. = FALSE)
  }
  if (!(is.logical(verbose) && length(verbose) == 1L && !is.na(verbose))) {
    stop("'verbose' must be TRUE or FALSE", call. = FALSE)
  }
  form <- input_form(map, ped, bfile, vcf, genotypes, pheno)
  if (!is.null(covariate_name) && length(covariate_name) != 1L) {
    stop("'covariate_name' must name one covariate: a scan profile orders by one",
         call. = FALSE)
  }
  inputs <- new.env()
  on.exit(unlink(unlist(as.list(inputs))), add = TRUE)
  request <- switch(form,
                    pedigree = pedigree_request(profile_input(map, "map"),
                                                profile_input(ped, "ped"), inputs),
                    bfile = bfile_request(bfile, covariate, covariate_name, inputs),
                    vcf = vcf_request(vcf, covariate, covariate_name, region, vcf_filter,
                                      id_delim, inputs),
                    data = data_request(genotypes, affected, covariate, covariate_name, markers))
  request <- pheno_request(request, pheno, pheno_name, inputs)
  if (length(request$names) > 1L) {
    stop("the covariate holds several columns (", paste(request$names, collapse = ", "),
         "): name the one to order by with 'covariate_name'", call. = FALSE)
  }

  # The library writes its log and extract in the working folder.
  workdir <- tempfile("talvo-profile-")
  dir.create(workdir)
  on.exit(unlink(workdir, recursive = TRUE), add = TRUE)
  workdir <- normalizePath(workdir)
  # Only the variant and the order matter; the rest are any valid values.
  params <- .Call(talvo_params_c, as.integer(variant), "hom", order, 0.05, 1, "none")
  old <- setwd(workdir)
  on.exit(setwd(old), add = TRUE, after = FALSE)
  # The extract file a profile leaves is that of the first marker read. For
  # the inputs R does not read itself (a VCF, a phenotype file), the marker
  # alone is read, so that the extract holds its individuals as the library
  # joined them.
  from_extract <- form == "vcf" || !is.null(request$pheno_path)
  if (from_extract) {
    inputs$extract <- tempfile("talvo-extract-", fileext = ".txt")
    writeLines(marker, inputs$extract, useBytes = TRUE)
  }
  outcome <- .Call(talvo_profile_c, request$input, request_paths(request, ""),
                   as.double(params), request$data, marker, file.path(workdir, "profile"),
                   !verbose, null_to_empty(inputs$extract))
  setwd(old)
  if (from_extract && outcome$status != 0L &&
      any(grepl(inputs$extract, outcome$errors, fixed = TRUE))) {
    stop(sprintf("the %s has no marker %s", if (form == "vcf") "VCF file" else "fileset",
                 marker), call. = FALSE)
  }
  if (outcome$status != 0L) {
    msg <- paste(library_messages(outcome$errors, request$copies), collapse = "\n")
    if (!nzchar(msg)) msg <- "the scan profile stopped without a message"
    stop(msg, call. = FALSE)
  }
  if (outcome$written == 0L) {
    stop("marker ", marker, " is not analysed (fewer than 20 affected or unaffected ",
         "individuals with its genotype and a covariate)", call. = FALSE)
  }
  table_path <- file.path(workdir, paste0("profile.", gsub("[/\\\\]", "_", marker), ".tsv"))
  profile <- utils::read.delim(table_path, colClasses = c(
    "numeric", rep("integer", 6), "character", "numeric", "integer"))
  profile$chosen <- profile$chosen == 1L
  attr(profile, "marker") <- marker
  attr(profile, "variant") <- as.integer(variant)
  attr(profile, "order") <- order
  attr(profile, "covariate") <- if (form == "pedigree") "covariate" else request$names
  attr(profile, "covariates") <- if (from_extract) {
    extract_covariates(file.path(workdir, "temp_ped_file.ped"))
  } else {
    switch(form,
           pedigree = marker_covariates(request$map_path, request$ped_path, marker),
           bfile = fileset_covariates(request, marker),
           data = data_covariates(request, marker))
  }
  class(profile) <- c("talvo_profile", "data.frame")
  profile
}

profile_input <- function(path, what) {
  if (is.data.frame(path) || is.matrix(path)) return(path)
  if (!(is.character(path) && length(path) == 1L && !is.na(path) && nzchar(path))) {
    stop("'", what, "' must be one file path or a data frame", call. = FALSE)
  }
  if (!file.exists(path)) stop("'", what, "': no file ", path, call. = FALSE)
  normalizePath(path)
}

# The covariates of the individuals with the marker's genotype and a
# covariate, by affection: what the figure shows along its axis.
marker_covariates <- function(map_path, ped_path, marker) {
  names <- read_map(map_path)$mark
  k <- match(marker, names)
  columns <- utils::count.fields(ped_path, sep = "\t", quote = "", comment.char = "")[1]
  keep <- rep("NULL", columns)
  keep[c(6, 7, 6 + 2 * k, 7 + 2 * k)] <- "numeric"
  ped <- utils::read.delim(ped_path, header = FALSE, colClasses = keep, quote = "",
                           comment.char = "")
  names(ped) <- c("affection", "covariate", "allele1", "allele2")
  typed <- ped$allele1 != 0 & ped$allele2 != 0 & ped$covariate != -9999
  split_by_affection(ped$affection, ped$covariate, typed)
}

# The extract file of a profile of the marker alone (the detail files'
# columns, every individual a line, allele 0 and covariate -9999 missing).
extract_covariates <- function(path) {
  extract <- read_detail(path)
  covariate <- extract$covariate
  covariate[covariate == -9999] <- NA
  split_by_affection(extract$affection, covariate,
                     extract$allele1 != 0L & extract$allele2 != 0L)
}

split_by_affection <- function(affection, covariate, typed) {
  typed <- typed & !is.na(covariate) & !is.na(affection)
  list(cases = covariate[typed & affection == 2],
       controls = covariate[typed & affection == 1])
}

data_covariates <- function(request, marker) {
  d <- request$data
  k <- match(marker, d[[2]])
  g <- d[[1]][, k]
  typed <- if (is.raw(g)) g != as.raw(0) else !is.na(g)
  split_by_affection(d[[4]], d[[5]][, 1], typed)
}

# A fileset's marker from its .bed (SNP-major, four individuals a byte, 01
# missing), its affection from the .fam, the covariate joined by FID and IID.
fileset_covariates <- function(request, marker) {
  prefix <- request$prefix
  fam <- utils::read.table(paste0(prefix, ".fam"), colClasses = "character",
                           comment.char = "", quote = "")
  n <- nrow(fam)
  k <- match(marker, request$map$mark)
  bytes <- (n + 3L) %/% 4L
  con <- file(paste0(prefix, ".bed"), "rb")
  on.exit(close(con))
  seek(con, 3 + (k - 1) * bytes)
  bits <- as.integer(rawToBits(readBin(con, "raw", bytes)))
  low <- bits[seq(1L, 8L * bytes, 2L)][seq_len(n)]
  high <- bits[seq(2L, 8L * bytes, 2L)][seq_len(n)]
  typed <- !(low == 1L & high == 0L)
  covar <- utils::read.table(request$covar_path, header = TRUE, comment.char = "",
                             quote = "", colClasses = "character", check.names = FALSE)
  single <- names(covar)[1] == "#IID"
  fid <- covar[[1]]
  iid <- if (single) covar[[1]] else covar[[2]]
  values <- suppressWarnings(as.numeric(covar[[request$names]]))
  values[values %in% -9] <- NA
  at <- match(paste(fam[[1]], fam[[2]], sep = "\r"), paste(fid, iid, sep = "\r"))
  split_by_affection(suppressWarnings(as.numeric(fam[[6]])), values[at], typed)
}

plot.talvo_profile <- function(x, main = NULL, ...) {
  logp <- -log10(x$pvalue)
  chosen <- which(x$chosen)[1]
  cov <- attr(x, "covariates")
  xlim <- range(c(x$cut, cov$cases, cov$controls), finite = TRUE)
  top <- max(logp[is.finite(logp)], 1)
  # Two strips below zero carry the covariates of cases and controls.
  strip <- top * 0.07
  ylim <- c(-2.6 * strip, top * 1.12)
  if (is.null(main)) main <- paste0("Scan profile of ", attr(x, "marker"))
  graphics::plot.new()
  graphics::plot.window(xlim = xlim, ylim = ylim)
  ticks <- pretty(c(0, top))
  graphics::axis(1)
  graphics::axis(2, at = ticks[ticks >= 0], las = 1)
  graphics::box()
  who <- if (identical(attr(x, "variant"), 1L)) "the affected" else "everybody"
  side <- if (identical(attr(x, "order"), "descending")) "from the cut up" else "up to the cut"
  covariate <- attr(x, "covariate")
  if (is.null(covariate)) covariate <- "covariate"
  graphics::title(main = main, xlab = sprintf("%s cut (subset: %s %s)", covariate, who, side),
                  ylab = expression(-log[10] ~ "uncorrected p at the cut"))
  graphics::abline(h = 0, col = "grey70")
  exact <- x$test == "exact"
  graphics::lines(x$cut, logp, type = "s", col = "grey40")
  graphics::points(x$cut, logp, pch = ifelse(exact, 2, 19), cex = 0.8,
                   col = ifelse(exact, "darkorange3", "grey20"))
  # The chosen cut and its subset.
  graphics::abline(v = x$cut[chosen], lty = 2, col = "firebrick")
  graphics::points(x$cut[chosen], logp[chosen], pch = 21, cex = 1.8, lwd = 2,
                   col = "firebrick")
  label <- sprintf("cut %s: %d affected, %d unaffected\nuncorrected p = %s", format(x$cut[chosen]),
                   x$numaff.subset[chosen], x$numunaff.subset[chosen],
                   format(x$pvalue[chosen], digits = 3))
  right <- x$cut[chosen] > mean(xlim)
  graphics::text(x$cut[chosen], logp[chosen], label, pos = if (right) 2 else 4,
                 offset = 1.2, cex = 0.8, col = "firebrick")
  strip_ticks <- function(values, level, col) {
    graphics::segments(values, level - 0.4 * strip, values, level + 0.4 * strip, col = col)
  }
  strip_ticks(cov$cases, -strip, grDevices::adjustcolor("firebrick", 0.5))
  strip_ticks(cov$controls, -2 * strip, grDevices::adjustcolor("steelblue", 0.5))
  graphics::mtext(c("cases", "controls"), side = 2, at = c(-strip, -2 * strip), las = 1,
                  line = 0.5, cex = 0.7)
  shown <- c(any(!exact), any(exact), TRUE)
  graphics::legend("topright", bty = "n", cex = 0.8,
                   legend = c("chi-square", "exact test", "chosen cut")[shown],
                   pch = c(19, 2, 21)[shown],
                   col = c("grey20", "darkorange3", "firebrick")[shown])
  invisible(x)
}

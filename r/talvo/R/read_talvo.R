# The result table: its header, its fifteen columns and their types.

result_columns <- c("mark", "pval.raw", "pval.perm", "sd.pval", "freq.case",
                    "freq.control", "cuttrait", "OR", "lowerCI", "upperCI",
                    "total_permutation", "numaff", "numaff.subset", "numunaff",
                    "numunaff.subset")
integer_columns <- c("total_permutation", "numaff", "numaff.subset",
                     "numunaff", "numunaff.subset")

read_talvo <- function(path, map = NULL) {
  if (!(is.character(path) && length(path) == 1L && !is.na(path))) {
    stop("'path' must be one file path", call. = FALSE)
  }
  if (!file.exists(path)) stop("no such file: ", path, call. = FALSE)
  result <- read_result_file(path)
  if (is.null(map)) {
    result$chrom <- rep(NA_integer_, nrow(result))
    result$location <- rep(NA_real_, nrow(result))
    result$permuted <- permuted_rows(result)
    return(result)
  }
  map_table <- if (is.data.frame(map) || is.matrix(map)) {
    check_map_frame(map)
  } else {
    if (!(is.character(map) && length(map) == 1L && !is.na(map))) {
      stop("'map' must be one file path or a data frame", call. = FALSE)
    }
    if (!file.exists(map)) stop("no such file: ", map, " ('map')", call. = FALSE)
    read_any_map(map)
  }
  if (nrow(result) && !any(result$mark %in% map_table$mark)) {
    stop(sprintf("'map' (%s) names none of the %d markers of %s: is it the map of this run?",
                 if (is.character(map)) map else "the data frame", nrow(result), path),
         call. = FALSE)
  }
  result <- add_positions(result, map_table)
  result$permuted <- permuted_rows(result)
  attr(result, "parameters") <- list(markers = nrow(map_table))
  result
}

# A marker map in one of the forms a run reads: the library's own (three
# tab-separated fields: name, chromosome, location), a PLINK .bim (six:
# chromosome, name, centimorgans, position, two alleles) or a PLINK .map
# (four: chromosome, name, centimorgans, position). Anything else is refused,
# rather than read as a map without positions.
read_any_map <- function(path) {
  lines <- readLines(path, warn = FALSE)
  lines <- sub("\r$", "", lines[nzchar(trimws(lines))])
  words <- lengths(strsplit(trimws(lines), "[[:space:]]+"))
  tab_fields <- vapply(strsplit(lines, "\t", fixed = TRUE), function(f) sum(nzchar(f)), 1L)
  kind <- if (grepl("\\.bim$", path, ignore.case = TRUE)) 6L
          else if (length(lines) && all(words == 4L) && !all(tab_fields == 3L)) 4L
          else 3L
  if (kind == 3L) {
    if (!length(lines) || any(tab_fields != 3L)) {
      line <- if (length(lines)) which(tab_fields != 3L)[1] else 1L
      stop(sprintf(paste0("%s is not a marker map: line %d has %d fields; a map has three ",
                          "tab-separated ones (name, chromosome, location), or is a PLINK ",
                          ".bim (six) or .map (four)"),
                   path, line, if (length(lines)) words[line] else 0L), call. = FALSE)
    }
    return(read_map(path))
  }
  if (any(words != kind)) {
    line <- which(words != kind)[1]
    stop(sprintf("%s is not a PLINK %s: line %d has %d fields, not %d", path,
                 if (kind == 6L) ".bim" else ".map", line, words[line], kind), call. = FALSE)
  }
  b <- utils::read.table(text = lines, colClasses = "character", comment.char = "", quote = "")
  position <- suppressWarnings(as.numeric(b[[4]]))
  if (anyNA(position)) {
    line <- which(is.na(position))[1]
    stop(sprintf("%s is not a marker map: line %d has the position '%s', not a number", path,
                 line, b[[4]][line]),
         call. = FALSE)
  }
  data.frame(mark = b[[2]], chrom = b[[1]], location = b[[4]], stringsAsFactors = FALSE)
}

# printf's spellings of the values that are not finite numbers ("nan",
# "-nan", "inf", "-inf", right-aligned by a field width) and the numbers.
parse_numbers <- function(x, column, path) {
  x <- trimws(x)
  low <- tolower(x)
  out <- suppressWarnings(as.numeric(x))
  out[low %in% c("nan", "-nan", "+nan")] <- NaN
  out[low %in% c("inf", "+inf", "infinity")] <- Inf
  out[low %in% c("-inf", "-infinity")] <- -Inf
  bad <- which(is.na(out) & !is.nan(out))
  if (length(bad)) {
    stop(sprintf("%s: column %s of row %d is not a number: '%s'", path, column,
                 bad[1], x[bad[1]]), call. = FALSE)
  }
  out
}

read_result_file <- function(path) {
  lines <- readLines(path, warn = FALSE)
  header <- paste(result_columns, collapse = "\t")
  if (!length(lines) || lines[1] != header) {
    stop(path, " is not a TALVO result table (its first line is not the ",
         "result header)", call. = FALSE)
  }
  lines <- lines[-1]
  lines <- lines[nzchar(lines)]
  fields <- strsplit(lines, "\t", fixed = TRUE, useBytes = TRUE)
  counts <- lengths(fields)
  if (any(counts != 15L) || any(grepl("\t$", lines, useBytes = TRUE))) {
    bad <- which(counts != 15L | grepl("\t$", lines, useBytes = TRUE))[1]
    stop(sprintf("%s: row %d does not have 15 tab-separated fields", path, bad + 1L),
         call. = FALSE)
  }
  # A run in which no marker could be analysed writes the header alone.
  cells <- matrix(as.character(unlist(fields, use.names = FALSE)), ncol = 15L, byrow = TRUE)
  result <- vector("list", 15L)
  names(result) <- result_columns
  result$mark <- cells[, 1]
  for (k in 2:15) {
    column <- result_columns[k]
    values <- parse_numbers(cells[, k], column, path)
    if (column %in% integer_columns) {
      if (any(!is.finite(values) | values != round(values))) {
        stop(sprintf("%s: column %s holds a value that is not a whole number", path, column),
             call. = FALSE)
      }
      values <- as.integer(values)
    }
    result[[k]] <- values
  }
  result <- as.data.frame(result, stringsAsFactors = FALSE, optional = TRUE)
  names(result) <- result_columns
  class(result) <- c("talvo_result", "data.frame")
  result
}

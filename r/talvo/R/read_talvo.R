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
    return(result)
  }
  map_table <- if (is.data.frame(map) || is.matrix(map)) {
    check_map_frame(map)
  } else {
    if (!file.exists(map)) stop("no such file: ", map, call. = FALSE)
    read_map(map)
  }
  result <- add_positions(result, map_table)
  attr(result, "parameters") <- list(markers = nrow(map_table))
  result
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
  # A run with family-wise replicates appends pval.fwer as the last column.
  columns <- result_columns
  if (length(lines) && lines[1] == paste(c(result_columns, "pval.fwer"), collapse = "\t")) {
    columns <- c(result_columns, "pval.fwer")
  }
  if (!length(lines) || lines[1] != paste(columns, collapse = "\t")) {
    stop(path, " is not a TALVO result table (its first line is not the ",
         "result header)", call. = FALSE)
  }
  n <- length(columns)
  lines <- lines[-1]
  lines <- lines[nzchar(lines)]
  fields <- strsplit(lines, "\t", fixed = TRUE, useBytes = TRUE)
  counts <- lengths(fields)
  if (any(counts != n) || any(grepl("\t$", lines, useBytes = TRUE))) {
    bad <- which(counts != n | grepl("\t$", lines, useBytes = TRUE))[1]
    stop(sprintf("%s: row %d does not have %d tab-separated fields", path, bad + 1L, n),
         call. = FALSE)
  }
  cells <- matrix(unlist(fields, use.names = FALSE), ncol = n, byrow = TRUE)
  result <- vector("list", n)
  names(result) <- columns
  result$mark <- cells[, 1]
  for (k in 2:n) {
    column <- columns[k]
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
  names(result) <- columns
  class(result) <- c("talvo_result", "data.frame")
  result
}

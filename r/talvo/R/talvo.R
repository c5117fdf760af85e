# Running an analysis: argument checks, input files, the working directory
# and the seed file around one call of the library's non-exiting entry.

talvo <- function(map, ped, variant = 1, test = "hom", order = "ascending",
                  threshold = 0.05, permutations = 1000, detail = "none",
                  workdir = NULL, seed = NULL, quiet = FALSE) {
  test <- match.arg(test, c("hom", "risk"))
  order <- match.arg(order, c("ascending", "descending"))
  detail <- match.arg(detail, c("none", "nominal", "bonferroni"))
  if (!(is.numeric(variant) && length(variant) == 1L && !is.na(variant) &&
        variant %in% c(1, 2))) {
    stop("'variant' must be 1 (order and subset the affected individuals) ",
         "or 2 (order and subset everybody)", call. = FALSE)
  }
  # The library checks the range of the threshold and reports it itself.
  if (!(is.numeric(threshold) && length(threshold) == 1L)) {
    stop("'threshold' must be one number in (0, 1]", call. = FALSE)
  }
  if (!is_whole(permutations, 1, .Machine$integer.max)) {
    stop("'permutations' must be a whole number from 1 to ",
         .Machine$integer.max, call. = FALSE)
  }
  if (!is.null(seed) && !is_whole(seed, 0, 4294967295)) {
    stop("'seed' must be NULL or a whole number from 0 to 4294967295",
         call. = FALSE)
  }
  if (!(is.logical(quiet) && length(quiet) == 1L && !is.na(quiet))) {
    stop("'quiet' must be TRUE or FALSE", call. = FALSE)
  }

  if (is.null(workdir)) {
    workdir <- tempfile("talvo-run-")
    dir.create(workdir)
  } else {
    if (!(is.character(workdir) && length(workdir) == 1L && !is.na(workdir))) {
      stop("'workdir' must be NULL or one folder", call. = FALSE)
    }
    if (!dir.exists(workdir) && !dir.create(workdir, recursive = TRUE)) {
      stop("cannot create the working folder '", workdir, "'", call. = FALSE)
    }
  }
  workdir <- normalizePath(workdir, mustWork = TRUE)

  # Data frames become temporary files; paths are made absolute because the
  # library runs in the working folder.
  inputs <- list()
  on.exit(unlink(unlist(inputs)), add = TRUE)
  if (is.data.frame(map) || is.matrix(map)) {
    map_table <- check_map_frame(map)
    inputs$map <- tempfile("talvo-map-", fileext = ".map")
    write_map(map_table, inputs$map)
    map_path <- inputs$map
  } else {
    map_path <- absolute_path(map, "map")
    map_table <- NULL
  }
  if (is.data.frame(ped) || is.matrix(ped)) {
    inputs$ped <- tempfile("talvo-ped-", fileext = ".ped")
    write_ped(ped, inputs$ped)
    ped_path <- inputs$ped
  } else {
    ped_path <- absolute_path(ped, "ped")
  }
  inputs$result <- tempfile("talvo-result-", fileext = ".txt")

  seed_file <- NULL
  if (!is.null(seed)) {
    inputs$seed <- tempfile("talvo-seed-", fileext = ".txt")
    writeLines(seed_file_text(seed), inputs$seed)
    seed_file <- normalizePath(inputs$seed)
  }

  params <- .Call(talvo_params_c, as.integer(variant), test, order, threshold,
                  as.double(permutations), detail)
  files <- c(map_path, ped_path, inputs$result)

  old <- setwd(workdir)
  on.exit(setwd(old), add = TRUE, after = FALSE)
  outcome <- .Call(talvo_run_c, files, as.double(params), seed_file, quiet)
  setwd(old)

  if (outcome$status != 0L) {
    msg <- trimws(outcome$errors)
    if (!nzchar(msg)) msg <- "the analysis stopped without a message"
    # The library names the files it read: say which were temporary copies.
    copies <- c(if (!is.null(inputs$map)) sprintf("%s holds the 'map' data frame", inputs$map),
                if (!is.null(inputs$ped)) sprintf("%s holds the 'ped' data frame", inputs$ped))
    if (length(copies)) {
      msg <- paste0(msg, "\n(", paste(copies, collapse = "; "), ")")
    }
    stop(msg, call. = FALSE)
  }

  if (is.null(map_table)) map_table <- read_map(map_path)
  result <- read_result_file(inputs$result)
  result <- add_positions(result, map_table)
  attr(result, "parameters") <- list(
    variant = as.integer(variant), test = test, order = order,
    threshold = threshold, permutations = as.integer(permutations),
    detail = detail, seed = seed, markers = nrow(map_table),
    map = if (is.character(map)) map_path else NULL,
    ped = if (is.character(ped)) ped_path else NULL)
  attr(result, "workdir") <- workdir
  result
}

# What `seed = N` stands for: a seed file whose line holds N, N+1, N+2, N+3,
# each wrapped to an unsigned 32-bit value (the library writes the line, as
# it does for the program).
seed_file_text <- function(seed) {
  .Call(talvo_seed_line_c, seed)
}

is_whole <- function(x, lo, hi) {
  is.numeric(x) && length(x) == 1L && is.finite(x) && x == floor(x) &&
    x >= lo && x <= hi
}

absolute_path <- function(path, what) {
  if (!(is.character(path) && length(path) == 1L && !is.na(path) && nzchar(path))) {
    stop("'", what, "' must be a file path or a data frame", call. = FALSE)
  }
  path <- path.expand(path)
  if (file.exists(path)) return(normalizePath(path))
  # A missing file is the library's to report, under a path that still means
  # what it meant here.
  if (grepl("^(/|[A-Za-z]:[/\\\\]|\\\\\\\\)", path)) path else file.path(getwd(), path)
}

# A column as file fields. Doubles are written in full without an exponent
# (as.character would write 100000 as "1e+05", which would also reach the
# detail files as an identifier).
as_field <- function(v) {
  if (is.double(v)) {
    out <- trimws(formatC(v, format = "fg", digits = 15))
    out[is.na(v)] <- NA_character_
    out
  } else {
    as.character(v)
  }
}

check_text_cells <- function(x, what, row_offset = 0L) {
  for (j in seq_along(x)) {
    bad <- which(!nzchar(x[[j]]) | grepl("[\t\r\n]", x[[j]]))
    if (length(bad)) {
      stop(sprintf("%s: row %d, column %d is empty or holds a tab or line end",
                   what, bad[1] + row_offset, j), call. = FALSE)
    }
  }
}

check_map_frame <- function(map) {
  map <- as.data.frame(map, stringsAsFactors = FALSE)
  if (ncol(map) != 3L) {
    stop("a 'map' data frame needs three columns: marker name, chromosome, ",
         "location", call. = FALSE)
  }
  names(map) <- c("mark", "chrom", "location")
  map[] <- lapply(map, as_field)
  if (anyNA(map$mark)) stop("'map' holds a missing marker name", call. = FALSE)
  map$chrom[is.na(map$chrom)] <- "NA"
  map$location[is.na(map$location)] <- "NA"
  check_text_cells(map, "'map'")
  map
}

write_map <- function(map, path) {
  writeLines(paste(map$mark, map$chrom, map$location, sep = "\t"), path,
             useBytes = TRUE)
}

# Missing values take the pedigree file's own missing codes.
write_ped <- function(ped, path) {
  ped <- as.data.frame(ped, stringsAsFactors = FALSE)
  if (ncol(ped) < 9L || (ncol(ped) - 7L) %% 2L != 0L) {
    stop("a 'ped' data frame needs 7 + 2 x (number of markers) columns: ",
         "family, individual, father, mother, sex, affection, covariate, ",
         "then two allele columns per marker", call. = FALSE)
  }
  missing_code <- c("", "", "0", "0", "0", "0", "-9999",
                    rep("0", ncol(ped) - 7L))
  cols <- lapply(seq_along(ped), function(j) {
    v <- as_field(ped[[j]])
    if (anyNA(v)) {
      if (j <= 2L) {
        stop(sprintf("'ped': row %d has a missing %s identifier",
                     which(is.na(v))[1], if (j == 1L) "family" else "individual"),
             call. = FALSE)
      }
      v[is.na(v)] <- missing_code[j]
    }
    v
  })
  for (j in seq_along(cols)) {
    bad <- which(!nzchar(cols[[j]]) | grepl("[[:space:]]", cols[[j]]))
    if (length(bad)) {
      stop(sprintf("'ped': row %d, column %d is empty or holds a blank, tab or line end",
                   bad[1], j), call. = FALSE)
    }
  }
  lines <- if (nrow(ped)) do.call(paste, c(cols, sep = "\t")) else character()
  writeLines(lines, path, useBytes = TRUE)
}

# The map as the library reads it: tab-separated fields, runs of tabs as one
# separator; the first field names the marker.
read_map <- function(path) {
  lines <- readLines(path, warn = FALSE)
  fields <- lapply(strsplit(lines, "\t", fixed = TRUE, useBytes = TRUE),
                   function(f) f[nzchar(f)])
  get <- function(k) vapply(fields, function(f) if (length(f) >= k) f[k] else NA_character_, "")
  map <- data.frame(mark = get(1), chrom = get(2), location = sub("\r$", "", get(3)),
                    stringsAsFactors = FALSE)
  map[!is.na(map$mark), , drop = FALSE]
}

# Chromosome and location of each result row. Rows follow the map's order
# with skipped markers left out, so a walk through both keeps duplicated
# names apart.
add_positions <- function(result, map) {
  n <- nrow(result)
  at <- integer(n)
  j <- 1L
  m <- nrow(map)
  for (i in seq_len(n)) {
    while (j <= m && map$mark[j] != result$mark[i]) j <- j + 1L
    if (j > m) {
      at[i:n] <- NA_integer_
      break
    }
    at[i] <- j
    j <- j + 1L
  }
  chrom <- map$chrom[at]
  chrom[chrom %in% "NA"] <- NA
  chrom_num <- suppressWarnings(as.numeric(chrom))
  if (length(chrom) && all(is.na(chrom) | (!is.na(chrom_num) & chrom_num == round(chrom_num)))) {
    chrom <- as.integer(chrom_num)
  }
  result$chrom <- chrom
  result$location <- suppressWarnings(as.numeric(map$location[at]))
  result
}

# Where the package found the TALVO repository and library when it was
# installed (used by the tests to find the program and the bundled example).
talvo_home <- function() {
  paths <- .Call(talvo_home_c)
  list(home = paths[1], lib = paths[2])
}

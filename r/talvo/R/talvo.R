# Running an analysis: argument checks, input files, the working directory
# and the seed file around one call of the library's analysis entry; the
# result tables, skipped markers and detail files back as R objects.

talvo <- function(map = NULL, ped = NULL, variant = 1, test = "hom", order = "ascending",
                  threshold = 0.05, permutations = 1000, detail = "none",
                  workdir = NULL, seed = NULL, verbose = FALSE, threads = 0,
                  progress = interactive(), bfile = NULL, covariate = NULL,
                  covariate_name = NULL, genotypes = NULL, affected = NULL, markers = NULL,
                  adaptive = FALSE, adaptive_hits = 20, family_wise = 0) {
  test <- check_choice(test, c("hom", "risk"), "test")
  order <- check_choice(order, c("ascending", "descending"), "order")
  detail <- check_choice(detail, c("none", "nominal", "bonferroni"), "detail")
  if (!(is.numeric(variant) && length(variant) == 1L && !is.na(variant) &&
        variant %in% c(1, 2))) {
    stop("'variant' must be 1 (order and subset the affected individuals) ",
         "or 2 (order and subset everybody)", call. = FALSE)
  }
  if (!(is.numeric(threshold) && length(threshold) == 1L && !is.na(threshold) &&
        threshold > 0 && threshold <= 1)) {
    stop("'threshold' must be one number in (0, 1]: markers whose pval.raw is below it ",
         "get the permutation test", call. = FALSE)
  }
  if (!is_whole(permutations, 1, .Machine$integer.max)) {
    stop("'permutations' must be a whole number from 1 to ",
         .Machine$integer.max, call. = FALSE)
  }
  if (!is.null(seed) && !is_whole(seed, 0, 4294967295)) {
    stop("'seed' must be NULL or a whole number from 0 to 4294967295",
         call. = FALSE)
  }
  if (!is_whole(threads, 0, 4096)) {
    stop("'threads' must be a whole number from 0 (every hardware thread) to 4096",
         call. = FALSE)
  }
  check_flag(verbose, "verbose")
  check_flag(adaptive, "adaptive")
  if (!is_whole(family_wise, 0, .Machine$integer.max)) {
    stop("'family_wise' must be 0 (none) or a whole number of family-wise replicates up to ",
         .Machine$integer.max, call. = FALSE)
  }
  if (!is_whole(adaptive_hits, 1, .Machine$integer.max)) {
    stop("'adaptive_hits' must be a whole number from 1 to ", .Machine$integer.max,
         call. = FALSE)
  }
  check_flag(progress, "progress")
  form <- if (!is.null(genotypes)) "data" else if (!is.null(bfile)) "bfile" else "pedigree"
  if (form == "pedigree" && (is.null(map) || is.null(ped))) {
    stop("give 'map' and 'ped', or 'bfile' with 'covariate', or 'genotypes' with ",
         "'affected' and 'covariate'", call. = FALSE)
  }

  if (is.null(workdir)) {
    # The run's files are read back into R; the folder goes with the call.
    workdir <- tempfile("talvo-run-")
    dir.create(workdir)
    on.exit(unlink(workdir, recursive = TRUE), add = TRUE)
    keep_workdir <- FALSE
  } else {
    if (!(is.character(workdir) && length(workdir) == 1L && !is.na(workdir) &&
          nzchar(workdir))) {
      stop("'workdir' must be NULL or one folder", call. = FALSE)
    }
    if (!dir.exists(workdir) && !dir.create(workdir, recursive = TRUE)) {
      stop("cannot create the working folder '", workdir, "' ('workdir')", call. = FALSE)
    }
    keep_workdir <- TRUE
  }
  workdir <- normalizePath(workdir, mustWork = TRUE)

  # Data frames become temporary files (the pedigree form's map and
  # pedigree, the fileset form's covariates); paths are made absolute
  # because the library runs in the working folder.
  inputs <- new.env()
  on.exit(unlink(unlist(as.list(inputs))), add = TRUE)
  inputs$result <- tempfile("talvo-result-", fileext = ".txt")
  # seed = N: the seed line N N+1 N+2 N+3, read in place of a seed file.
  seed_line <- if (is.null(seed)) "" else seed_file_text(seed)
  params <- .Call(talvo_params_c, as.integer(variant), test, order, threshold,
                  as.double(permutations), detail)
  parameters <- list(variant = as.integer(variant), test = test, order = order,
                     threshold = threshold, permutations = as.integer(permutations),
                     detail = detail, seed = seed)
  request <- switch(form,
                    pedigree = pedigree_request(map, ped, inputs),
                    bfile = bfile_request(bfile, covariate, covariate_name, inputs),
                    data = data_request(genotypes, affected, covariate, covariate_name, markers))
  settings <- list(verbose = verbose,
                   bar_width = if (progress) max(getOption("width", 80L) - 10L, 10L) else 0L,
                   threads = as.integer(threads), seed_line = seed_line,
                   adaptive_hits = if (adaptive) as.integer(adaptive_hits) else 0L,
                   family_wise = as.integer(family_wise))
  run_request(request, as.double(params), settings, inputs$result, workdir,
              c(parameters, list(threads = as.integer(threads), adaptive = adaptive,
                                 adaptive_hits = if (adaptive) as.integer(adaptive_hits),
                                 family_wise = as.integer(family_wise))),
              if (keep_workdir) workdir else NULL)
}

# The library's own map and pedigree, files or data frames.
pedigree_request <- function(map, ped, inputs) {
  if (is.data.frame(map) || is.matrix(map)) {
    map_table <- check_map_frame(map)
    inputs$map <- tempfile("talvo-map-", fileext = ".map")
    write_map(map_table, inputs$map)
    map_path <- inputs$map
  } else {
    map_path <- absolute_path(map, "map")
    map_table <- if (file.exists(map_path)) read_map(map_path) else NULL
  }
  if (is.data.frame(ped) || is.matrix(ped)) {
    check_ped_shape(ped, map_table)
    inputs$ped <- tempfile("talvo-ped-", fileext = ".ped")
    write_ped(ped, inputs$ped)
    ped_path <- inputs$ped
  } else {
    ped_path <- absolute_path(ped, "ped")
  }
  # The library names the files it read: say which were temporary copies.
  copies <- c(if (!is.null(inputs$map)) sprintf("%s holds the 'map' data frame", inputs$map),
              if (!is.null(inputs$ped)) sprintf("%s holds the 'ped' data frame", inputs$ped))
  list(input = 0L, map_path = map_path, ped_path = ped_path, names = NULL, data = NULL,
       map = map_table, copies = copies,
       files = list(map = if (is.character(map)) map_path, ped = if (is.character(ped)) ped_path))
}

# One call of the library's entry and what it leaves, as R objects: one
# result per covariate, every marker of the map a row (skipped ones with NA
# statistics and their status), the detail files as data frames.
run_request <- function(request, params, settings, result_path, workdir, parameters, kept) {
  paths <- c(null_to_empty(request$map_path), null_to_empty(request$ped_path),
             null_to_empty(request$prefix), null_to_empty(request$covar_path),
             paste(request$names, collapse = ","), "", "", "", result_path)
  before <- detail_files(workdir)
  old <- setwd(workdir)
  on.exit(setwd(old), add = TRUE)
  outcome <- .Call(talvo_run_request_c, request$input, paths, params, settings, request$data)
  setwd(old)
  several <- length(request$names) > 1L
  tables <- if (several) paste0(result_path, ".", request$names) else result_path
  on.exit(unlink(c(tables, paste0(tables, ".minp"))), add = TRUE)
  if (isTRUE(outcome$interrupted)) signal_interrupt()
  if (outcome$status != 0L) failed_run(outcome, request$copies)
  for (w in library_messages(outcome$errors)) warning(w, call. = FALSE)

  map <- if (is.null(request$map)) read_map(request$map_path) else request$map
  written <- new_detail_files(workdir, before)
  results <- lapply(seq_along(tables), function(a) {
    result <- full_result(read_result_file(tables[a]), outcome$markers[[a]], map)
    suffix <- if (several) analysis_suffix(request$names[a]) else ""
    attr(result, "details") <- read_details(written, suffix, result, parameters$variant)
    attr(result, "parameters") <- c(parameters, list(markers = nrow(map)), request$files)
    attr(result, "workdir") <- kept
    # The family-wise null distribution: each replicate's smallest p-value
    # over every cut of every marker, in replicate order.
    if (settings$family_wise > 0L) {
      attr(result, "minp") <- scan(paste0(tables[a], ".minp"), what = double(), quiet = TRUE)
    }
    result
  })
  names(results) <- request$names
  if (length(results) == 1L) results[[1]] else results
}

null_to_empty <- function(x) if (is.null(x)) "" else x

# What an R interrupt (Ctrl-C) that stopped the run becomes: the condition R
# itself signals, then back to the top level, as after any interrupt.
signal_interrupt <- function() {
  signalCondition(structure(class = c("interrupt", "condition"),
                            list(message = "", call = NULL)))
  invokeRestart("abort")
}

# The library's error and warning texts without its "exiting..." lines, one
# entry per message.
library_messages <- function(messages) {
  out <- vapply(messages, function(m) {
    lines <- trimws(strsplit(m, "\n", fixed = TRUE)[[1]])
    paste(lines[nzchar(lines) & lines != "exiting..."], collapse = "\n")
  }, "", USE.NAMES = FALSE)
  out[nzchar(out)]
}

failed_run <- function(outcome, copies = character()) {
  msg <- paste(library_messages(outcome$errors), collapse = "\n")
  if (!nzchar(msg)) msg <- "the analysis stopped without a message"
  if (length(copies)) {
    msg <- paste0(msg, "\n(", paste(copies, collapse = "; "), ")")
  }
  stop(msg, call. = FALSE)
}

marker_statuses <- c("ok", "too_few_affected", "too_few_unaffected")

# Every marker of the map in its order: the library's rows for the analysed
# ones, NA statistics for the skipped ones; status says which is which.
full_result <- function(result, codes, map) {
  m <- nrow(map)
  if (length(codes) != m || sum(codes == 0L) != nrow(result)) {
    stop(sprintf(paste0("internal error: the run reported %d marker turns and %d result rows ",
                        "for a map of %d markers"), length(codes), nrow(result), m),
         call. = FALSE)
  }
  at <- rep(NA_integer_, m)
  at[codes == 0L] <- seq_len(nrow(result))
  full <- result[at, , drop = FALSE]
  rownames(full) <- NULL
  full$mark <- map$mark
  full <- map_positions(full, map, seq_len(m))
  full$status <- marker_statuses[codes + 1L]
  full
}

# Detail files in the working folder, with their times, to tell the run's own.
detail_files <- function(dir) {
  files <- list.files(dir, pattern = "^TALVO[12]_", full.names = TRUE)
  info <- file.info(files, extra_cols = FALSE)
  data.frame(path = files, mtime = as.numeric(info$mtime), size = info$size,
             stringsAsFactors = FALSE)
}

new_detail_files <- function(dir, before) {
  after <- detail_files(dir)
  old <- match(after$path, before$path)
  changed <- is.na(old) | after$mtime != before$mtime[old] | after$size != before$size[old]
  after$path[changed]
}

detail_columns <- c("family", "individual", "sex", "affection", "covariate", "allele1",
                    "allele2")

# One detail file: the individuals of the marker's chosen subset (and, in
# variant 1, the unaffected), as the library writes them.
read_detail <- function(path) {
  classes <- c("character", "character", "integer", "integer", "double", "integer", "integer")
  if (file.size(path) == 0) {
    empty <- lapply(classes, vector, length = 0L)
    names(empty) <- detail_columns
    return(as.data.frame(empty, stringsAsFactors = FALSE))
  }
  utils::read.table(path, sep = "\t", header = FALSE, col.names = detail_columns,
                    colClasses = classes, quote = "", comment.char = "",
                    na.strings = character(), stringsAsFactors = FALSE)
}

# The detail files of one analysis, named by their markers, in map order.
read_details <- function(paths, suffix, result, variant) {
  prefix <- if (variant == 1L) "TALVO1_" else "TALVO2_"
  names <- basename(paths)
  mine <- startsWith(names, prefix) & endsWith(names, suffix)
  paths <- paths[mine]
  names <- names[mine]
  expected <- paste0(prefix, gsub("[/\\\\]", "_", result$mark), suffix)
  marker <- match(names, expected)
  label <- ifelse(is.na(marker), substring(names, nchar(prefix) + 1L,
                                           nchar(names) - nchar(suffix)),
                  result$mark[marker])
  ord <- order(is.na(marker), marker, names)
  details <- lapply(paths[ord], read_detail)
  names(details) <- label[ord]
  details
}

# --bfile: the fileset's prefix and the covariates as a file or a data frame
# (FID, IID, covariate columns), which goes to a temporary file of PLINK's
# --covar layout.
bfile_request <- function(bfile, covariate, covariate_name, inputs) {
  if (!(is.character(bfile) && length(bfile) == 1L && !is.na(bfile) && nzchar(bfile))) {
    stop("'bfile' must be the prefix of a .bed, .bim and .fam fileset", call. = FALSE)
  }
  prefix <- absolute_path(bfile, "bfile")
  copies <- character()
  if (is.data.frame(covariate)) {
    if (ncol(covariate) < 3L) {
      stop("a 'covariate' data frame needs the columns FID, IID and at least one covariate",
           call. = FALSE)
    }
    if (is.null(covariate_name)) covariate_name <- names(covariate)[-(1:2)]
    inputs$covar <- tempfile("talvo-covar-", fileext = ".txt")
    frame <- covariate
    frame[] <- lapply(frame, function(v) {
      v <- as_field(v)
      v[is.na(v)] <- "NA"
      v
    })
    check_text_cells(frame, "'covariate'")
    writeLines(c(paste(names(covariate), collapse = "\t"), do.call(paste, c(frame, sep = "\t"))),
               inputs$covar, useBytes = TRUE)
    covar_path <- inputs$covar
    copies <- sprintf("%s holds the 'covariate' data frame", inputs$covar)
  } else if (is.character(covariate) && length(covariate) == 1L) {
    covar_path <- absolute_path(covariate, "covariate")
  } else {
    stop("with 'bfile', 'covariate' must be a data frame (FID, IID, covariate columns) ",
         "or the path of a covariate file", call. = FALSE)
  }
  if (!(is.character(covariate_name) && length(covariate_name) >= 1L &&
        !anyNA(covariate_name) && all(nzchar(covariate_name)))) {
    stop("'covariate_name' must name the covariate column(s) to analyse", call. = FALSE)
  }
  bim <- paste0(prefix, ".bim")
  map <- if (file.exists(bim)) {
    b <- utils::read.table(bim, colClasses = "character", comment.char = "")
    data.frame(mark = b[[2]], chrom = b[[1]], location = b[[4]], stringsAsFactors = FALSE)
  } else {
    data.frame(mark = character(), chrom = character(), location = character())
  }
  list(input = 1L, prefix = prefix, covar_path = covar_path, names = covariate_name,
       data = NULL, map = map, copies = copies, files = list(bfile = prefix))
}

# Plain R data: allele counts, affection, covariates and marker names go to
# the library as they are, without a file between.
data_request <- function(genotypes, affected, covariate, covariate_name, markers) {
  # The coercion is snpStats' own, loaded with the package that made the object.
  if (inherits(genotypes, "SnpMatrix")) genotypes <- methods::as(genotypes, "numeric")
  if (is.data.frame(genotypes)) genotypes <- as.matrix(genotypes)
  if (!(is.matrix(genotypes) && (is.numeric(genotypes) || is.logical(genotypes)))) {
    stop("'genotypes' must be a numeric matrix of allele counts (0, 1, 2, NA) with ",
         "individuals in rows and markers in columns", call. = FALSE)
  }
  if (storage.mode(genotypes) != "double") storage.mode(genotypes) <- "double"
  bad <- .Call(talvo_first_bad_count_c, genotypes)
  if (!is.null(bad)) {
    stop(sprintf(paste0("'genotypes' must hold allele counts 0, 1, 2 or NA (individuals in ",
                        "rows, markers in columns); row %d, column %d holds %s"),
                 as.integer(bad[1]), as.integer(bad[2]), format(bad[3])), call. = FALSE)
  }
  n <- nrow(genotypes)
  map <- marker_table(markers, genotypes)
  affection <- affection_codes(affected, n)
  covariates <- covariate_columns(covariate, covariate_name, n)
  ids <- rownames(genotypes)
  list(input = 3L, names = colnames(covariates),
       data = list(genotypes, map$mark, ids, affection, covariates, colnames(covariates)),
       map = map, copies = character(), files = list())
}

marker_table <- function(markers, genotypes) {
  m <- ncol(genotypes)
  if (is.null(markers)) markers <- colnames(genotypes)
  if (is.null(markers)) markers <- paste0("m", seq_len(m))
  if (is.data.frame(markers)) {
    if (ncol(markers) < 1L) stop("'markers' holds no column of names", call. = FALSE)
    take <- function(k) if (ncol(markers) >= k) as.character(markers[[k]]) else rep(NA, nrow(markers))
    map <- data.frame(mark = take(1), chrom = take(2), location = take(3),
                      stringsAsFactors = FALSE)
  } else {
    map <- data.frame(mark = as.character(markers), chrom = NA_character_,
                      location = NA_character_, stringsAsFactors = FALSE)
  }
  if (nrow(map) != m) {
    stop(sprintf("'genotypes' has %d columns but 'markers' names %d markers: one column per marker",
                 m, nrow(map)), call. = FALSE)
  }
  if (anyNA(map$mark) || !all(nzchar(map$mark))) {
    stop("'markers' holds a missing or empty marker name", call. = FALSE)
  }
  map
}

# TRUE/FALSE, 0/1 or 1/2 (affected last) as the library's 1/2; NA neither.
affection_codes <- function(affected, n) {
  if (is.null(affected) || length(affected) != n) {
    stop(sprintf("'affected' must have one value per individual (row of 'genotypes'): %d, not %d",
                 n, length(affected)), call. = FALSE)
  }
  if (is.logical(affected)) return(ifelse(affected, 2, 1))
  values <- unique(affected[!is.na(affected)])
  if (is.numeric(affected) && all(values %in% c(0, 1)) && any(values == 0)) {
    return(as.double(affected) + 1)
  }
  if (is.numeric(affected) && all(values %in% c(1, 2))) return(as.double(affected))
  stop("'affected' must be TRUE/FALSE, 0/1 (1 affected) or 1/2 (2 affected), NA missing; ",
       "it holds ", paste(utils::head(sort(values), 5), collapse = ", "), call. = FALSE)
}

# A numeric vector (one covariate) or the numeric columns of a data frame or
# matrix (one analysis each), NA missing.
covariate_columns <- function(covariate, covariate_name, n) {
  if (is.null(covariate)) stop("'covariate' is missing: the values to order by", call. = FALSE)
  if (is.data.frame(covariate) || is.matrix(covariate)) {
    frame <- as.data.frame(covariate)
    if (!is.null(covariate_name)) {
      unknown <- setdiff(covariate_name, names(frame))
      if (length(unknown)) {
        stop("'covariate' has no column ", unknown[1], call. = FALSE)
      }
      frame <- frame[covariate_name]
    }
    values <- frame
  } else {
    values <- data.frame(x = covariate)
    names(values) <- if (is.null(covariate_name)) "covariate" else covariate_name[1]
  }
  if (nrow(values) != n) {
    stop(sprintf("'covariate' must have one value per individual (row of 'genotypes'): %d, not %d",
                 n, nrow(values)), call. = FALSE)
  }
  if (!all(vapply(values, is.numeric, TRUE))) {
    stop("'covariate' must be numeric (NA missing)", call. = FALSE)
  }
  out <- matrix(as.double(unlist(values, use.names = FALSE)), n)
  colnames(out) <- names(values)
  out
}

# A pedigree data frame must have the columns of the map's markers: a 0/1/2
# genotype matrix given as 'ped' would otherwise be analysed as one.
check_ped_shape <- function(ped, map_table) {
  if (is.null(map_table)) return(invisible())
  want <- 7L + 2L * nrow(map_table)
  if (ncol(ped) != want) {
    stop(sprintf(paste0("'ped' has %d columns, but a pedigree of the %d markers of 'map' has ",
                        "7 + 2 x %d = %d (family, individual, father, mother, sex, affection, ",
                        "covariate, two alleles per marker); allele counts 0/1/2 go to ",
                        "'genotypes'"), ncol(ped), nrow(map_table), nrow(map_table), want),
         call. = FALSE)
  }
}

# What `seed = N` stands for: a seed file whose line holds N, N+1, N+2, N+3,
# each wrapped to an unsigned 32-bit value (the library writes the line, as
# it does for the program).
seed_file_text <- function(seed) {
  .Call(talvo_seed_line_c, seed)
}

# One of choices, or a unique abbreviation of one (as match.arg allows).
check_choice <- function(x, choices, name) {
  at <- if (is.character(x) && length(x) == 1L && !is.na(x)) pmatch(x, choices) else NA
  if (is.na(at)) {
    stop(sprintf("'%s' must be one of %s", name,
                 paste0("\"", choices, "\"", collapse = ", ")), call. = FALSE)
  }
  choices[at]
}

check_flag <- function(x, name) {
  if (!(is.logical(x) && length(x) == 1L && !is.na(x))) {
    stop(sprintf("'%s' must be TRUE or FALSE", name), call. = FALSE)
  }
}

# What several analyses add to their file names, as the library makes it.
analysis_suffix <- function(name) paste0(".", gsub("[/\\\\]", "_", name))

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
  map_positions(result, map, at)
}

# Chromosome and location of the rows from the map rows at; whole-number
# chromosomes become integers.
map_positions <- function(result, map, at) {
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

# Running an analysis: argument checks, input files, the working directory
# and the seed file around one call of the library's non-exiting entry.

talvo <- function(map = NULL, ped = NULL, variant = 1, test = "hom", order = "ascending",
                  threshold = 0.05, permutations = 1000, detail = "none",
                  workdir = NULL, seed = NULL, quiet = FALSE, bfile = NULL,
                  covariate = NULL, covariate_name = NULL, genotypes = NULL,
                  affected = NULL, markers = NULL) {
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
  form <- if (!is.null(genotypes)) "data" else if (!is.null(bfile)) "bfile" else "pedigree"
  if (form == "pedigree" && (is.null(map) || is.null(ped))) {
    stop("give 'map' and 'ped', or 'bfile' with 'covariate', or 'genotypes' with ",
         "'affected' and 'covariate'", call. = FALSE)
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

  # Data frames become temporary files (the pedigree form's map and
  # pedigree, the fileset form's covariates); paths are made absolute
  # because the library runs in the working folder.
  inputs <- list()
  on.exit(unlink(unlist(inputs)), add = TRUE)
  inputs$result <- tempfile("talvo-result-", fileext = ".txt")
  seed_file <- NULL
  if (!is.null(seed)) {
    inputs$seed <- tempfile("talvo-seed-", fileext = ".txt")
    writeLines(seed_file_text(seed), inputs$seed)
    seed_file <- normalizePath(inputs$seed)
  }
  params <- .Call(talvo_params_c, as.integer(variant), test, order, threshold,
                  as.double(permutations), detail)
  parameters <- list(variant = as.integer(variant), test = test, order = order,
                     threshold = threshold, permutations = as.integer(permutations),
                     detail = detail, seed = seed)
  run <- list(params = as.double(params), seed_file = seed_file, quiet = quiet,
              workdir = workdir, result = inputs$result, parameters = parameters)
  if (form == "pedigree") {
    return(talvo_pedigree(map, ped, run, inputs))
  }
  if (form == "bfile") {
    request <- bfile_request(bfile, covariate, covariate_name, inputs)
    inputs <- request$inputs
  } else {
    request <- data_request(genotypes, affected, covariate, covariate_name, markers)
  }
  talvo_with_request(request, run)
}

# The library's own map and pedigree, files or data frames.
talvo_pedigree <- function(map, ped, run, inputs) {
  on.exit(unlink(unlist(inputs)), add = TRUE)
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
  files <- c(map_path, ped_path, run$result)

  old <- setwd(run$workdir)
  on.exit(setwd(old), add = TRUE, after = FALSE)
  outcome <- .Call(talvo_run_c, files, run$params, run$seed_file, run$quiet)
  setwd(old)

  if (outcome$status != 0L) {
    # The library names the files it read: say which were temporary copies.
    copies <- c(if (!is.null(inputs$map)) sprintf("%s holds the 'map' data frame", inputs$map),
                if (!is.null(inputs$ped)) sprintf("%s holds the 'ped' data frame", inputs$ped))
    failed_run(outcome, copies)
  }

  if (is.null(map_table)) map_table <- read_map(map_path)
  result <- add_positions(read_result_file(run$result), map_table)
  attr(result, "parameters") <- c(run$parameters, list(
    markers = nrow(map_table),
    map = if (is.character(map)) map_path else NULL,
    ped = if (is.character(ped)) ped_path else NULL))
  attr(result, "workdir") <- run$workdir
  result
}

failed_run <- function(outcome, copies = character()) {
  msg <- trimws(outcome$errors)
  if (!nzchar(msg)) msg <- "the analysis stopped without a message"
  if (length(copies)) {
    msg <- paste0(msg, "\n(", paste(copies, collapse = "; "), ")")
  }
  stop(msg, call. = FALSE)
}

# A run of talvo_run: one result table per covariate, read back with the
# markers' chromosomes and positions.
talvo_with_request <- function(request, run) {
  paths <- c(request$prefix, request$covar_path, paste(request$names, collapse = ","), "", "", "",
             run$result)
  old <- setwd(run$workdir)
  on.exit(setwd(old), add = TRUE)
  outcome <- .Call(talvo_run_request_c, request$input, paths, run$params, run$seed_file, run$quiet,
                   request$data)
  setwd(old)
  if (outcome$status != 0L) failed_run(outcome, request$copies)
  tables <- if (length(request$names) == 1L) run$result else paste0(run$result, ".", request$names)
  on.exit(unlink(tables), add = TRUE)
  results <- lapply(tables, function(path) {
    result <- add_positions(read_result_file(path), request$map)
    attr(result, "parameters") <- c(run$parameters, list(markers = nrow(request$map)))
    attr(result, "workdir") <- run$workdir
    result
  })
  names(results) <- request$names
  if (length(results) == 1L) results[[1]] else results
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
       data = NULL, map = map, copies = copies, inputs = inputs)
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
  list(input = 3L, prefix = "", covar_path = "", names = colnames(covariates),
       data = list(genotypes, map$mark, ids, affection, covariates, colnames(covariates)),
       map = map, copies = character())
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

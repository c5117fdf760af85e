# Running an analysis: argument checks, input files, the working directory
# and the seed file around one call of the library's analysis entry; the
# result tables, skipped markers and detail files back as R objects.

talvo <- function(map = NULL, ped = NULL, variant = 1, test = "hom", order = "ascending",
                  threshold = 0.05, permutations = 1000, detail = "none",
                  workdir = NULL, seed = NULL, verbose = FALSE, threads = 0,
                  progress = interactive(), bfile = NULL, covariate = NULL,
                  covariate_name = NULL, genotypes = NULL, affected = NULL, markers = NULL,
                  adaptive = FALSE, adaptive_hits = 20, extract = NULL, exclude = NULL,
                  keep = NULL, remove = NULL, chr = NULL, from_bp = NULL, to_bp = NULL,
                  maf = NULL, family_wise = 0, vcf = NULL, pheno = NULL, pheno_name = NULL,
                  region = NULL, vcf_filter = FALSE, id_delim = NULL) {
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
    stop("'threads' must be a whole number from 0 (the CPUs this process may run on) to 4096",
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
  form <- input_form(map, ped, bfile, vcf, genotypes, pheno)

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
                    vcf = vcf_request(vcf, covariate, covariate_name, region, vcf_filter,
                                      id_delim, inputs),
                    data = data_request(genotypes, affected, covariate, covariate_name, markers))
  request <- pheno_request(request, pheno, pheno_name, inputs)
  request$selection <- selection_request(extract, exclude, keep, remove, chr, from_bp, to_bp,
                                         maf, inputs, if (form == "data") request$map)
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

# Which input the arguments give: plain R data, a PLINK fileset, a VCF or BCF
# file, or the library's own map and pedigree.
input_form <- function(map, ped, bfile, vcf, genotypes, pheno) {
  given <- c(genotypes = !is.null(genotypes), bfile = !is.null(bfile), vcf = !is.null(vcf))
  if (sum(given) > 1L) {
    stop("give one input of ", paste0("'", names(given)[given], "'", collapse = " and "),
         call. = FALSE)
  }
  form <- if (any(given)) names(given)[given] else "pedigree"
  if (form == "genotypes") form <- "data"
  if (form == "pedigree" && (is.null(map) || is.null(ped))) {
    stop("give 'map' and 'ped', or 'bfile' with 'covariate', or 'vcf' with 'covariate' and ",
         "'pheno', or 'genotypes' with 'affected' and 'covariate'", call. = FALSE)
  }
  if (form == "vcf" && is.null(pheno)) {
    stop("'pheno' is needed with 'vcf': a VCF carries no affection (give a file or a data ",
         "frame of FID, IID and the phenotype, 1 unaffected and 2 affected)", call. = FALSE)
  }
  if (!is.null(pheno) && !form %in% c("bfile", "vcf")) {
    stop("'pheno' goes with 'bfile' or 'vcf'; the ",
         if (form == "data") "'affected' argument" else "pedigree's sixth column",
         " gives the affection here", call. = FALSE)
  }
  form
}

# --vcf: the file, the region, the FILTER rule and how sample names split
# into FID and IID; covariates as with a fileset, joined by the library,
# which knows the samples.
vcf_request <- function(vcf, covariate, covariate_name, region, vcf_filter, id_delim, inputs) {
  if (!(is.character(vcf) && length(vcf) == 1L && !is.na(vcf) && nzchar(vcf))) {
    stop("'vcf' must be one file path (a .vcf, .vcf.gz compressed with bgzip, or .bcf)",
         call. = FALSE)
  }
  if (!is.null(region) && !(is.character(region) && length(region) == 1L && !is.na(region) &&
                            grepl("^[^:[:space:]]+(:[0-9,]+(-[0-9,]+)?)?$", region))) {
    stop("'region' must be NULL or one region \"CHR:FROM-TO\" (or \"CHR\")", call. = FALSE)
  }
  check_flag(vcf_filter, "vcf_filter")
  if (!is.null(id_delim) && !(is.character(id_delim) && length(id_delim) == 1L &&
                              !is.na(id_delim) && nchar(id_delim, "bytes") == 1L &&
                              !grepl("[[:cntrl:]]", id_delim))) {
    stop("'id_delim' must be NULL or one character that splits each sample name into FID ",
         "and IID, e.g. \"_\"", call. = FALSE)
  }
  path <- absolute_path(vcf, "vcf")
  covar <- covariate_file(covariate, covariate_name, "vcf", inputs)
  # The reader's messages name the program's options; here they are arguments.
  arguments <- list(list(path = "--vcf-filter", label = "vcf_filter = TRUE"),
                    list(path = "--region", label = "'region'"),
                    list(path = "--id-delim ", label = "id_delim = "))
  list(input = 4L, vcf_path = path, region = null_to_empty(region),
       vcf_filter = if (vcf_filter) "1" else "", id_delim = null_to_empty(id_delim),
       covar_path = covar$path, names = covar$names, data = NULL, map = NULL,
       copies = c(covar$copies, arguments), files = list(vcf = path))
}

# The covariates of a file input: the path of a covariate file, or a data
# frame (FID, IID, covariate columns) written to a temporary file of PLINK's
# --covar layout. join: with a fileset, the .fam to join the data frame to
# here (see join_covariates); NULL leaves the join to the library.
covariate_file <- function(covariate, covariate_name, input, inputs, join = NULL) {
  copies <- list()
  if (is.data.frame(covariate)) {
    if (ncol(covariate) < 3L) {
      stop("a 'covariate' data frame needs the columns FID, IID and at least one covariate",
           call. = FALSE)
    }
    if (is.null(covariate_name)) covariate_name <- names(covariate)[-(1:2)]
    inputs$covar <- tempfile("talvo-covar-", fileext = ".txt")
    frame <- if (is.null(join)) covariate else join_covariates(covariate, join)
    write_id_table(frame, inputs$covar, "'covariate'")
    path <- inputs$covar
    copies <- list(list(path = inputs$covar, label = "the 'covariate' data frame"))
  } else if (is.character(covariate) && length(covariate) == 1L) {
    path <- absolute_path(covariate, "covariate")
  } else {
    stop(sprintf(paste0("with '%s', 'covariate' must be a data frame (FID, IID, covariate ",
                        "columns) or the path of a covariate file"), input), call. = FALSE)
  }
  if (!(is.character(covariate_name) && length(covariate_name) >= 1L &&
        !anyNA(covariate_name) && all(nzchar(covariate_name)))) {
    stop("'covariate_name' must name the covariate column(s) to analyse", call. = FALSE)
  }
  list(path = path, names = covariate_name, copies = copies)
}

# A data frame of FID, IID and value columns as a file of PLINK's --covar
# (and --pheno) layout: a header line, tab-separated fields, NA missing.
write_id_table <- function(frame, path, what) {
  header <- names(frame)
  frame[] <- lapply(frame, function(v) {
    v <- as_field(v)
    v[is.na(v)] <- "NA"
    v
  })
  check_text_cells(frame, what)
  writeLines(c(paste(header, collapse = "\t"), do.call(paste, c(frame, sep = "\t"))), path,
             useBytes = TRUE)
}

# --pheno and --pheno-name: the affection from a file of FID, IID and
# phenotype columns, or from such a data frame (its one phenotype column
# needs no name; TRUE/FALSE stand for 2 and 1).
pheno_request <- function(request, pheno, pheno_name, inputs) {
  if (is.null(pheno)) {
    if (!is.null(pheno_name)) stop("'pheno_name' names a column of 'pheno', which is not given",
                                   call. = FALSE)
    return(request)
  }
  if (is.data.frame(pheno)) {
    if (ncol(pheno) < 3L) {
      stop("a 'pheno' data frame needs the columns FID, IID and the phenotype (1 unaffected, ",
           "2 affected, 0, -9 or NA missing)", call. = FALSE)
    }
    if (is.null(pheno_name) && ncol(pheno) == 3L) pheno_name <- names(pheno)[3]
    pheno[] <- lapply(pheno, function(v) if (is.logical(v)) ifelse(v, 2L, 1L) else v)
    inputs$pheno <- tempfile("talvo-pheno-", fileext = ".txt")
    write_id_table(pheno, inputs$pheno, "'pheno'")
    path <- inputs$pheno
    request$copies <- c(request$copies,
                        list(list(path = inputs$pheno, label = "the 'pheno' data frame")))
  } else if (is.character(pheno) && length(pheno) == 1L && !is.na(pheno) && nzchar(pheno)) {
    path <- absolute_path(pheno, "pheno")
  } else {
    stop("'pheno' must be a data frame (FID, IID, phenotype columns) or the path of a ",
         "phenotype file", call. = FALSE)
  }
  if (!(is.character(pheno_name) && length(pheno_name) == 1L && !is.na(pheno_name) &&
        nzchar(pheno_name))) {
    stop("'pheno_name' must name the one phenotype column of 'pheno' to read the affection from",
         call. = FALSE)
  }
  request$pheno_path <- path
  request$pheno_name <- pheno_name
  request$files$pheno <- if (is.character(pheno)) path
  request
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
  # The library names the files it read: the temporary copies by what they hold.
  copies <- c(if (!is.null(inputs$map)) list(list(path = inputs$map, label = "the 'map' data frame")),
              if (!is.null(inputs$ped)) list(list(path = inputs$ped, label = "the 'ped' data frame")))
  list(input = 0L, map_path = map_path, ped_path = ped_path, names = NULL, data = NULL,
       map = map_table, copies = copies,
       files = list(map = if (is.character(map)) map_path, ped = if (is.character(ped)) ped_path))
}

# One call of the library's entry and what it leaves, as R objects: one
# result per covariate, every marker of the map a row (skipped ones with NA
# statistics and their status), the detail files as data frames.
run_request <- function(request, params, settings, result_path, workdir, parameters, kept) {
  paths <- request_paths(request, result_path)
  before <- detail_files(workdir)
  old <- setwd(workdir)
  on.exit(setwd(old), add = TRUE)
  outcome <- .Call(talvo_run_request_c, request$input, paths, params, settings, request$data,
                   request$selection)
  setwd(old)
  several <- length(request$names) > 1L
  tables <- if (several) paste0(result_path, ".", request$names) else result_path
  on.exit(unlink(c(tables, paste0(tables, ".minp"))), add = TRUE)
  if (isTRUE(outcome$interrupted)) signal_interrupt()
  if (outcome$status != 0L) failed_run(outcome, request$copies)
  for (w in library_messages(outcome$errors, request$copies)) warning(w, call. = FALSE)

  map <- if (!is.null(request$map)) {
    request$map
  } else if (!is.null(request$vcf_path)) {
    vcf_records(request$vcf_path, request$region)
  } else {
    read_map(request$map_path)
  }
  map <- selected_markers(map, outcome$marker_names)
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

# The paths and strings of the library's request: map, pedigree, fileset
# prefix, covariate file and names, missing value, phenotype file and name,
# result; VCF file, region, "1" to skip filtered records, sample name
# delimiter.
request_paths <- function(request, result_path) {
  c(null_to_empty(request$map_path), null_to_empty(request$ped_path),
    null_to_empty(request$prefix), null_to_empty(request$covar_path),
    paste(request$names, collapse = ","), "", null_to_empty(request$pheno_path),
    null_to_empty(request$pheno_name), result_path, null_to_empty(request$vcf_path),
    null_to_empty(request$region), null_to_empty(request$vcf_filter),
    null_to_empty(request$id_delim))
}

# The markers of a VCF or BCF file that a run has read and checked: its
# records' names, chromosomes and positions (of the region), in file order.
vcf_records <- function(path, region) {
  records <- .Call(talvo_vcf_records_c, path, null_to_empty(region))
  if (is.character(records)) stop(records, call. = FALSE)
  data.frame(mark = records$mark, chrom = records$chrom,
             location = format(records$location, scientific = FALSE, trim = TRUE),
             stringsAsFactors = FALSE)
}

# The selection as the library takes it: extract and exclude are marker names
# or the path of a file of them (one a line), keep and remove a data frame or
# matrix of FID and IID or the path of such a file; names and data frames go
# to temporary files. data_map: the markers of plain R data, whose
# chromosomes and positions the library cannot read from a file.
selection_request <- function(extract, exclude, keep, remove, chr, from_bp, to_bp, maf, inputs,
                              data_map) {
  marker_file <- function(x, name) {
    if (is.null(x)) return("")
    if (!(is.character(x) && !anyNA(x) && length(x) >= 1L)) {
      stop(sprintf("'%s' must be marker names or the path of a file of them", name),
           call. = FALSE)
    }
    if (length(x) == 1L && file.exists(x)) return(normalizePath(x))
    path <- tempfile(paste0("talvo-", name, "-"), fileext = ".txt")
    assign(name, path, envir = inputs)
    writeLines(x, path, useBytes = TRUE)
    path
  }
  individual_file <- function(x, name) {
    if (is.null(x)) return("")
    if (is.character(x) && length(x) == 1L && !is.na(x)) return(absolute_path(x, name))
    if (!((is.data.frame(x) || is.matrix(x)) && ncol(x) >= 2L)) {
      stop(sprintf(paste0("'%s' must be a data frame of FID and IID (its first two columns) ",
                          "or the path of a file of FID IID lines"), name), call. = FALSE)
    }
    x <- as.data.frame(x)
    ids <- data.frame(as_field(x[[1]]), as_field(x[[2]]), stringsAsFactors = FALSE)
    check_text_cells(ids, sprintf("'%s'", name))
    path <- tempfile(paste0("talvo-", name, "-"), fileext = ".txt")
    assign(name, path, envir = inputs)
    writeLines(paste(ids[[1]], ids[[2]]), path, useBytes = TRUE)
    path
  }
  if (!is.null(chr) && !((is.character(chr) || is.numeric(chr)) && length(chr) >= 1L &&
                         !anyNA(chr))) {
    stop("'chr' must be chromosomes, e.g. c(1:4, 22, \"X\") or \"1-4,22,X\"", call. = FALSE)
  }
  for (bound in c("from_bp", "to_bp")) {
    value <- get(bound)
    if (!is.null(value) && !is_whole(value, 0, 1e15)) {
      stop(sprintf("'%s' must be NULL or a whole number of base pairs", bound), call. = FALSE)
    }
  }
  if (!is.null(maf) && !(is.numeric(maf) && length(maf) == 1L && !is.na(maf) && maf >= 0 &&
                         maf <= 0.5)) {
    stop("'maf' must be NULL or a number from 0 to 0.5", call. = FALSE)
  }
  list(files = c(marker_file(extract, "extract"), marker_file(exclude, "exclude"),
                 individual_file(keep, "keep"), individual_file(remove, "remove"),
                 if (is.null(chr)) "" else paste(chr, collapse = ",")),
       window = c(if (is.null(from_bp)) NA_real_ else as.double(from_bp),
                  if (is.null(to_bp)) NA_real_ else as.double(to_bp)),
       maf = if (is.null(maf)) 0 else as.double(maf),
       chromosomes = if (!is.null(data_map)) ifelse(is.na(data_map$chrom), "0", data_map$chrom),
       positions = if (!is.null(data_map)) suppressWarnings(as.double(data_map$location)))
}

# The rows of map that the run took, in map order: the markers it named in
# its turns (all of them without a selection).
selected_markers <- function(map, names) {
  if (is.null(names) || (length(names) == nrow(map) && all(names == map$mark))) return(map)
  at <- integer(length(names))
  from <- 1L
  for (i in seq_along(names)) {
    hit <- which(map$mark[from:nrow(map)] == names[i])[1]
    at[i] <- from + hit - 1L
    from <- at[i] + 1L
  }
  map[at, , drop = FALSE]
}

# What an R interrupt (Ctrl-C) that stopped the run becomes: the condition R
# itself signals, then back to the top level, as after any interrupt.
signal_interrupt <- function() {
  signalCondition(structure(class = c("interrupt", "condition"),
                            list(message = "", call = NULL)))
  invokeRestart("abort")
}

# The library's error and warning texts without its "exiting..." lines, one
# entry per message; a temporary copy of an R object is named by what it
# holds (copies: list(path, label)), never by its file.
library_messages <- function(messages, copies = list()) {
  out <- vapply(messages, function(m) {
    lines <- trimws(strsplit(m, "\n", fixed = TRUE)[[1]])
    paste(lines[nzchar(lines) & lines != "exiting..."], collapse = "\n")
  }, "", USE.NAMES = FALSE)
  for (copy in copies) out <- gsub(copy$path, copy$label, out, fixed = TRUE)
  out[nzchar(out)]
}

failed_run <- function(outcome, copies = list()) {
  msg <- paste(library_messages(outcome$errors, copies), collapse = "\n")
  if (!nzchar(msg)) msg <- "the analysis stopped without a message"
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
  full$permuted <- permuted_rows(full)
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
  covar <- covariate_file(covariate, covariate_name, "bfile", inputs,
                          join = paste0(prefix, ".fam"))
  bim <- paste0(prefix, ".bim")
  map <- if (file.exists(bim)) {
    b <- utils::read.table(bim, colClasses = "character", comment.char = "")
    data.frame(mark = b[[2]], chrom = b[[1]], location = b[[4]], stringsAsFactors = FALSE)
  } else {
    data.frame(mark = character(), chrom = character(), location = character())
  }
  list(input = 1L, prefix = prefix, covar_path = covar$path, names = covar$names,
       data = NULL, map = map, copies = covar$copies, files = list(bfile = prefix))
}

# The covariate data frame joined to the fileset's individuals here, by its
# first two columns (family and individual identifiers), so that what fails
# to join is said in the terms of the data frame: one row per individual of
# the .fam, in its order, NA where the data frame has none. Individuals that
# do not join keep a missing covariate; with none joined, no marker can be
# analysed, and each gets its row with the status that says so.
join_covariates <- function(covariate, fam_path) {
  if (!file.exists(fam_path)) return(covariate)  # the library names the missing file
  fam <- utils::read.table(fam_path, colClasses = "character", comment.char = "",
                           quote = "")[1:2]
  ids <- names(covariate)[1:2]
  fid <- as_field(covariate[[1]])
  iid <- as_field(covariate[[2]])
  key <- paste(fid, iid, sep = "\r")
  twice <- which(duplicated(key))
  if (length(twice)) {
    first <- match(key[twice[1]], key)
    stop(sprintf("the 'covariate' data frame holds individual '%s %s' (columns '%s' and '%s') twice: rows %d and %d",
                 fid[first], iid[first], ids[1], ids[2], first, twice[1]), call. = FALSE)
  }
  at <- match(paste(fam[[1]], fam[[2]], sep = "\r"), key)
  who <- function(f, i, k) paste0("'", f[k], " ", i[k], "'", collapse = ", ")
  missing <- which(is.na(at))
  if (length(missing)) {
    warning(sprintf(paste0("%d of the %d individuals of %s have no row in the 'covariate' data ",
                           "frame, joined by its columns '%s' (family) and '%s' (individual), ",
                           "and have no covariate: %s%s%s"),
                    length(missing), nrow(fam), fam_path, ids[1], ids[2],
                    who(fam[[1]], fam[[2]], utils::head(missing, 3)),
                    if (length(missing) > 3) ", ..." else "",
                    if (length(missing) == nrow(fam) && nrow(covariate)) {
                      sprintf("; the data frame's first row is %s: are the columns swapped?",
                              who(fid, iid, 1L))
                    } else ""), call. = FALSE)
  }
  unused <- setdiff(seq_along(key), at)
  if (length(unused)) {
    warning(sprintf(paste0("%d rows of the 'covariate' data frame are no individual of %s ",
                           "(columns '%s' and '%s') and are ignored: %s%s"),
                    length(unused), fam_path, ids[1], ids[2],
                    who(fid, iid, utils::head(unused, 3)),
                    if (length(unused) > 3) ", ..." else ""), call. = FALSE)
  }
  joined <- covariate[at, , drop = FALSE]
  joined[[1]] <- fam[[1]]
  joined[[2]] <- fam[[2]]
  rownames(joined) <- NULL
  joined
}

# Plain R data: allele counts, affection, covariates and marker names go to
# the library as they are, without a file between.
data_request <- function(genotypes, affected, covariate, covariate_name, markers) {
  genotypes <- genotype_matrix(genotypes)
  n <- nrow(genotypes)
  if (n == 0L || ncol(genotypes) == 0L) {
    stop(sprintf(paste0("'genotypes' must have a row per individual and a column per marker; ",
                        "it has %d rows and %d columns"), n, ncol(genotypes)), call. = FALSE)
  }
  if (all(is.na(genotypes))) {
    stop("'genotypes' must hold allele counts 0, 1, 2 (NA missing); every value is NA",
         call. = FALSE)
  }
  map <- marker_table(markers, genotypes)
  affection <- affection_codes(affected, n)
  covariates <- covariate_columns(covariate, covariate_name, n)
  ids <- rownames(genotypes)
  list(input = 3L, names = colnames(covariates),
       data = list(genotypes, map$mark, ids, affection, covariates, colnames(covariates)),
       map = map, copies = list(), files = list())
}

# The genotypes as the library takes them, without a copy: a SnpMatrix (a raw
# matrix of its codes 0 missing, 1, 2, 3 for 0, 1, 2 copies of allele 2) and
# a raw matrix of those codes as bytes, an integer (or logical) matrix of
# counts as ints, a double matrix of counts as doubles. Only a data frame is
# made a matrix first.
genotype_matrix <- function(genotypes) {
  snp_matrix <- methods::is(genotypes, "SnpMatrix")
  if (is.data.frame(genotypes)) genotypes <- as.matrix(genotypes)
  if (!(snp_matrix || (is.matrix(genotypes) &&
                       (is.numeric(genotypes) || is.logical(genotypes) || is.raw(genotypes))))) {
    stop("'genotypes' must be a matrix of allele counts (0, 1, 2, NA) with individuals in ",
         "rows and markers in columns, a raw matrix of snpStats codes or a SnpMatrix",
         call. = FALSE)
  }
  bad <- .Call(talvo_first_bad_count_c, genotypes)
  if (!is.null(bad)) {
    what <- if (is.raw(genotypes)) {
      "snpStats codes 00 (missing), 01, 02 or 03 (uncertain genotypes are not taken)"
    } else {
      "allele counts 0, 1, 2 or NA"
    }
    stop(sprintf(paste0("'genotypes' must hold %s (individuals in rows, markers in columns); ",
                        "row %d, column %d holds %s"),
                 what, as.integer(bad[1]), as.integer(bad[2]), format(bad[3])), call. = FALSE)
  }
  genotypes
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
  values <- unique(affected[!is.na(affected)])
  if (!length(values)) {
    stop("'affected' must be TRUE/FALSE, 0/1 (1 affected) or 1/2 (2 affected), NA missing; ",
         "every value is NA", call. = FALSE)
  }
  if (is.logical(affected)) return(ifelse(affected, 2, 1))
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
  empty <- names(values)[vapply(values, function(v) all(is.na(v)), TRUE)]
  if (length(empty)) {
    stop("'covariate' must hold values to order by (NA missing); every value of ", empty[1],
         " is NA", call. = FALSE)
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

# The printed result: what the run did and how far its smallest pval.perm
# can be read, then the table.
print.talvo_result <- function(x, ...) {
  cat(format_summary(x), sep = "\n")
  cat("\n")
  print(structure(x, class = "data.frame", parameters = NULL, details = NULL, workdir = NULL),
        ...)
  invisible(x)
}

format_summary <- function(x) {
  params <- attr(x, "parameters")
  status <- if (is.null(x$status)) rep("ok", nrow(x)) else x$status
  analysed <- status == "ok" & !is.na(x$pval.raw)
  permuted <- permuted_rows(x) & analysed
  skipped <- table(factor(status[status != "ok"], c("too_few_affected", "too_few_unaffected")))
  lines <- sprintf("TALVO result: %d markers, %d analysed, %d permuted, %d skipped%s",
                   nrow(x), sum(analysed), sum(permuted), sum(status != "ok"),
                   if (sum(skipped)) {
                     sprintf(" (%d with fewer than 20 affected, %d with fewer than 20 unaffected)",
                             skipped[[1]], skipped[[2]])
                   } else "")
  if (!is.null(params$threshold)) {
    lines <- c(lines, sprintf(paste0("  test %s, variant %d, %s order; markers with pval.raw ",
                                     "below %g permuted, up to %d replicates each"),
                              params$test, params$variant, params$order, params$threshold,
                              params$permutations))
  }
  if (any(permuted)) {
    rows <- which(permuted)
    best <- rows[order(x$pval.perm[rows], x$pval.raw[rows])[1]]
    p <- x$pval.perm[best]
    b <- x$total_permutation[best]
    lines <- c(lines, if (p <= 0) {
      sprintf(paste0("  smallest pval.perm: 0 at %s: none of its %d replicates reached its ",
                     "pval.raw, so p < %.3g (1 / replicates), not p = 0"), x$mark[best], b, 1 / b)
    } else {
      sprintf(paste0("  smallest pval.perm: %.3g at %s (%d of %d replicates reached its ",
                     "pval.raw; sd %.2g); %d replicates resolve p down to %.3g"),
              p, x$mark[best], as.integer(round(p * b)), b, x$sd.pval[best], b, 1 / b)
    })
    lines <- c(lines, sprintf(paste0("  pval.perm is each marker's own p-value, corrected for ",
                                     "the scan over the cuts, not for the %d markers tested"),
                              sum(permuted)))
  } else if (any(analysed)) {
    lines <- c(lines, paste0("  no marker permuted: pval.raw is the best cut's p-value, not ",
                             "corrected for the scan over the cuts"))
  } else {
    lines <- c(lines, "  no marker could be analysed: its status says why")
  }
  if (isTRUE(params$adaptive)) {
    lines <- c(lines, sprintf(paste0("  adaptive permutation (%d hits): a marker stopped early ",
                                     "has pval.perm = hits / replicates, an estimate with a ",
                                     "relative error of about %.0f%%"),
                              params$adaptive_hits, 100 / sqrt(params$adaptive_hits)))
  }
  lines
}

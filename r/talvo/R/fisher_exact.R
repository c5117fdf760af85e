# The library's exact test (network algorithm) for an r x c table.

# The library returns the observed table's probability multiplied by this
# factor (its path tolerance); it is divided out for the caller.
path_tolerance <- exp(3.45254e-7)

fisher_exact <- function(x, workspace = 2000000) {
  name <- deparse1(substitute(x))
  if (is.data.frame(x)) x <- as.matrix(x)
  if (!is.matrix(x) || !is.numeric(x)) {
    stop("'x' must be a numeric matrix of counts", call. = FALSE)
  }
  if (nrow(x) < 2L || ncol(x) < 2L) {
    stop("'x' must have at least two rows and two columns", call. = FALSE)
  }
  if (anyNA(x) || any(!is.finite(x)) || any(x < 0) || any(x != round(x))) {
    stop("'x' must hold non-negative whole numbers", call. = FALSE)
  }
  if (sum(x) == 0) stop("'x' holds no counts", call. = FALSE)
  if (!is_whole(workspace, 1000, .Machine$integer.max)) {
    stop("'workspace' must be a whole number from 1000 to ", .Machine$integer.max,
         call. = FALSE)
  }
  out <- .Call(talvo_fexact_c, as.double(x), nrow(x), ncol(x), as.integer(workspace))
  if (out$status != 0L) {
    # The test reports a full workspace once per array that does not fit.
    lines <- unique(strsplit(trimws(paste(out$errors, collapse = "")), "\n", fixed = TRUE)[[1]])
    stop(paste(lines, collapse = "\n"), "\n(a larger 'workspace' may help; it is now ",
         format(workspace, scientific = FALSE), ")", call. = FALSE)
  }
  structure(list(p.value = min(1, out$p_value),
                 observed.prob = out$observed_prob / path_tolerance,
                 method = "Fisher's exact test (network algorithm)",
                 alternative = "two.sided",
                 data.name = name),
            class = "htest")
}

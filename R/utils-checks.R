# Argument checks.  Each stops with an error of class "tavrik_error" that
# names the call `call`, the exported function the user called, and most
# give back the argument as the function uses it.

# The method of the request `req`, checked, for the function whose call is
# `call`.  `[[` reads a field from an environment, as Rook servers give a
# request, and from a list alike, NULL when it is absent.
check_request <- function(req, call) {
  if (!is.environment(req) && (!is.list(req) || is.object(req))) {
    abort(sprintf(paste(
      "`req` must be a request: an environment, as Rook servers give it,",
      "or a list, not %s."
    ), describe(req)), call)
  }
  method <- req[["REQUEST_METHOD"]]
  if (!is.character(method) || length(method) != 1L || is.na(method)) {
    abort(sprintf(paste(
      "`req` must hold the request method as a string in REQUEST_METHOD,",
      "not %s."
    ), describe(method)), call)
  }
  method
}

# Stops with an error that names the call `call` unless `x`, the argument
# `name`, is TRUE or FALSE.
check_flag <- function(x, name, call) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    abort(sprintf("`%s` must be TRUE or FALSE, not %s.", name, describe(x)),
          call)
  }
}

# Whether `x` is one whole number, not NA, from `least` up; Inf too when
# `infinite` is TRUE.
is_count <- function(x, least, infinite = FALSE) {
  is.numeric(x) && !is.object(x) && length(x) == 1L && !is.na(x) &&
    (is.finite(x) || (infinite && x == Inf)) && x >= least &&
    x == floor(x)
}

# Stops with an error that names the call `call` unless `x`, the argument
# `name`, is a cap: `what` (such as "one whole number") from 1 up, or Inf.
# `max_ranges` caps the ranges of a field, `media_chunk` the bytes of a
# media answer.
check_cap <- function(x, name, what, call) {
  if (!is_count(x, 1, infinite = TRUE)) {
    abort(sprintf("`%s` must be %s from 1 up, or Inf, not %s.", name, what,
                  show_count(x)), call)
  }
}

# Stops with an error that names the call `call` unless `precompressed` is
# NULL or a named character vector of codings and file suffixes.
check_precompressed <- function(precompressed, call) {
  if (is.null(precompressed)) return(invisible())
  codings <- names(precompressed)
  ok <- is.character(precompressed) && !is.object(precompressed) &&
    length(precompressed) > 0L && !anyNA(precompressed) &&
    all(nzchar(precompressed)) && !any(grepl("[/\\\\]", precompressed)) &&
    !is.null(codings) && !anyNA(codings) &&
    all(grepl("^[!#$%&'*+.^_`|~0-9A-Za-z-]+$", codings)) &&
    !anyDuplicated(ascii_lower(codings))
  if (!ok) {
    abort(sprintf(paste(
      "`precompressed` must be NULL or a character vector of file suffixes",
      "named by their codings, such as c(br = \".br\", gzip = \".gz\"),",
      "not %s."
    ), describe(precompressed)), call)
  }
}

# The header fields given by a caller, as a named list of strings, checked
# for the function whose call is `call`.
check_headers <- function(headers, call) {
  if (is.null(headers)) return(list())
  strings <- if (is.list(headers)) {
    all(vapply(headers, function(h) {
      is.character(h) && length(h) == 1L && !is.na(h)
    }, NA))
  } else {
    is.character(headers) && !anyNA(headers)
  }
  named <- !is.null(names(headers)) && all(nzchar(names(headers))) &&
    !anyNA(names(headers))
  if (is.object(headers) || !strings || (length(headers) && !named)) {
    abort(sprintf(paste(
      "`headers` must be a named list of strings or a named character",
      "vector, or NULL, not %s."
    ), describe(headers)), call)
  }
  framing <- ascii_lower(names(headers)) %in%
    c("content-length", "content-range", "transfer-encoding")
  if (any(framing)) {
    abort(sprintf("`headers` must not give %s, which frames the body.",
                  names(headers)[framing][[1L]]), call)
  }
  as.list(headers)
}

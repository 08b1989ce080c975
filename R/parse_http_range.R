#' Read a Range field
#'
#' Reads the `Range` field of a request, as RFC 9110, sections 14.1 and 14.2,
#' define it, into the byte ranges of a representation of `size` bytes that a
#' server can send: `bytes=0-499` asks for the first 500 bytes, `bytes=500-`
#' for all from the 501st on, `bytes=-500` for the last 500, and
#' `bytes=0-99,200-299` for two ranges.
#'
#' A field that is to be ignored gives `NULL`, and the server then sends the
#' whole representation with status 200:
#' * the field is absent (`NULL` or `NA`);
#' * its unit is not `bytes` (in any case);
#' * it does not follow the grammar `bytes=` range-spec *( "," range-spec ),
#'   where a range-spec is `first-last`, `first-` or `-suffix`, positions are
#'   digits only, and empty list elements are allowed. Spaces and tabs are
#'   allowed at both ends, after `=`, around commas and around `-`, where
#'   they leave no doubt of the meaning, as most servers read them; they are
#'   not allowed between the unit and `=`;
#' * a range ends before it starts (`bytes=5-1`), which makes the whole field
#'   invalid;
#' * it has more than `max_ranges` ranges, a cap on the work that one request
#'   can ask for;
#' * `size` is 0: the empty representation is sent whole.
#'
#' Otherwise the result holds the satisfiable ranges, in bytes counted from 0,
#' their ends included, as `Content-Range` writes them:
#' * `first-last` and `first-` are satisfiable when `first` is below `size`;
#'   the end is cut to `size - 1`;
#' * `-suffix` is satisfiable when `suffix` is above 0, and means the last
#'   `suffix` bytes, or all of them when there are fewer.
#'
#' Ranges that overlap or touch, where one ends just before the next starts,
#' are merged into one, which takes the place of the first of them in the
#' order of the request; the others keep that order (RFC 9110, section 14.2).
#' No row means that no range is satisfiable: the server answers 416 Range
#' Not Satisfiable, with `Content-Range: bytes */size`.
#'
#' Whatever the client sends is never an error or a warning: positions of any
#' number of digits are read, those from 2^53 on counting as larger than any
#' size, and reading takes time linear in the length of the field.
#'
#' @param x The value of the `Range` field, as a Rook server hands it to a
#'   handler (`req$HTTP_RANGE`): a string, or `NULL` or `NA` when the request
#'   has none. A field given as several strings is not a valid one.
#' @param size The length of the representation in bytes: one whole number
#'   from 0 up. It may exceed 2^31.
#' @param max_ranges The most ranges that a field may have to be honoured: one
#'   whole number from 1 up, or `Inf` for no cap.
#' @return `NULL` when the field is to be ignored; otherwise a numeric matrix
#'   with the columns `start` and `end` and a row for each satisfiable range,
#'   possibly none.
#' @seealso [serve_file()], which answers a range request for a file;
#'   [http_precondition()], which tells whether the `Range` field counts.
#' @export
#' @examples
#' parse_http_range("bytes=0-499", 10000)
#' parse_http_range("bytes=-500", 10000)
#' parse_http_range("bytes=9500-", 10000)
#' # Overlapping ranges are merged; an unsatisfiable one is dropped.
#' parse_http_range("bytes=500-700, 0-99, 600-999, 20000-", 10000)
#' # No satisfiable range: answer 416.
#' parse_http_range("bytes=20000-", 10000)
#' # Ignored: answer 200 with the whole representation.
#' parse_http_range("items=0-5", 10000)
#' parse_http_range("bytes=5-1", 10000)
parse_http_range <- function(x, size, max_ranges = 100L) {
  if (!is_count(size, 0)) {
    abort(sprintf(
      "`size` must be one whole number of bytes from 0 up, not %s.",
      show_count(size)
    ), sys.call())
  }
  if (!is_count(max_ranges, 1, infinite = TRUE)) {
    abort(sprintf(paste(
      "`max_ranges` must be one whole number from 1 up, or Inf, not %s."
    ), show_count(max_ranges)), sys.call())
  }
  if (is.null(x) || (length(x) == 1L && is.atomic(x) && is.na(x))) {
    return(NULL)
  }
  if (!is.character(x)) {
    abort(sprintf("`x` must be the value of a Range field: a string, NULL or NA, not %s.",
                  describe(x)), sys.call())
  }
  if (length(x) != 1L || size == 0) return(NULL)
  read_ranges(as_bytes(x), size, max_ranges)
}

# The satisfiable ranges of the field `x` (one string marked as bytes) for
# a representation of `size` bytes, as parse_http_range() gives them.
read_ranges <- function(x, size, max_ranges) {
  # The whole field is checked first, by an anchored expression whose
  # repetitions are all possessive: linear time, whatever the field.
  if (!grepl(range_field, x, perl = TRUE, useBytes = TRUE)) return(NULL)
  specs <- strsplit(sub("^[^=]*=", "", x, useBytes = TRUE), ",",
                    fixed = TRUE)[[1L]]
  specs <- gsub("[ \t]", "", specs, useBytes = TRUE)
  specs <- specs[nzchar(specs)]
  if (!length(specs) || length(specs) > max_ranges) return(NULL)
  dash <- regexpr("-", specs, fixed = TRUE, useBytes = TRUE)
  first <- substr(specs, 1L, dash - 1L)
  last <- substring(specs, dash + 1L)
  suffix <- !nzchar(first)
  first_pos <- position(first)
  last_pos <- position(last)
  # An int-range that ends before it starts spoils the whole field.
  closed <- !suffix & nzchar(last)
  if (any(closed & position_less(last, first, last_pos, first_pos))) {
    return(NULL)
  }
  start <- ifelse(suffix, pmax(size - last_pos, 0), first_pos)
  end <- ifelse(suffix | !closed, size - 1, pmin(last_pos, size - 1))
  keep <- ifelse(suffix, last_pos > 0, first_pos < size)
  merge_ranges(start[keep], end[keep])
}

# The grammar of the field, with blanks where they leave the meaning certain.
range_field <- local({
  blank <- "[ \t]*+"
  spec <- paste0("(?:[0-9]++", blank, "-", blank, "[0-9]*+|-", blank,
                 "[0-9]++)")
  element <- paste0(blank, "(?:", spec, blank, ")?+")
  paste0("^", blank, "[Bb][Yy][Tt][Ee][Ss]=", element, "(?:,", element,
         ")*+$")
})

# The values of positions written as digits ("" for none, which is NA).
# Leading zeros are dropped first, so that any number of them is read; a
# number from 2^53 on, where doubles stop holding every whole number, counts
# as infinite: larger than any size.
position <- function(digits) {
  digits <- sub("^0++(?=[0-9])", "", digits, perl = TRUE, useBytes = TRUE)
  width <- nchar(digits, type = "bytes")
  value <- rep_len(NA_real_, length(digits))
  short <- width > 0L & width <= 16L
  value[short] <- as.numeric(digits[short])
  value[width > 16L | value >= 2^53] <- Inf
  value
}

# Whether the positions `a` are below the positions `b`, from their values
# and, where both are infinite, from their digits: the longer is larger,
# and digits of one length compare as their bytes do.
position_less <- function(a, b, a_value, b_value) {
  less <- a_value < b_value
  huge <- which(is.infinite(a_value) & is.infinite(b_value))
  for (i in huge) {
    ai <- sub("^0++", "", a[[i]], perl = TRUE, useBytes = TRUE)
    bi <- sub("^0++", "", b[[i]], perl = TRUE, useBytes = TRUE)
    na <- nchar(ai, type = "bytes")
    nb <- nchar(bi, type = "bytes")
    less[[i]] <- if (na != nb) {
      na < nb
    } else {
      diff <- as.integer(charToRaw(ai)) - as.integer(charToRaw(bi))
      any(diff != 0L) && diff[diff != 0L][[1L]] < 0L
    }
  }
  less
}

# The ranges from `start` to `end` with those that overlap or touch merged:
# each merged range stands where the first of its ranges stood, and the
# others keep their order.  A matrix with the columns start and end.
merge_ranges <- function(start, end) {
  n <- length(start)
  if (n > 1L) {
    o <- order(start, end, method = "radix")
    s <- start[o]
    e <- cummax(end[o])
    # A range starts a new group when it starts after every range before it
    # ends, with a byte between them.
    group <- cumsum(c(TRUE, s[-1L] > e[-n] + 1))
    first_at <- vapply(split(o, group), min, 0L)
    start <- vapply(split(s, group), min, 0)[order(first_at)]
    end <- vapply(split(e, group), max, 0)[order(first_at)]
  }
  matrix(c(start, end), ncol = 2L,
         dimnames = list(NULL, c("start", "end")))
}

# Whether `x` is one whole number, not NA, from `least` up; Inf too when
# `infinite` is TRUE.
is_count <- function(x, least, infinite = FALSE) {
  is.numeric(x) && !is.object(x) && length(x) == 1L && !is.na(x) &&
    (is.finite(x) || (infinite && x == Inf)) && x >= least &&
    x == floor(x)
}

# A number shown in a message as it was given; anything else described.
show_count <- function(x) {
  if (is.numeric(x) && !is.object(x) && length(x) == 1L && !is.na(x)) {
    format(x, digits = 15L)
  } else {
    describe(x)
  }
}

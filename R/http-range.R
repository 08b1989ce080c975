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
#' * it is not `bytes=` and a comma-separated list of ranges, each of them
#'   `first-last`, `first-` or `-suffix`, where positions are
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
  check_cap(max_ranges, "max_ranges", "one whole number", sys.call())
  if (is.null(x) || (length(x) == 1L && is.atomic(x) && is.na(x))) {
    return(NULL)
  }
  if (!is.character(x)) {
    abort(sprintf(paste(
      "`x` must be the value of a Range field: a string, NULL or NA,",
      "not %s."
    ), describe(x)), sys.call())
  }
  if (length(x) != 1L || size == 0) return(NULL)
  read_ranges(x, size, max_ranges)
}

# The satisfiable ranges of the field `x` (one string) for a representation
# of `size` bytes, as parse_http_range() gives them.  Read from its bytes
# with vector operations, without regular expressions, whose compilation
# alone would cost more than the rest: the field is cut into tokens (runs
# of digits, runs of blanks, commas and dashes), the tokens without the
# blanks must make comma-separated elements "9-9", "9-" or "-9", and a blank
# may not part two runs of digits.
read_ranges <- function(x, size, max_ranges) {
  bytes <- as.integer(charToRaw(x))
  equals <- match(61L, bytes)
  if (is.na(equals)) return(NULL)
  # The unit, after any blanks, up to the "=": "bytes" in any case.
  unit <- bytes[seq_len(equals - 1L)]
  unit <- unit[cumsum(unit != 32L & unit != 9L) > 0L]
  if (length(unit) != 5L ||
        any((unit + 32L * (unit < 97L)) != bytes_unit)) {
    return(NULL)
  }
  bytes <- bytes[-seq_len(equals)]
  kind <- range_kind[bytes + 1L]
  n <- length(kind)
  if (!n || anyNA(kind)) return(NULL)
  # Tokens start where the kind changes, and at every comma and dash.
  start <- seq_len(n)[c(TRUE, kind[-1L] != kind[-n] | kind[-1L] > 2L)]
  token <- kind[start]
  end <- c(start[-1L] - 1L, n)
  solid <- token != 2L
  token <- token[solid]
  start <- start[solid]
  end <- end[solid]
  m <- length(token)
  if (!m || any(token[-1L] == 1L & token[-m] == 1L)) return(NULL)
  elements <- strsplit(rawToChar(as.raw(token_letter[token])), ",",
                       fixed = TRUE)[[1L]]
  elements <- elements[nzchar(elements)]
  if (!length(elements) || !all(elements %in% range_forms)) return(NULL)
  if (length(elements) > max_ranges) return(NULL)

  # The numbers of each element, around its dash: `first` and `last`, NA
  # where it has none.  `before` and `after` index the runs of digits.
  digits <- which(token == 1L)
  value <- position(bytes, start[digits], end[digits])
  dash <- which(token == 4L)
  before <- match(dash - 1L, digits)
  after <- match(dash + 1L, digits)
  first <- value[before]
  last <- value[after]
  suffix <- is.na(first)
  closed <- !suffix & !is.na(last)
  # An int-range that ends before it starts spoils the whole field; numbers
  # too large for doubles are compared by their digits.
  huge <- which(closed & first == Inf & last == Inf)
  for (i in huge) {
    run <- function(k) start[digits[[k]]]:end[digits[[k]]]
    if (digits_less(bytes, run(after[[i]]), run(before[[i]]))) return(NULL)
  }
  if (any(closed & last < first)) return(NULL)
  # A suffix-range is the last bytes; others end at their last or the end.
  start <- first
  start[suffix] <- size - last[suffix]
  start[start < 0] <- 0
  end <- last
  end[suffix | !closed | last > size - 1] <- size - 1
  keep <- (suffix & last > 0) | (!suffix & first < size)
  merge_ranges(start[keep], end[keep])
}

# What each byte of the ranges is, indexed by the byte plus one: 1 a digit,
# 2 a blank, 3 a comma, 4 a dash, NA anything else; the letter by which each
# token shows; the elements that those letters may make; the unit's bytes.
range_kind <- local({
  kind <- rep(NA_integer_, 256L)
  kind[utf8ToInt("0123456789") + 1L] <- 1L
  kind[utf8ToInt(" \t") + 1L] <- 2L
  kind[utf8ToInt(",") + 1L] <- 3L
  kind[utf8ToInt("-") + 1L] <- 4L
  kind
})
token_letter <- utf8ToInt("9_,-")
range_forms <- c("9-9", "9-", "-9")
bytes_unit <- utf8ToInt("bytes")

# The values of the runs of digits from `start` to `end` in `bytes`.
# Leading zeros are skipped, so that any number of them is read; a number
# from 2^53 on, where doubles stop holding every whole number, counts as
# infinite: larger than any size.
position <- function(bytes, start, end) {
  significant <- seq_along(bytes)[bytes != 48L]
  # The first byte of each run that is not a zero, or its last byte.
  first <- significant[findInterval(start - 1L, significant) + 1L]
  first[is.na(first) | first > end] <- end[is.na(first) | first > end]
  width <- end - first + 1L
  value <- rep_len(Inf, length(start))
  short <- which(width <= 16L)
  if (length(short)) {
    value[short] <- as.numeric(substring(rawToChar(as.raw(bytes)),
                                         first[short], end[short]))
  }
  value[value >= 2^53] <- Inf
  value
}

# Whether the number whose digits are bytes `a` of `bytes` is below the one
# of bytes `b`: for numbers too large for doubles.  Past their leading
# zeros, the longer is larger, and digits of one length compare as bytes.
digits_less <- function(bytes, a, b) {
  a <- bytes[a]
  b <- bytes[b]
  a <- a[cumsum(a != 48L) > 0L]
  b <- b[cumsum(b != 48L) > 0L]
  if (length(a) != length(b)) return(length(a) < length(b))
  diff <- a - b
  any(diff != 0L) && diff[diff != 0L][[1L]] < 0L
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
    # ends, with a byte between them.  In this order a group's first range
    # has its start, and its last the cumulative maximum of the ends.
    new <- c(TRUE, s[-1L] > e[-n] + 1)
    group <- cumsum(new)
    last <- c(new[-1L], TRUE)
    # Where each group stood in the request: its earliest range.
    by_place <- order(group, o, method = "radix")
    place <- o[by_place][c(TRUE, group[by_place][-1L] != group[by_place][-n])]
    back <- order(place, method = "radix")
    start <- s[new][back]
    end <- e[last][back]
  }
  matrix(c(start, end), ncol = 2L,
         dimnames = list(NULL, c("start", "end")))
}

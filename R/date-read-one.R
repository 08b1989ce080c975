#' @include date-shapes.R date-seconds.R
NULL

# One date, read from its bytes with a few primitives and scalar arithmetic:
# the common case of a server reading one request field, whose spelling the
# client picks.  A regular expression is compiled anew on every call, which
# alone costs about what strptime() does.
#
# The bytes are tried first as the two shapes nearest to their layouts at
# their width, then as the shape that their kinds make (see
# date-shapes.R), looked up among the shapes that reading takes.  The shape
# gives each byte a role, which says what the byte stands for and which
# bytes may stand there, and weights that turn what the bytes stand for
# into the parts of the date in one matrix product.  When no shape fits,
# the same again without blanks around the text and, by default, with each
# run of blanks made one blank.
#
# Seconds since 1970-01-01 00:00:00 UTC of the date `x` (one string, not
# NA) read as `reading` (strict_reading or default_reading) says, NA when
# it is no date.  The clock is read only for a two-digit year.
read_one_date <- function(x, reading) {
  bytes <- as.integer(charToRaw(x))
  repeat {
    n <- length(bytes)
    # No shape is wider than the layouts' widest text.
    if (n < length(reading$nearest_readers)) {
      for (read in reading$nearest_readers[[n + 1L]]) {
        secs <- read(bytes)
        if (!is.null(secs)) return(secs)
      }
      k <- if (n) reading$shape_of_text[[rawToChar(byte_kind[bytes + 1L])]]
      if (!is.null(k)) {
        read <- kept_readers[[reading$mode]][[k]]
        if (is.null(read)) read <- keep_reader(reading, k)
        secs <- read(bytes)
        return(if (is.null(secs)) NA_real_ else secs)
      }
    }
    bytes <- tidy_bytes(bytes, reading$strict)
    if (is.null(bytes)) return(NA_real_)
  }
}

# The reader of the shape `k` of `reading`, made the first time a date of
# that shape is met and kept for the next: a server sees few shapes.
keep_reader <- function(reading, k) {
  read <- shape_reader(reading, k)
  kept_readers[[reading$mode]][[k]] <- read
  read
}
kept_readers <- new.env(parent = emptyenv())
kept_readers$strict <- vector("list", length(strict_reading$shapes))
kept_readers$default <- vector("list", length(default_reading$shapes))

# The bytes `bytes` without blanks or line breaks at either end and, unless
# `strict`, with each run of blanks made one blank; NULL when that changes
# nothing or leaves nothing.
tidy_bytes <- function(bytes, strict) {
  kind <- blank_kind[bytes + 1L]
  n <- length(bytes)
  inside <- seq_len(n)[!kind]
  if (!length(inside)) return(NULL)
  inside <- inside[[1L]]:inside[[length(inside)]]
  keep <- rep_len(TRUE, length(inside))
  if (!strict) {
    # A blank is dropped when a blank follows it; the last byte inside is
    # no blank.
    blank <- kind[inside] == 1L
    keep <- !blank | c(!blank[-1L], TRUE)
  }
  if (length(inside) == n && all(keep)) return(NULL)
  bytes[inside][keep]
}
# The kind of each byte for tidy_bytes(), indexed by the byte plus one: 1 a
# blank, 2 a line break, 0 any other.
blank_kind <- match(byte_kind, charToRaw("_~"), nomatch = 0L)

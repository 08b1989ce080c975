#' @include date-plans.R date-calendar.R date-fifty-year-rule.R
#' @include date-leap-second.R date-year-range.R
NULL

# The reader of dates.  Each text's bytes are given their kinds, and the
# plan for those kinds is found (date-plans.R): one plan reads every text
# of those kinds, the same way, whether it comes alone or among others.
# One date is read from the values of its bytes in their roles, with one
# matrix product.  Many dates of one plan are read a piece at a time: a
# piece is a run of atoms, taken from every text at once as a substring
# and looked up among all the spellings of the run, which give its parts.

# Seconds since 1970-01-01 00:00:00 UTC of the dates `x` (no NA) read as
# `reading` says, NA where a text is no date.  `now` decides the century of
# a two-digit year, and is evaluated only when there is one.
read_dates <- function(x, reading, now) {
  secs <- rep_len(NA_real_, length(x))
  # First, the texts of each width as the common dates of that width,
  # whose pieces check every byte, spelled as strict reading writes them:
  # folding every text of another layout would cost more than all the
  # rest.  Then every text not read, by its kinds.
  size <- nchar(x, type = "bytes")
  common <- reading$cache$by_width
  for (width in unique(size[size < length(common)])) {
    for (plan in common[[width + 1L]]) {
      at <- which(size == width & is.na(secs))
      if (length(at) < min_pieces_group) break
      pieces <- plan_pieces(plan$kinds, reading)
      if (!pieces$tiled) next
      secs[at] <- read_readable(plan, pieces$pieces, x[at], reading, now,
                                fold = FALSE)
    }
  }
  # Text that is not valid in its encoding, or marked as bytes, holds
  # bytes that no date has; the rest is given its kinds in one call.
  rest <- which(is.na(secs))
  rest <- rest[validEnc(x[rest]) & Encoding(x[rest]) != "bytes"]
  kinds <- chartr(kind_from, kind_to, x[rest])
  # Grouped by one pass over the texts: comparing each kind with all of
  # them would take time that grows with the square of a batch of
  # distinct texts.
  each <- unique(kinds)
  groups <- split(rest, match(kinds, each))
  for (g in seq_along(each)) {
    k <- each[[g]]
    at <- groups[[g]]
    if (length(at) < min_pieces_group) {
      secs[at] <- vapply(x[at], read_date, 0, reading, now,
                         USE.NAMES = FALSE)
      next
    }
    plan <- plan_of(k, reading)
    if (isFALSE(plan)) next
    secs[at] <- read_pieces(plan, plan_pieces(k, reading)$pieces, x[at],
                            reading, now)
  }
  secs
}

# The seconds of one date `x` (a string, not NA), as read_dates() reads
# it among others: the common case of a server, which reads one field.
read_date <- function(x, reading, now) {
  bytes <- as.integer(charToRaw(x))
  # The plans of the common dates of its width first: their roles check
  # every byte, as a plan found by the text's kinds would.
  common <- reading$cache$by_width
  if (length(bytes) < length(common)) {
    for (plan in common[[length(bytes) + 1L]]) {
      value <- role_value[bytes + plan$roles]
      if (!anyNA(value)) return(plan$read(value, now))
    }
  }
  read_by_kinds(bytes, reading, now)
}

# The seconds of one date whose bytes are `bytes`, by the plan of their
# kinds, as read_date() reads a date that no common plan takes.
read_by_kinds <- function(bytes, reading, now) {
  plan <- plan_of(rawToChar(byte_kind[bytes + 1L]), reading)
  if (isFALSE(plan)) return(NA_real_)
  value <- role_value[bytes[plan$first:plan$last] + plan$roles]
  if (anyNA(value)) return(NA_real_)
  plan$read(value, now)
}

# read_pieces() for texts that may hold bytes invalid in their encoding, on
# which substr() stops.  Checking the encoding of every text first would
# cost a tenth of the time, so only texts that substr() refused are
# checked, and none of those can be a date.
read_readable <- function(plan, pieces, x, reading, now, fold) {
  tryCatch(read_pieces(plan, pieces, x, reading, now, fold),
           error = function(e) {
    secs <- rep_len(NA_real_, length(x))
    ok <- validEnc(x) & Encoding(x) != "bytes"
    secs[ok] <- read_pieces(plan, pieces, x[ok], reading, now, fold)
    secs
  })
}

# The kinds of bytes as chartr() gives them to texts: what byte_kind gives
# to each ASCII letter, digit, blank and line break.
kind_from <- paste0(c(letters, LETTERS, 0:9, blanks, line_breaks),
                    collapse = "")
kind_to <- rawToChar(byte_kind[utf8ToInt(kind_from) + 1L])

# Groups of fewer texts than this are read one at a time: making the
# tables of their pieces would cost more.
min_pieces_group <- 64L

# The seconds of the dates `x` of the plan `plan`, read with its pieces
# `pieces`, as the reader of one date reads each (see one_reader()); by
# default, words in any case and tabs for spaces, unless `fold` is FALSE.
read_pieces <- function(plan, pieces, x, reading, now,
                        fold = !reading$strict) {
  secs <- rep_len(NA_real_, length(x))
  at <- seq_along(x)
  part <- list()
  for (piece in pieces) {
    text <- substr(x, piece$first, piece$last)
    i <- match(text, piece$table)
    # By default, a text that missed is folded as the table is, once.
    if (fold && !is.null(piece$folded) && anyNA(i)) {
      again <- which(is.na(i))
      i[again] <- match(fold_date(text[again]), piece$folded)
    }
    # Texts that fail a piece are dropped.
    if (anyNA(i)) {
      ok <- !is.na(i)
      x <- x[ok]
      at <- at[ok]
      i <- i[ok]
      part <- lapply(part, `[`, ok)
    }
    # The time of day and the offset add up over the pieces.
    for (name in names(piece$values)) {
      value <- piece$values[[name]][i]
      part[[name]] <- if (is.null(part[[name]])) value else
        part[[name]] + value
    }
  }
  if (!length(at)) return(secs)
  day <- part$day
  month <- part$month
  year <- part$year
  time <- part$time
  offset <- if (is.null(part$offset)) 0 else part$offset
  if (plan$two_digit_year) {
    year <- fifty_year_rule(year, month, day, time, offset, now)
  }
  got <- date_days(year, month, day) * 86400 + time - offset
  if (any(offset != 0)) got <- got + na_if[(!in_year_range(got)) + 1L]
  secs[at] <- got
  secs
}

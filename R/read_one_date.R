#' @include calendar.R
NULL

# One date in any spelling that parse_http_date() reads by default, read
# without a regular expression: the common case of a server reading one
# request field, whose spelling the client picks.  A regular expression is
# compiled anew on every call, which alone costs about what strptime() does.
#
# Each byte is replaced by the letter of its kind: "A" for a letter, "9"
# for a digit, "_" for a blank, the punctuation , : - + as itself, "~" for
# a line break and "?" for any other byte.  The result, the text's shape,
# such as "AAA,_99_AAA_9999_99:99:99_AAA" for "Sun, 06 Nov 1994 08:49:37
# GMT", is looked up among the shapes of every layout that the readers
# accept, with single blanks; those of a given width are few.  The shape
# tells which bytes make each field, and the fields are read from the bytes
# with a cumulative sum, then checked by date_seconds(), as the vector
# reader's are.  It reads exactly what read_forms() and read_lenient_date()
# read together; the tests compare them.

# Seconds since 1970-01-01 00:00:00 UTC of the date `x` (one string, not
# NA), NA when it is no date.  `now` decides the century of a two-digit
# year, and is evaluated only when there is one.
read_one_date <- function(x, now) {
  bytes <- as.integer(charToRaw(x))
  # An IMF-fixdate, in any case, has a quicker way of its own; the blank
  # before the month tells it from other texts of its width.
  if (length(bytes) == 29L && bytes[[8L]] == 32L) {
    secs <- read_imf_fixdate(bytes, fixdate_values_any_case)
    if (!is.null(secs)) return(secs)
  }
  k <- shape_of(bytes)
  if (is.na(k)) {
    # Runs of blanks, and blanks and line breaks around the date, are read
    # as if each run were one blank and there were none around.
    bytes <- single_blanks(bytes)
    if (is.null(bytes)) return(NA_real_)
    k <- shape_of(bytes)
    if (is.na(k)) return(NA_real_)
  }
  # Three sums of the bytes' values, each weighted by its place, hold the
  # fields (see shape_table below), which divisions then take apart: the
  # day, year, hour, minute and second, the keys of the month's and a
  # zone's names, and a zone's hours and minutes.  The third is the key of
  # the day's name.
  sums <- shape_weights[[k]] %*% byte_value[bytes + 1L]
  field <- sums[field_row] %/% field_place %% field_span
  two_digit_year <- shape_two_digit_year[[k]]
  month <- month_of_key[[field[[6L]] + 1L]]
  zone <- shape_zone[[k]]
  offset <- if (zone == 0L) {
    zone_of_key[[field[[7L]] + 1L]]
  } else if (zone == 2L) {
    0
  } else {
    zone * (field[[8L]] * 3600 + field[[9L]] * 60)
  }
  day_name <- shape_day_name[[k]]
  if (any(field < field_lowest[[two_digit_year + 1L]] |
            field > field_highest) ||
        is.na(month) || is.na(offset) ||
        (day_name && !any(sums[[3L]] == day_name_keys[[day_name]]))) {
    return(NA_real_)
  }
  day <- field[[1L]]
  time <- field[[3L]] * 3600 + field[[4L]] * 60 + field[[5L]] -
    (field[[5L]] == 60)
  year <- if (two_digit_year) {
    full_year(field[[2L]], month, day, time, offset, now)
  } else {
    field[[2L]]
  }
  # The calendar's tables are read inline, as in read_imf_fixdate().
  if (is.na(year) || (day > month_days[[month]] &&
                        !(day == 29 && month == 2 && leap_years[[year]]))) {
    return(NA_real_)
  }
  secs <- (year_starts[[year]] + month_starts[[month]] +
             (month > 2 && leap_years[[year]]) + day - 1) * 86400 +
    time - offset
  if (secs < min_seconds || secs > max_seconds) NA_real_ else secs
}

# The index of the shape of `bytes` among all shapes, NA when the readers
# accept no text of that shape.
shape_of <- function(bytes) {
  n <- length(bytes)
  if (!n || n > max_shape_width) return(NA_integer_)
  shape_first[[n]] + match(rawToChar(shape_byte[bytes + 1L]), shapes[[n]])
}

# The bytes `bytes` with each run of blanks made one blank, and no blanks
# or line breaks at either end; NULL when that changes nothing, or leaves
# nothing.
single_blanks <- function(bytes) {
  blank <- bytes == 32L | bytes == 9L
  edge <- blank | bytes == 13L | bytes == 10L
  n <- length(bytes)
  if (!n || !(edge[[1L]] || edge[[n]] || any(blank[-1L] & blank[-n]))) {
    return(NULL)
  }
  inside <- seq_len(n)[!edge]
  if (!length(inside)) return(NULL)
  inside <- inside[[1L]]:inside[[length(inside)]]
  bytes <- bytes[inside]
  blank <- blank[inside]
  bytes[!(blank & c(blank[-1L], FALSE))]
}

# The kind of each byte as the letter it shows as in a shape, indexed by
# the byte plus one, and the value that it adds to its field: a digit's
# value, or a letter's place in the alphabet in either case.
shape_byte <- local({
  kind <- rep(charToRaw("?"), 256L)
  set <- function(chars, to) kind[utf8ToInt(chars) + 1L] <<- charToRaw(to)
  set(paste(c(letters, LETTERS), collapse = ""), "A")
  set("0123456789", "9")
  set(" \t", "_")
  for (p in c(",", ":", "-", "+")) set(p, p)
  set("\r\n", "~")
  kind
})
byte_value <- local({
  value <- integer(256L)
  value[utf8ToInt("0123456789") + 1L] <- 0:9
  value[utf8ToInt(paste(letters, collapse = "")) + 1L] <- 1:26
  value[utf8ToInt(paste(LETTERS, collapse = "")) + 1L] <- 1:26
  value
})

# The keys of names, as read_one_date() reads them from any case, and
# tables indexed by a key of three letters or fewer plus one: the month of
# each month name and the offset of each zone name, NA for any other.
name_key <- function(words) {
  vapply(strsplit(ascii_lower(words), ""), function(ch) {
    sum(match(ch, letters) * 32^((length(ch) - 1L):0))
  }, 0)
}
month_of_key <- rep(NA_integer_, 32L^3L)
month_of_key[name_key(month_words) + 1L] <- 1:12
zone_of_key <- rep(NA_real_, 32L^3L)
zone_of_key[name_key(names(zone_words)) + 1L] <- zone_words

# Every shape that the readers accept, with single blanks, and where its
# fields are.  asctime()'s two blanks before a one-digit day are there too,
# as they are the form itself.
#
# Each shape has three rows of weights, one per byte, that make three sums
# of the bytes' values, exact in a double:
# 1. the numbers, in base 10, each at its place: the day times 10^10, the
#    year times 10^6, the hour times 10^4, the minute times 100, and the
#    second, 0 where it is left out;
# 2. the month's name and a zone's, in base 32, and a zone's hhmm, at their
#    places in (month * 2^15 + zone name) * 10^4 + hhmm;
# 3. the day's name, in base 32: up to nine letters, 45 bits.
# Besides, for each shape: its zone (0 a name, 1 or -1 the sign of hhmm, 2
# none, which is UTC), its day name (0 none, 1 any, 2 an abbreviation
# only: day_name_keys) and whether its year has two digits.
number_place <- c(1e10, 1e6, 1e4, 1e2, 1)
name_place <- c(2^15 * 1e4, 1e4, 1)
# How the fields are taken from the sums: the row, the place and the span of
# each, and the least and most each may be, for years of four and of two
# digits.  A zone's hhmm is taken apart into hours and minutes.
field_row <- c(1L, 1L, 1L, 1L, 1L, 2L, 2L, 2L, 2L)
field_place <- c(number_place, name_place[1:2], 100, 1)
field_span <- c(100, 1e4, 100, 100, 100, 2^15, 2^15, 100, 100)
field_lowest <- list(c(1, 1, 0, 0, 0, 0, 0, 0, 0), c(1, 0, 0, 0, 0, 0, 0, 0, 0))
field_highest <- c(31, 9999, 23, 59, 60, Inf, Inf, 23, 59)
day_name_keys <- list(name_key(c(day_names, day_abb)), name_key(day_abb))

shape_table <- local({
  # A layout is made of parts, each a list of alternatives.  An alternative
  # is a character vector of pieces of shape, each named by the field its
  # bytes make, or unnamed.  Every combination of one alternative of each
  # part is a shape.
  combine <- function(parts) {
    combos <- list(character())
    for (part in parts) {
      combos <- unlist(lapply(combos, function(done) {
        lapply(part, function(alt) c(done, alt))
      }), recursive = FALSE)
    }
    combos
  }
  # The row, place and base of each field.
  fields <- data.frame(
    name = c("day", "year", "hour", "minute", "second", "month", "zone_word",
             "zone", "day_name"),
    row = c(1, 1, 1, 1, 1, 2, 2, 2, 3),
    place = c(number_place, name_place, 1),
    base = c(10, 10, 10, 10, 10, 32, 32, 10, 32)
  )
  weights_of <- function(pieces) {
    field <- rep(names(pieces), nchar(pieces))
    if (is.null(field)) field <- rep("", sum(nchar(pieces)))
    weights <- matrix(0, 3L, length(field))
    for (k in seq_len(nrow(fields))) {
      at <- which(field == fields$name[[k]])
      weights[fields$row[[k]], at] <-
        fields$place[[k]] * fields$base[[k]]^rev(seq_along(at) - 1)
    }
    weights
  }
  name <- function(width) stats::setNames(strrep("A", width), "day_name")
  day_name <- unlist(lapply(c(3L, 6:9), function(w) {
    list(c(name(w), ","), c(name(w), "_,"), c(name(w), ",_"),
         c(name(w), "_,_"))
  }), recursive = FALSE)
  time <- list(c(hour = "99", ":", minute = "99"),
               c(hour = "99", ":", minute = "99", ":", second = "99"))
  day_first <- combine(list(
    c(list(character()), day_name),
    list(c(day = "9"), c(day = "99")),
    list(c("_", month = "AAA", "_"), c("-", month = "AAA", "-")),
    list(c(year = "99"), c(year = "9999")),
    list("_"), time, list("_"),
    list(c(zone_word = "AA"), c(zone_word = "AAA"), c("+", zone = "9999"),
         c("-", zone = "9999"))
  ))
  asctime <- combine(list(
    list(character(), c(day_name = "AAA", "_")),
    list(c(month = "AAA")),
    list(c("_", day = "9"), c("__", day = "9"), c("_", day = "99")),
    list("_"), time[2L], list("_"), list(c(year = "9999"))
  ))
  layouts <- c(day_first, asctime)
  is_asctime <- rep(c(FALSE, TRUE), c(length(day_first), length(asctime)))
  text <- vapply(layouts, paste, "", collapse = "")
  has <- function(field) {
    vapply(layouts, function(pieces) field %in% names(pieces), NA)
  }
  zone <- ifelse(is_asctime, 2L, ifelse(has("zone_word"), 0L,
                                        ifelse(grepl("+", text, fixed = TRUE),
                                               1L, -1L)))
  two_digit_year <- vapply(layouts, function(pieces) {
    identical(unname(pieces[names(pieces) == "year"]), "99")
  }, NA)
  day_name <- ifelse(has("day_name"), ifelse(is_asctime, 2L, 1L), 0L)
  # Sorted by width, so that those of one width follow each other.
  width <- nchar(text)
  o <- order(width)
  list(
    shapes = lapply(seq_len(max(width)), function(w) text[width == w]),
    first = c(0L, cumsum(tabulate(width, max(width))))[seq_len(max(width))],
    weights = lapply(layouts[o], weights_of),
    zone = zone[o], day_name = day_name[o],
    two_digit_year = as.integer(two_digit_year[o])
  )
})
shapes <- shape_table$shapes
shape_first <- shape_table$first
shape_weights <- shape_table$weights
shape_zone <- shape_table$zone
shape_day_name <- shape_table$day_name
shape_two_digit_year <- shape_table$two_digit_year
max_shape_width <- length(shapes)

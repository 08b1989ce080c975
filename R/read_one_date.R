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
# gives each byte a role, which says what the byte stands for and which
# bytes may stand there (a letter, a comma, a digit from 0 to 2 for the
# tens of an hour), and weights that turn what the bytes stand for into
# every field of the date in one matrix product.  As the roles check every
# byte, the layout that clients send most at a width is tried before the
# shape is looked up.  It reads exactly what read_forms() and
# read_lenient_date() read together; the tests compare them.

# Seconds since 1970-01-01 00:00:00 UTC of the date `x` (one string, not
# NA), NA when it is no date.  The clock is read only for a two-digit year.
read_one_date <- function(x) {
  bytes <- as.integer(charToRaw(x))
  n <- length(bytes)
  # An IMF-fixdate, in any case, has a quicker way of its own; the blank
  # before the month tells it from other texts of its width.
  if (n == 29L && bytes[[8L]] == 32L) {
    secs <- read_imf_fixdate(bytes, fixdate_values_any_case)
    if (!is.null(secs)) return(secs)
  }
  # What each byte stands for in its place in the shape, NA where it does
  # not fit.  The layout that clients send most at this width, told apart
  # by a comma after a three-letter day name and a dash after its day, is
  # tried first; then the shape is looked up.  If neither fits, the same
  # again with each run of blanks made one blank and none around the date,
  # after which there is nothing more to change.
  repeat {
    # In doubles: four times a width of 2^29 bytes would not fit an integer.
    k <- likely_shape[4 * n + 2 * (bytes[4L] == 44L) + (bytes[8L] == 45L)]
    value <- if (!is.na(k)) role_value[bytes + shape_roles[[k]]]
    if (!is.null(value) && !anyNA(value)) break
    k <- if (n && n <= max_shape_width) {
      shape_first[[n]] + match(rawToChar(shape_byte[bytes + 1L]), shapes[[n]])
    } else {
      NA
    }
    if (!is.na(k)) {
      value <- role_value[bytes + shape_roles[[k]]]
      if (anyNA(value)) return(NA_real_)
      break
    }
    bytes <- single_blanks(bytes)
    if (is.null(bytes)) return(NA_real_)
    n <- length(bytes)
  }
  # One matrix product makes every field of the date (see shape_table
  # below).  A name that is no month or zone gives NA.
  weights <- kept_weights$shapes[[k]]
  if (is.null(weights)) weights <- keep_weights(k)
  field <- weights %*% value
  offset <- zone_of_key[[field[[8L]] + 1L]] + field[[9L]]
  month <- month_of_key[[field[[7L]] + 1L]]
  # The first digit's range keeps the minute below 60.
  if (is.na(month + offset) || field[[1L]] < 1 || field[[3L]] > 23 ||
        field[[4L]] > 60 || field[[5L]] > 23 ||
        !any(field[[10L]] == day_name_keys[[shape_day_name[[k]]]])) {
    return(NA_real_)
  }
  day <- field[[1L]]
  year <- field[[2L]]
  if (shape_two_digit_year[[k]]) {
    # now_seconds(), without the cost of its call.
    now <- clock$now
    if (is.null(now)) now <- unclass(Sys.time())
    if (fifty_years$day != now %/% 86400) remember_fifty_years(now %/% 86400)
    year <- fifty_years$year_of[[year + 1]]
    if (is.na(year)) {
      time <- field[[6L]] - day * 86400 - (field[[4L]] == 60)
      year <- year_near_limit(field[[2L]], month, day, time, offset,
                              floor(now))
      if (is.na(year)) return(NA_real_)
    }
  } else if (year < 1) {
    return(NA_real_)
  }
  # The calendar's tables are read inline, as in read_imf_fixdate().
  month <- month + 12L * leap_years[[year]]
  if (day > year_month_days[[month]]) return(NA_real_)
  # Row 6 holds the day of the month, counted from 1, in seconds.  A leap
  # second is read as the second before it.
  secs <- (year_starts[[year]] + year_month_starts[[month]] - 1) * 86400 +
    field[[6L]] - (field[[4L]] == 60) - offset
  # Only an offset can carry a date out of the years 0001 to 9999.
  if (offset && (secs < min_seconds || secs > max_seconds)) NA_real_ else secs
}

# The weights of the shape `k`, made from the columns that it shares with
# other shapes, and kept for the next date of that shape.  Kept for every
# shape, they would take 3.4 MB; a server sees few shapes.
keep_weights <- function(k) {
  weights <- weight_columns[, shape_columns[[k]]]
  kept_weights$shapes[[k]] <- weights
  weights
}

# The bytes `bytes` with each run of blanks made one blank, and no blanks
# or line breaks at either end; NULL when that changes nothing, or leaves
# nothing.
single_blanks <- function(bytes) {
  kind <- blank_kind[bytes + 1L]
  n <- length(bytes)
  inside <- seq_len(n)[!kind]
  if (!length(inside)) return(NULL)
  inside <- inside[[1L]]:inside[[length(inside)]]
  # A blank is dropped when a blank follows it; the last byte inside is
  # no blank.
  blank <- kind[inside] == 1L
  keep <- !blank | c(!blank[-1L], TRUE)
  if (length(inside) == n && all(keep)) return(NULL)
  bytes[inside][keep]
}
# The kind of each byte as the letter it shows as in a shape, indexed by
# the byte plus one.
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
# The same for single_blanks(): 1 a blank, 2 a line break, 0 any other.
blank_kind <- match(shape_byte, charToRaw("_~"), nomatch = 0L)

# What a byte stands for in a place of a shape, by the place's role: a
# digit its value, a letter its place in the alphabet in either case, a
# separator 0, and any byte the role does not allow NA.  Each digit of a
# time or a day has the range its place allows, so that a minute is never
# above 59 and an hour, a second and a day never above 29, 69 and 39; the
# tens of asctime()'s day may be a blank, as it pads the day with one.
# The value of byte b in role r is role_value[b + role_offset[[r]]].
role_bytes <- local({
  chars <- function(x, value = 0) {
    stats::setNames(rep_len(value, nchar(x)), strsplit(x, "")[[1L]])
  }
  digits <- function(d) stats::setNames(d, d)
  list(
    A = chars(paste(c(letters, LETTERS), collapse = ""), c(1:26, 1:26)),
    "9" = digits(0:9), "0-2" = digits(0:2), "0-3" = digits(0:3),
    "0-5" = digits(0:5), "0-6" = digits(0:6), "1-9" = digits(1:9),
    "_0-3" = c(chars(" \t"), digits(0:3)),
    "_" = chars(" \t"), "," = chars(","), ":" = chars(":"),
    "-" = chars("-"), "+" = chars("+")
  )
})
role_value <- unlist(lapply(role_bytes, function(allowed) {
  value <- rep(NA_real_, 256L)
  value[utf8ToInt(paste(names(allowed), collapse = "")) + 1L] <- allowed
  value
}), use.names = FALSE)
role_offset <- stats::setNames(256L * (seq_along(role_bytes) - 1L) + 1L,
                               names(role_bytes))

# The keys of names, as read_one_date() reads them from any case: their
# letters' places in the alphabet as the digits of a number in base 32.
# Tables indexed by a key of three letters or fewer plus one give the month
# of each month name, and the offset of each zone name, NA for any other;
# key 0, no name, is a zone of offset 0, as a numeric zone's key is.
letter_key <- function(words) {
  vapply(strsplit(ascii_lower(words), ""), function(ch) {
    sum(match(ch, letters) * 32^((length(ch) - 1L):0))
  }, 0)
}
month_of_key <- rep(NA_integer_, 32L^3L)
month_of_key[letter_key(month_words) + 1L] <- 1:12
zone_of_key <- rep(NA_real_, 32L^3L)
zone_of_key[c(1, letter_key(names(zone_words)) + 1L)] <- c(0, zone_words)
# The day names that a shape allows, by its kind of day name: none (key 0),
# any, or an abbreviation only, as asctime() writes.
day_name_keys <- list(0, letter_key(c(day_names, day_abb)), letter_key(day_abb))

# Every shape that the readers accept, with single blanks, and where its
# fields are.  asctime()'s two blanks before a one-digit day are there too,
# as they are the form itself.
#
# Each shape has the role of each of its bytes, and a column of weights
# for each byte (an index into weight_columns, as shapes share columns).
# The weights have ten rows, one for each field that the matrix product
# makes, exact in a double:
#  1. the day,            6. the day times 86400, plus the time of day in
#  2. the year,              seconds,
#  3. the hour,           7. the key of the month's name,
#  4. the second,         8. the key of the zone's name, 0 if none,
#  5. a zone's hours,     9. a numeric zone's offset in seconds,
#                        10. the key of the day's name, 0 if none.
# Besides, for each shape: its kind of day name (an index into
# day_name_keys) and whether its year has two digits.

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
  # What each field adds to each row, per unit of its value.
  fields <- c("day", "year", "hour", "minute", "second", "zone_hours",
              "zone_minutes", "month", "zone_word", "day_name")
  adds <- matrix(0, 10L, length(fields), dimnames = list(NULL, fields))
  adds[cbind(c(1:5, 6, 6, 6, 6, 7:8, 10),
             match(c("day", "year", "hour", "second", "zone_hours", "day",
                     "hour", "minute", "second", "month", "zone_word",
                     "day_name"), fields))] <-
    c(1, 1, 1, 1, 1, 86400, 3600, 60, 1, 1, 1, 1)
  # The role of the first digit of each field whose range it limits.
  first_role <- c(day = "0-3", hour = "0-2", minute = "0-5", second = "0-6",
                  zone_hours = "0-2", zone_minutes = "0-5")
  # The field that each byte of a layout makes, "" for none.
  field_of <- function(pieces) {
    field <- rep(names(pieces), nchar(pieces))
    if (is.null(field)) rep("", sum(nchar(pieces))) else field
  }
  weights_of <- function(pieces) {
    field <- field_of(pieces)
    weights <- matrix(0, 10L, length(field))
    for (f in fields) {
      at <- which(field == f)
      base <- if (f %in% c("month", "zone_word", "day_name")) 32 else 10
      weights[, at] <- adds[, f] %o% base^rev(seq_along(at) - 1)
    }
    # A zone west of UTC is subtracted.
    sign <- if ("-" %in% pieces[names(pieces) == "sign"]) -1 else 1
    at <- field %in% c("zone_hours", "zone_minutes")
    weights[9L, at] <- sign *
      c(36000, 3600, 600, 60)[seq_len(sum(at))]
    weights
  }
  roles_of <- function(pieces, padded_day) {
    field <- field_of(pieces)
    role <- strsplit(paste(pieces, collapse = ""), "")[[1L]]
    # A field's first digit, when the field has two.
    first <- field %in% names(first_role) & role == "9" &
      c(field[-1L] == field[-length(field)], FALSE) &
      c(TRUE, field[-1L] != field[-length(field)])
    role[first] <- first_role[field[first]]
    if (padded_day) role[first & field == "day"] <- "_0-3"
    # A day of one digit is not 0.
    role[field == "day" & role == "9" & !first &
           c(TRUE, field[-1L] != field[-length(field)])] <- "1-9"
    unname(role_offset[role])
  }
  name <- function(width) stats::setNames(strrep("A", width), "day_name")
  day_name <- unlist(lapply(c(3L, 6:9), function(w) {
    list(c(name(w), ","), c(name(w), "_,"), c(name(w), ",_"),
         c(name(w), "_,_"))
  }), recursive = FALSE)
  time <- list(c(hour = "99", ":", minute = "99"),
               c(hour = "99", ":", minute = "99", ":", second = "99"))
  numeric_zone <- function(sign) {
    c(sign = sign, zone_hours = "99", zone_minutes = "99")
  }
  day_first <- combine(list(
    c(list(character()), day_name),
    list(c(day = "9"), c(day = "99")),
    list(c("_", month = "AAA", "_"), c("-", month = "AAA", "-")),
    list(c(year = "99"), c(year = "9999")),
    list("_"), time, list("_"),
    list(c(zone_word = "AA"), c(zone_word = "AAA"), numeric_zone("+"),
         numeric_zone("-"))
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
  two_digit_year <- vapply(layouts, function(pieces) {
    identical(unname(pieces[names(pieces) == "year"]), "99")
  }, NA)
  has_day_name <- vapply(layouts, function(pieces) {
    "day_name" %in% names(pieces)
  }, NA)
  day_name <- 1L + has_day_name * (1L + is_asctime)
  # Sorted by width, so that those of one width follow each other.
  width <- nchar(text)
  o <- order(width)
  # The shapes' weights have few distinct columns: each shape keeps the
  # index of each of its columns among them.
  weights <- lapply(layouts[o], weights_of)
  all_columns <- do.call(cbind, weights)
  column_key <- apply(all_columns, 2L, paste, collapse = " ")
  distinct <- !duplicated(column_key)
  weights <- all_columns[, distinct]
  columns <- split(match(column_key, column_key[distinct]),
                   rep(seq_along(o), width[o]))
  names(columns) <- NULL
  # The layouts that clients send most, first of all the obsolete forms of
  # RFC 9110 (RFC 850's with each length of day name, and asctime()'s, whose
  # padded day makes one shape of both), then a cookie's Expires with a
  # year of four digits and of two, then e-mail's dates: with an offset, a
  # one-digit day, a two-digit year, no seconds.  For each width, and
  # whether the fourth byte is a comma and the eighth a dash, the first of
  # them that has all three is tried before the shape is looked up.
  likely_texts <- c(
    paste0(strrep("A", 6:9), ",_99-AAA-99_99:99:99_AAA"),
    "AAA_AAA_99_99:99:99_9999",
    "AAA,_99-AAA-9999_99:99:99_AAA",
    "AAA,_99-AAA-99_99:99:99_AAA",
    "AAA,_99_AAA_9999_99:99:99_+9999",
    "AAA,_9_AAA_9999_99:99:99_AAA",
    "AAA,_99_AAA_99_99:99:99_AAA",
    "AAA,_99_AAA_9999_99:99_AAA"
  )
  # Indexed by four times the width, plus 2 for the comma and 1 for the
  # dash.
  likely <- rep(NA_integer_, 4L * max(width) + 3L)
  for (t in rev(likely_texts)) {
    likely[[4L * nchar(t) + 2L * (substr(t, 4L, 4L) == ",") +
              (substr(t, 8L, 8L) == "-")]] <- match(t, text[o])
  }
  stopifnot(!anyNA(match(likely_texts, text)))
  list(
    shapes = lapply(seq_len(max(width)), function(w) text[width == w]),
    first = c(0L, cumsum(tabulate(width, max(width))))[seq_len(max(width))],
    weights = weights,
    columns = columns,
    roles = Map(roles_of, layouts[o], is_asctime[o]),
    likely = likely,
    day_name = day_name[o],
    two_digit_year = as.integer(two_digit_year[o])
  )
})
shapes <- shape_table$shapes
shape_first <- shape_table$first
weight_columns <- shape_table$weights
shape_columns <- shape_table$columns
shape_roles <- shape_table$roles
likely_shape <- shape_table$likely
shape_day_name <- shape_table$day_name
shape_two_digit_year <- shape_table$two_digit_year
max_shape_width <- length(shapes)
# The package keeps each part once.
rm(shape_table)
kept_weights <- new.env(parent = emptyenv())
kept_weights$shapes <- vector("list", length(shape_columns))

#' Read HTTP dates
#'
#' Reads the dates that HTTP header fields such as `If-Modified-Since`,
#' `Last-Modified` and `Expires` carry, in the three forms that a recipient
#' must accept by RFC 9110, section 5.6.7, into date-times.
#'
#' The three forms are:
#' * the IMF-fixdate, which [http_date()] writes and which senders use today:
#'   `"Sun, 06 Nov 1994 08:49:37 GMT"`;
#' * the obsolete RFC 850 form, with the full day name and a two-digit year:
#'   `"Sunday, 06-Nov-94 08:49:37 GMT"`;
#' * the obsolete form of C's `asctime()`: `"Sun Nov  6 08:49:37 1994"`, whose
#'   day of the month is two digits (`"Nov 06"`) or a space and one digit
#'   (`"Nov  6"`).
#'
#' Day and month names are English and case-sensitive, as HTTP has them.
#' Each field must have exactly its number of digits and each separator must
#' be the one the form has. The years of the IMF-fixdate and the `asctime()`
#' form run from 0001 to 9999, in the proleptic Gregorian calendar, so that
#' `parse_http_date(http_date(t))` gives back every time `t` that [http_date()]
#' formats, less its fraction of a second.
#'
#' A two-digit year is read as RFC 9110 says: in the century that puts the
#' time at most 50 years after the current time, so that read in 2026, `70`
#' is 2070 and `94` is 1994.
#'
#' Text that is not a valid HTTP date gives `NA`, never an error and never a
#' neighbouring date: a day that does not exist (`"29 Feb 2023"`,
#' `"31 Apr"`), hour 24 or minute 60, an unknown name, a time zone other than
#' GMT (`"PST"`, `"+0200"`), truncated text or anything else. A server must
#' ignore an `If-Modified-Since` field that is not a valid HTTP date, and a
#' test with `is.na()` does just that.
#'
#' Where reading is more lenient than the grammar, no wrong date can come of
#' it:
#' * spaces, tabs and line breaks around the text are ignored;
#' * `UTC` is read like `GMT`, which it equals;
#' * the day of the week must be a day name but is not checked against the
#'   date, as curl and Python's `email.utils` do not check it either:
#'   `"Mon, 06 Nov 1994 08:49:37 GMT"` gives the same time as `"Sun, 06 ..."`;
#' * second 60, the leap second that the grammar allows, is read as second 59
#'   of the same minute, as a POSIXct cannot hold a leap second.
#'
#' The result is the same under every locale: the session's locale is neither
#' read nor changed.
#'
#' @param x A character vector of HTTP dates. `NA` elements, including a
#'   logical `NA`, give `NA`.
#' @return A `POSIXct` date-time in the `"GMT"` time zone, as long as `x` and
#'   with the names of `x`.
#' @seealso [http_date()] writes HTTP dates.
#' @export
#' @examples
#' parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT")
#' parse_http_date(c(
#'   fixdate = "Sun, 06 Nov 1994 08:49:37 GMT",
#'   rfc850 = "Sunday, 06-Nov-94 08:49:37 GMT",
#'   asctime = "Sun Nov  6 08:49:37 1994",
#'   no_such_day = "Wed, 29 Feb 1995 00:00:00 GMT"
#' ))
#'
#' # In a request handler: answer 304 Not Modified when the client's copy is
#' # as new as the file. A field that is missing or not a valid HTTP date
#' # reads as NA, and is ignored.
#' not_modified <- function(if_modified_since, last_modified) {
#'   since <- parse_http_date(if_modified_since)
#'   !is.na(since) && floor(unclass(last_modified)) <= unclass(since)
#' }
#' changed <- as.POSIXct("2026-03-01 10:00:00", tz = "UTC")
#' not_modified("Sun, 01 Mar 2026 10:00:00 GMT", changed)
#' not_modified("Sat, 28 Feb 2026 10:00:00 GMT", changed)
#' not_modified("yesterday", changed)
parse_http_date <- function(x) {
  # One IMF-fixdate, the common case, is read here from its 29 bytes with a
  # few primitives and scalar arithmetic; anything else by parse_forms().
  # A table of the bytes allowed at each position checks the digits, letters
  # and separators at once.
  if (is.character(x) && length(x) == 1L && !is.na(x)) {
    bytes <- as.integer(charToRaw(x))
    # A byte that is not allowed stands for NA, which the product carries
    # into every field.
    field <- if (length(bytes) == 29L) {
      fixdate_weights %*% fixdate_values[bytes + fixdate_offset]
    }
    if (length(field) && !is.na(field[[8L]])) {
      year <- field[[1L]]
      day <- field[[2L]]
      second <- field[[5L]]
      # The month, from where the key of the names lands in a table of the
      # keys of all valid pairs of names.
      slot <- field[[6L]] %% fixdate_name_slots + 1
      month <- fixdate_slot_month[[slot]]
      # The allowed bytes keep the minute below 60 and the other fields
      # below 40, 30 and 70; the calendar's tables are looked up inline.
      if (field[[6L]] == fixdate_slot_key[[slot]] &&
          year >= 1 && day >= 1 && field[[3L]] <= 23 && second <= 60 &&
          (day <= month_days[[month]] ||
             (day == 29 && month == 2 && leap_years[[year]])) &&
          (field[[7L]] == gmt_key || field[[7L]] == utc_key)) {
        # The last field is the day of the month and the time of day, in
        # seconds; a leap second is read as the second before it.
        secs <- (year_starts[[year]] + month_starts[[month]] +
          (month > 2 && leap_years[[year]]) - 1) * 86400 + field[[8L]] -
          (second == 60)
        attributes(secs) <- gmt_time
        if (!is.null(names(x))) names(secs) <- names(x)
        return(secs)
      }
    }
  }

  if (!is.character(x)) {
    # A logical NA is R's untyped missing value: it stands for a missing date.
    if (!is.logical(x) || is.object(x) || !all(is.na(x))) {
      stop(not_http_text(x), call. = FALSE)
    }
    storage.mode(x) <- "character"
  }
  secs <- parse_forms(x)

  # Text that did not parse gets a second try without surrounding white
  # space.  Trimming only removes bytes, so their count tells what changed.
  failed <- which(is.na(secs) & !is.na(x))
  if (length(failed)) {
    trimmed <- gsub("^[ \t\r\n]+|[ \t\r\n]+$", "", x[failed], useBytes = TRUE)
    changed <- nchar(trimmed, type = "bytes") < nchar(x[failed], type = "bytes")
    if (any(changed)) secs[failed[changed]] <- parse_forms(trimmed[changed])
  }

  attributes(secs) <- gmt_time
  names(secs) <- names(x)
  secs
}

# The attributes of a POSIXct in GMT.
gmt_time <- list(class = c("POSIXct", "POSIXt"), tzone = "GMT")

# The keys of names: their bytes as the digits of a number in base 256.
name_key <- function(name) {
  bytes <- utf8ToInt(name)
  sum(bytes * 256^(rev(seq_along(bytes)) - 1))
}
gmt_key <- name_key("GMT")
utc_key <- name_key("UTC")
# The keys of the month name followed by the day name, and a table that
# holds each at the key modulo its length, with the month it names: the
# smallest length at which no two keys share a place.
fixdate_name_keys <- vapply(
  paste0(rep(month.abb, each = 7L), day_abb), name_key, 0, USE.NAMES = FALSE
)
fixdate_name_slots <- local({
  slots <- length(fixdate_name_keys)
  while (anyDuplicated(fixdate_name_keys %% slots)) slots <- slots + 1
  slots
})
fixdate_slot_key <- rep(-1, fixdate_name_slots)
fixdate_slot_key[fixdate_name_keys %% fixdate_name_slots + 1] <- fixdate_name_keys
fixdate_slot_month <- rep(1L, fixdate_name_slots)
fixdate_slot_month[fixdate_name_keys %% fixdate_name_slots + 1] <- rep(1:12, each = 7L)

# The weights that turn what the bytes of an IMF-fixdate stand for (below)
# into its fields, one row each: the year, day, hour, minute and second, the
# key of the month and day names, the key of the zone, and the day and time
# in seconds.
fixdate_weights <- local({
  template <- strsplit("WWW, DD MMM YYYY hh:mm:ss ZZZ", "")[[1L]]
  rows <- list("Y", "D", "h", "m", "s", c("M", "W"), "Z")
  weights <- matrix(0, length(rows) + 1L, length(template))
  for (r in seq_along(rows)) {
    # The month's letters come first in the key of the names.
    at <- unlist(lapply(rows[[r]], function(ch) which(template == ch)))
    base <- if (r <= 5L) 10 else 256
    weights[r, at] <- base^(rev(seq_along(at)) - 1)
  }
  weights[8L, ] <- colSums(weights[2:5, ] * c(86400, 3600, 60, 1))
  weights
})

# What each byte at each position of an IMF-fixdate stands for: a digit its
# value, a letter its byte, the separator the form has 0, and any other byte
# NA.  In the template, a digit is the largest digit allowed at its place.
# The table is indexed by the byte plus 256 times the position less one,
# plus one.
fixdate_values <- local({
  template <- strsplit("aaa, 39 aaa 9999 29:59:69 aaa", "")[[1L]]
  values <- matrix(NA_real_, 256L, length(template))
  letter_bytes <- utf8ToInt(paste(c(LETTERS, letters), collapse = ""))
  for (i in seq_along(template)) {
    if (template[[i]] == "a") {
      values[letter_bytes + 1L, i] <- letter_bytes
    } else if (grepl("[0-9]", template[[i]])) {
      digits <- 0:as.integer(template[[i]])
      values[utf8ToInt("0") + digits + 1L, i] <- digits
    } else {
      values[utf8ToInt(template[[i]]) + 1L, i] <- 0
    }
  }
  as.vector(values)
})
fixdate_offset <- 256L * (0:28) + 1L

# Seconds since 1970-01-01 00:00:00 UTC of each HTTP date in `x`, NA where
# an element is not one.
#
# Each form has a fixed width in bytes, and the RFC 850 form one width per
# length of day name, so the width tells which form an element can be in.
# The elements of one width are read together, piece by piece: each piece is
# a substring that must be one of a table of valid spellings, each of which
# gives the values of one or more fields.  No regular expression, no locale
# and no loop over elements.
parse_forms <- function(x) {
  secs <- rep_len(NA_real_, length(x))
  form <- form_of_width[nchar(x, type = "bytes") + 1L]
  form[is.na(x)] <- NA
  for (f in unique(form[!is.na(form)])) {
    at <- which(form == f)
    # Substrings are taken by characters, which needs text that is valid in
    # its encoding; text that is not is no HTTP date.
    at <- at[validEnc(x[at])]
    secs[at] <- read_form(x[at], forms[[f]])
  }
  secs
}

# Seconds since 1970-01-01 00:00:00 UTC of the texts `x`, each as wide as
# `form`, or NA where one is not a valid date of that form.
read_form <- function(x, form) {
  fields <- list()
  for (piece in form$pieces) {
    i <- match(substr(x, piece$first, piece$last), piece$table)
    for (field in names(piece$values)) fields[[field]] <- piece$values[[field]][i]
  }
  year <- fields$year
  if (form$two_digit_year) {
    year <- full_year(year, fields$month, fields$day, fields$hour,
                      fields$minute, fields$second)
  }
  # Every piece gives at least one of these fields, so a piece that is not
  # one of its valid spellings makes the time NA.
  secs <- days_from_civil(year, fields$month, fields$day) * 86400 +
    fields$hour * 3600 + fields$minute * 60 + fields$second
  # The tables hold only valid values, which leaves the days that the month
  # does not have.
  secs[fields$day > days_in_month(year, fields$month)] <- NA
  secs
}

# The year of a date with the two-digit year `yy`: the latest year ending in
# those digits that does not put the time more than 50 years after now.
# Tests fix "now" with the option tavrik.now.
full_year <- function(yy, month, day, hour, minute, second) {
  now <- as.POSIXlt(getOption("tavrik.now", Sys.time()), tz = "UTC")
  now_year <- now$year + 1900
  now_in_year <- in_year(now$mon + 1, now$mday, now$hour, now$min, floor(now$sec))
  stamp_in_year <- in_year(month, day, hour, minute, second)
  # Whether the time in `year` lies more than 50 years after now.
  too_late <- function(year) {
    year - 50 > now_year | (year - 50 == now_year & stamp_in_year > now_in_year)
  }
  year <- now_year - now_year %% 100 + yy + 100
  year <- year - 100 * too_late(year)
  year <- year - 100 * too_late(year)
  # Only a "now" near the ends of the calendar could leave its years.
  year[year < 1 | year > 9999] <- NA
  year
}

# A number that orders times within a year.
in_year <- function(month, day, hour, minute, second) {
  (((month * 32 + day) * 24 + hour) * 60 + minute) * 60 + second
}

not_http_text <- function(x) {
  got <- if (is.object(x)) {
    sprintf("an object of class <%s>", paste(class(x), collapse = "/"))
  } else if (is.logical(x)) {
    "TRUE or FALSE"
  } else {
    sprintf("an object of type %s", typeof(x))
  }
  sprintf("`x` must be a character vector of HTTP dates, not %s.", got)
}

# The valid spellings of each field, as the names of the values they give.
# Second 60, a leap second, is read as second 59.
spelled <- function(values, spellings) {
  names(values) <- spellings
  values
}
two_digits <- function(n) sprintf("%02d", n)
day_names <- c("Sunday", "Monday", "Tuesday", "Wednesday", "Thursday",
               "Friday", "Saturday")
spelled_weekday <- spelled(0:6, day_abb)
spelled_month <- spelled(1:12, month.abb)
spelled_day <- spelled(1:31, two_digits(1:31))
# asctime() writes a day below 10 with a space in place of the zero.
spelled_asctime_day <- c(spelled_day, spelled(1:9, sprintf(" %d", 1:9)))
spelled_year <- spelled(1:9999, sprintf("%04d", 1:9999))
spelled_year2 <- spelled(0:99, two_digits(0:99))
spelled_hour <- spelled(0:23, two_digits(0:23))
spelled_minute <- spelled(0:59, two_digits(0:59))
spelled_second <- spelled(c(0:59, 59L), two_digits(0:60))
spelled_zone <- spelled(c(0L, 0L), c("GMT", "UTC"))

# A piece of a form: the text from byte `first` on made of the parts `...`,
# each a literal text, or the spellings of a field named by its argument.
# It holds the table of all valid spellings of the piece, all of one width,
# and the values of the fields that each gives.
make_piece <- function(first, ...) {
  parts <- list(...)
  table <- ""
  values <- list()
  for (k in seq_along(parts)) {
    field <- names(parts)[[k]]
    part <- parts[[k]]
    if (!nzchar(field)) {
      table <- paste0(table, part)
      next
    }
    n <- length(table)
    table <- paste0(rep(table, times = length(part)), rep(names(part), each = n))
    values <- lapply(values, rep, times = length(part))
    values[[field]] <- rep(unname(part), each = n)
  }
  stopifnot(all(nchar(table) == nchar(table[[1L]])))
  list(first = first, last = first + nchar(table[[1L]]) - 1L,
       table = table, values = values)
}

forms <- c(
  list(
    list(
      # Sun, 06 Nov 1994 08:49:37 GMT
      width = 29L, two_digit_year = FALSE,
      pieces = list(
        make_piece(1L, weekday = spelled_weekday, ", ", day = spelled_day, " "),
        make_piece(9L, month = spelled_month, " "),
        make_piece(13L, year = spelled_year, " "),
        make_piece(18L, hour = spelled_hour, ":", minute = spelled_minute, ":"),
        make_piece(24L, second = spelled_second, " ", zone = spelled_zone)
      )
    ),
    list(
      # Sun Nov  6 08:49:37 1994
      width = 24L, two_digit_year = FALSE,
      pieces = list(
        make_piece(1L, weekday = spelled_weekday, " ", month = spelled_month, " "),
        make_piece(9L, day = spelled_asctime_day, " "),
        make_piece(12L, hour = spelled_hour, ":", minute = spelled_minute, ":"),
        make_piece(18L, second = spelled_second, " "),
        make_piece(21L, year = spelled_year)
      )
    )
  ),
  # Sunday, 06-Nov-94 08:49:37 GMT, one form for each length of day name.
  lapply(6:9, function(name_width) {
    names_of_width <- nchar(day_names) == name_width
    weekday <- spelled(which(names_of_width) - 1L, day_names[names_of_width])
    list(
      width = name_width + 24L, two_digit_year = TRUE,
      pieces = list(
        make_piece(1L, weekday = weekday, ", ", day = spelled_day, "-"),
        make_piece(name_width + 6L, month = spelled_month, "-",
                   year = spelled_year2, " "),
        make_piece(name_width + 13L, hour = spelled_hour, ":",
                   minute = spelled_minute, ":"),
        make_piece(name_width + 19L, second = spelled_second, " ",
                   zone = spelled_zone)
      )
    )
  })
)
# The form of a text of each byte width, indexed by the width plus one.
form_of_width <- rep(NA_integer_, 34L)
form_of_width[vapply(forms, `[[`, 0L, "width") + 1L] <- seq_along(forms)

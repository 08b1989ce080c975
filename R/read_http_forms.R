#' @include calendar.R
NULL

# The three forms of an HTTP date, exactly as RFC 9110 writes them, read for
# a whole vector at once.

# Seconds since 1970-01-01 00:00:00 UTC of each HTTP date in `x`, NA where
# an element is not one.  `now` decides the century of a two-digit year.
read_http_forms <- function(x, now) {
  secs <- read_forms(x, now)
  # Text that did not parse gets a second try without surrounding white
  # space.  Trimming only removes bytes, so their count tells what changed.
  failed <- which(is.na(secs) & !is.na(x))
  if (length(failed)) {
    trimmed <- gsub("^[ \t\r\n]+|[ \t\r\n]+$", "", x[failed], useBytes = TRUE)
    changed <- nchar(trimmed, type = "bytes") < nchar(x[failed], type = "bytes")
    if (any(changed)) secs[failed[changed]] <- read_forms(trimmed[changed], now)
  }
  secs
}

# The same, for text exactly as the forms write it, with no white space
# around.
#
# Each form has a fixed width in bytes, and the RFC 850 form one width per
# length of day name, so the width tells which form an element can be in.
# The elements of one width are read together, piece by piece: each piece is
# a substring that must be one of a table of valid spellings, each of which
# gives the values of one or more fields.  No regular expression, no locale
# and no loop over elements.
read_forms <- function(x, now) {
  secs <- rep_len(NA_real_, length(x))
  form <- form_of_width[nchar(x, type = "bytes") + 1L]
  form[is.na(x)] <- NA
  for (f in unique(form[!is.na(form)])) {
    at <- which(form == f)
    # Substrings are taken by characters, which needs text that is valid in
    # its encoding; text that is not is no HTTP date.
    at <- at[validEnc(x[at])]
    secs[at] <- read_form(x[at], forms[[f]], now)
  }
  secs
}

# Seconds since 1970-01-01 00:00:00 UTC of the texts `x`, each as wide as
# `form`, or NA where one is not a valid date of that form.  `now` decides
# the century of a two-digit year.
read_form <- function(x, form, now) {
  secs <- rep_len(NA_real_, length(x))
  at <- seq_along(x)
  fields <- list()
  for (piece in form$pieces) {
    i <- match(substr(x, piece$first, piece$last), piece$table)
    # Text that fails a piece is dropped, so that text of the right width in
    # another form costs little more than its first piece.
    if (anyNA(i)) {
      ok <- !is.na(i)
      x <- x[ok]
      at <- at[ok]
      i <- i[ok]
      fields <- lapply(fields, `[`, ok)
    }
    for (field in names(piece$values)) {
      fields[[field]] <- piece$values[[field]][i]
    }
  }
  year <- fields$year
  if (form$two_digit_year) {
    year <- full_year(year, fields$month, fields$day,
                      fields$hour * 3600 + fields$minute * 60 + fields$second,
                      double(length(year)), now)
  }
  day <- fields$day
  # The tables hold only valid values, which leaves the days that the month
  # does not have.
  day[day > days_in_month(year, fields$month)] <- NA
  secs[at] <- days_from_civil(year, fields$month, day) * 86400 +
    fields$hour * 3600 + fields$minute * 60 + fields$second
  secs
}

# The years of dates with the two-digit years `yy`: for each, the latest
# year ending in those digits that does not put the instant the date
# denotes more than 50 years after `now`, in seconds since 1970-01-01
# 00:00:00 UTC.  The date is `month`, `day` and `time` (seconds into the
# day) in a zone `offset` seconds east of UTC, so that the rule is applied
# to the instant, as written in any zone.
full_year <- function(yy, month, day, time, offset, now) {
  if (fifty_years$day != now %/% 86400) {
    remember_fifty_years(now %/% 86400)
  }
  # Most two-digit years are decided by the day alone.
  year <- fifty_years$year_of[yy + 1]
  if (anyNA(year)) {
    near <- which(is.na(year))
    year[near] <- year_near_limit(yy[near], month[near], day[near],
                                  time[near], offset[near], floor(now))
  }
  year
}

# The years of dates whose two-digit years `yy` make them fall near the
# limit, 50 years after `now`: the latest year ending in yy up to the year
# of the limit or, if the date lies after the limit in that year, the
# century before.  A year past the calendar's end counts as after the limit.
year_near_limit <- function(yy, month, day, time, offset, now) {
  limit <- fifty_years$limit_day + now %% 86400
  last <- fifty_years$last_year
  year <- last - (last - yy) %% 100
  late <- days_from_civil(year + na_if[(year > 9999) + 1L], month, day) *
    86400 + time - offset > limit
  year <- year - 100 * (is.na(late) | late)
  # Only a "now" near the ends of the calendar could leave its years.
  year + na_if[(year < 1 | year > 9999) + 1L]
}

# Keeps, for the day `day` (since 1970-01-01): the time 50 years after its
# start, the year of that time (the limit), and the year of each two-digit
# year that the day alone decides, NA for those that the time of day can
# put on either side of the limit.  A server that reads one date per
# request would otherwise convert the day for each.
remember_fifty_years <- function(day) {
  today <- civil_from_days(day)
  # A clock before the year 50, which only a test could set, counts as
  # the year 50, so that every candidate year is in the calendar.
  last <- min(max(today$year + 50, 100), 9999)
  year_of <- last - (last - 0:99) %% 100
  # A date in the limit's year, and on 1 January one in the year before,
  # which an offset can carry into it, may lie on either side.
  year_of[year_of == last |
            (year_of == last - 1 & today$month == 1 & today$day == 1)] <- NA
  fifty_years$day <- day
  fifty_years$last_year <- last
  fifty_years$year_of <- year_of
  # Past the calendar's end, every year is earlier.
  fifty_years$limit_day <- if (today$year <= 9949) {
    days_from_civil(today$year + 50, today$month, today$day) * 86400
  } else {
    Inf
  }
}
fifty_years <- new.env(parent = emptyenv())
# No day yet.
fifty_years$day <- -Inf

# The valid spellings of each field, as the names of the values they give.
# Second 60, a leap second, is read as second 59.
spelled <- function(values, spellings) {
  names(values) <- spellings
  values
}
two_digits <- function(n) sprintf("%02d", n)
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
    table <- paste0(rep(table, times = length(part)),
                    rep(names(part), each = n))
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
        make_piece(1L, weekday = spelled_weekday, " ",
                   month = spelled_month, " "),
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

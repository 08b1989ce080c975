#' @include calendar.R
NULL

# Dates whose meaning is certain but that do not follow RFC 9110's grammar
# to the letter, as RFC 9110 asks recipients to read them: names in any
# case, runs of blanks, one-digit days, the RFC 850 layout with other years
# and day names (as in Set-Cookie's Expires), and RFC 5322 date-times with
# their numeric and US zones.  Only text that the strict readers refused
# comes here.
#
# Two regular expressions, one for the layouts with the day of the month
# first and one for asctime()'s, recognise the text and capture its fields.
# They are anchored and every repetition in them is possessive, so the
# engine never backtracks: reading takes time linear in the length of the
# text, however it was crafted.  They run on bytes, and spell out both cases
# of every letter ("[Ss][Uu][Nn]") rather than ask the engine to ignore
# case: its case tables follow the locale, and Turkish folds "I" to a
# dotless i.  Only ASCII letters fold, the same way everywhere.
#
# The captured fields are read by date_seconds().

# Seconds since 1970-01-01 00:00:00 UTC of each date in `x`, NA where an
# element is not one.  `now` decides the century of a two-digit year, and
# is evaluated only when there is one.
read_lenient_date <- function(x, now) {
  secs <- rep_len(NA_real_, length(x))
  found <- regexpr(day_first_date, x, perl = TRUE, useBytes = TRUE)
  hit <- which(found > 0L)
  if (length(hit)) {
    f <- captured(x, found, hit)
    secs[hit] <- captured_seconds(f, f$zone, now)
  }
  rest <- which(found < 0L)
  found <- regexpr(asctime_date, x[rest], perl = TRUE, useBytes = TRUE)
  hit <- which(found > 0L)
  if (length(hit)) {
    f <- captured(x[rest], found, hit)
    secs[rest[hit]] <- captured_seconds(f, "GMT", now)
  }
  secs
}

# The named groups that `found` captured in the elements `hit` of `x`.  The
# expressions match ASCII only, so their byte positions are character
# positions.
captured <- function(x, found, hit) {
  start <- attr(found, "capture.start")
  end <- start + attr(found, "capture.length") - 1L
  if (length(hit) < length(x)) {
    x <- x[hit]
    start <- start[hit, , drop = FALSE]
    end <- end[hit, , drop = FALSE]
  }
  fields <- list()
  for (name in attr(found, "capture.names")) {
    fields[[name]] <- substring(x, start[, name], end[, name])
  }
  fields
}

# Seconds of the captured fields `f`, with the zones `zone`.  Every field is
# digits or ASCII letters of a fixed width, as the expressions guarantee,
# except the year, whose digits are counted before they are converted: a
# year of ten digits would not fit an integer.  Names are matched against
# every way of writing them in upper and lower case, which costs less than
# changing their case first.
captured_seconds <- function(f, zone, now) {
  digits <- nchar(f$year)
  year <- rep_len(NA_integer_, length(digits))
  short <- digits <= 4L
  year[short] <- as.integer(f$year[short])
  # Seconds that are left out capture nothing, which reads NA.
  second <- as.integer(f$second)
  second[is.na(second)] <- 0L
  offset <- zone_word_offsets[match(zone, zone_spellings)]
  numeric <- which(nchar(zone) == 5L)
  if (length(numeric)) {
    offset[numeric] <- zone_offset(
      ifelse(startsWith(zone[numeric], "+"), 1, -1),
      as.integer(substr(zone[numeric], 2L, 5L))
    )
  }
  date_seconds(
    year, digits, month_of_spelling[match(f$month, month_spellings)],
    as.integer(f$day), as.integer(f$hour), as.integer(f$minute), second,
    offset, now
  )
}

# Seconds since 1970-01-01 00:00:00 UTC of dates given by their fields as
# read, NA where they make no valid date or one outside the years 0001 to
# 9999.  `year` was written with `digits` digits: four, or two for a year
# that the 50-year rule places.  `month` is 1 to 12 or NA; `day`, `hour`,
# `minute` and `second` are as written; `offset` is the zone's offset in
# seconds east of UTC, NA for a zone that is not known.  Second 60, a leap
# second, is read as second 59.
date_seconds <- function(year, digits, month, day, hour, minute, second,
                         offset, now) {
  # Fields out of range make the year NA, and so the date: adding an
  # element of `na_if` costs less than assigning NA.  A two-digit year may
  # be 00, which the 50-year rule places.
  bad <- (digits != 4L & digits != 2L) | (digits == 4L & year < 1L) |
    day < 1L | hour > 23L | minute > 59L | second > 60L
  year <- year + na_if[bad + 1L]
  two <- digits == 2L & !bad
  if (any(two, na.rm = TRUE)) {
    two <- which(two)
    year[two] <- full_year(year[two], month[two], day[two],
                           hour[two] * 3600 + minute[two] * 60 + second[two],
                           offset[two], now)
  }
  secs <- days_from_civil(year, month, day) * 86400 + hour * 3600 +
    minute * 60 + second - (second == 60L) - offset
  secs + na_if[(day > days_in_month(year, month) | secs < min_seconds |
                  secs > max_seconds) + 1L]
}
na_if <- c(0, NA)

# The offset in seconds east of UTC of a numeric zone, `sign` and the four
# digits hhmm as a number; NA unless hh is below 24 and mm below 60.
zone_offset <- function(sign, hhmm) {
  hours <- hhmm %/% 100
  minutes <- hhmm %% 100
  sign * (hours * 3600 + minutes * 60) +
    na_if[(hours > 23 | minutes > 59) + 1L]
}

# Every way of writing the words `words` (in lower case) in upper and lower
# case, and the index of the word that each is.
case_spellings <- function(words) {
  spellings <- as.list(words)
  for (i in seq_len(max(nchar(words)))) {
    spellings <- lapply(spellings, function(s) {
      unique(c(s, paste0(substr(s, 1L, i - 1L), ascii_upper(substr(s, i, i)),
                         substring(s, i + 1L))))
    })
  }
  stats::setNames(rep(seq_along(words), lengths(spellings)), unlist(spellings))
}

zone_word_offsets <- unname(zone_words)[case_spellings(names(zone_words))]
zone_spellings <- names(case_spellings(names(zone_words)))
month_of_spelling <- unname(case_spellings(month_words))
month_spellings <- names(case_spellings(month_words))

# A regular expression that matches the words `words` in any case, spelled
# out letter by letter.
any_case <- function(words) {
  upper <- ascii_upper(words)
  letters_of <- strsplit(words, "")
  uppers_of <- strsplit(upper, "")
  spelled <- mapply(function(l, u) paste0("[", u, l, "]", collapse = ""),
                    letters_of, uppers_of)
  paste0("(?:", paste(spelled, collapse = "|"), ")")
}

day_first_date <- paste0(
  "^[ \t\r\n]*+",
  # Sun, 06 Nov 1994 08:49:37 GMT or Sunday, 06-Nov-94 08:49:37 GMT, the
  # day name optional, the year of any number of digits for
  # captured_seconds() to refuse.
  "(?:", any_case(ascii_lower(c(day_names, day_abb))), "[ \t]*+,[ \t]*+)?+",
  "(?<day>[0-9]{1,2}+)",
  "(?|[ \t]++(?<month>", any_case(month_words), ")[ \t]++",
  "|-(?<month>", any_case(month_words), ")-)",
  "(?<year>[0-9]++)[ \t]++",
  "(?<hour>[0-9]{2}):(?<minute>[0-9]{2})(?::(?<second>[0-9]{2}))?+",
  "[ \t]++(?<zone>", any_case(names(zone_words)), "|[+-][0-9]{4})",
  "[ \t\r\n]*+$"
)

asctime_date <- paste0(
  "^[ \t\r\n]*+",
  # Sun Nov  6 08:49:37 1994, the day name optional.
  "(?:", any_case(ascii_lower(day_abb)), "[ \t]++)?+",
  "(?<month>", any_case(month_words), ")[ \t]++",
  "(?<day>[0-9]{1,2}+)[ \t]++",
  "(?<hour>[0-9]{2}):(?<minute>[0-9]{2}):(?<second>[0-9]{2})[ \t]++",
  "(?<year>[0-9]{4})",
  "[ \t\r\n]*+$"
)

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
# text, however it was crafted.  They run on bytes, so only ASCII letters
# match their names, case-insensitively.

# Seconds since 1970-01-01 00:00:00 UTC of each date in `x`, NA where an
# element is not one.  `now` decides the century of a two-digit year.
read_lenient_date <- function(x, now) {
  secs <- rep_len(NA_real_, length(x))
  found <- regexpr(day_first_date, x, perl = TRUE, useBytes = TRUE)
  hit <- which(found > 0L)
  if (length(hit)) {
    f <- captured(x, found, hit)
    secs[hit] <- lenient_seconds(f$year, f$month, f$day, f$time, f$zone, now)
  }
  rest <- which(found < 0L)
  found <- regexpr(asctime_date, x[rest], perl = TRUE, useBytes = TRUE)
  hit <- which(found > 0L)
  if (length(hit)) {
    f <- captured(x[rest], found, hit)
    secs[rest[hit]] <- lenient_seconds(f$year, f$month, f$day, f$time, "GMT",
                                       now)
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

# Seconds since 1970-01-01 00:00:00 UTC of the fields as captured, NA where
# they make no valid date, or one outside the years 0001 to 9999.  Each
# field is looked up in a table of its valid spellings, which leaves NA for
# any other.
lenient_seconds <- function(year, month, day, time, zone, now) {
  month <- month_of_spelling[match(month, names(month_of_spelling))]
  day <- day_of_spelling[match(day, names(day_of_spelling))]
  time <- time_of_spelling[match(time, names(time_of_spelling))]
  digits <- nchar(year)
  year <- as.integer(year)
  # Three digits or five and more make no year whose meaning is certain.
  year[digits != 4L & digits != 2L] <- NA
  yy <- which(digits == 2L)
  if (length(yy)) {
    year[yy] <- full_year(year[yy], month[yy], day[yy], time[yy] %/% 3600,
                          time[yy] %/% 60 %% 60, time[yy] %% 60, now)
  }
  year[year < 1L | year > 9999L] <- NA
  day[day > days_in_month(year, month)] <- NA
  secs <- days_from_civil(year, month, day) * 86400 + time -
    zone_offsets[match(zone, names(zone_offsets))]
  secs[secs < min_seconds | secs > max_seconds] <- NA
  secs
}

# The values of `values`, named by every spelling of their names in upper
# and lower case: a match() on them is quicker than tolower() first.
in_any_case <- function(values) {
  for (i in seq_len(max(nchar(names(values))))) {
    at <- nchar(names(values)) >= i
    upper <- values[at]
    names(upper) <- paste0(substr(names(upper), 1L, i - 1L),
                           toupper(substr(names(upper), i, i)),
                           substring(names(upper), i + 1L))
    values <- c(values, upper)
  }
  values
}

month_of_spelling <- in_any_case(structure(1:12, names = tolower(month.abb)))

day_of_spelling <- c(spelled_day, spelled(1:9, as.character(1:9)))

# Every hour and minute of a day, for the tables of times and offsets.
day_minutes <- expand.grid(minute = 0:59, hour = 0:23)

# Seconds into the day of hh:mm:ss and hh:mm.  Second 60, a leap second, is
# read as second 59.
time_of_spelling <- local({
  hm_text <- sprintf("%02d:%02d", day_minutes$hour, day_minutes$minute)
  hm_secs <- day_minutes$hour * 3600 + day_minutes$minute * 60
  c(spelled(hm_secs, hm_text),
    spelled(rep(hm_secs, each = 61L) + c(0:59, 59L),
            paste0(rep(hm_text, each = 61L), ":", two_digits(0:60))))
})

# The zones whose offset is certain, in seconds east of UTC: UTC's names,
# the US zones that RFC 5322 defines, and numeric offsets of less than 24
# hours.  Single letters, the military zones, are left out: their signs were
# used both ways.
zone_offsets <- local({
  names <- in_any_case(c(
    gmt = 0, utc = 0, ut = 0,
    est = -5, edt = -4, cst = -6, cdt = -5,
    mst = -7, mdt = -6, pst = -8, pdt = -7
  ) * 3600)
  hhmm <- sprintf("%02d%02d", day_minutes$hour, day_minutes$minute)
  east <- day_minutes$hour * 3600 + day_minutes$minute * 60
  c(names, spelled(east, paste0("+", hhmm)), spelled(-east, paste0("-", hhmm)))
})

day_first_date <- local({
  day_name <- paste0(
    "(?:mon(?:day)?|tue(?:sday)?|wed(?:nesday)?|thu(?:rsday)?|fri(?:day)?",
    "|sat(?:urday)?|sun(?:day)?)"
  )
  month_name <- "(?<month>jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)"
  paste0(
    "(?i)^[ \t\r\n]*+",
    # Sun, 06 Nov 1994 08:49:37 GMT or Sunday, 06-Nov-94 08:49:37 GMT, the
    # day name optional, the year of two or four digits.
    "(?:", day_name, "[ \t]*+,[ \t]*+)?+",
    "(?<day>[0-9]{1,2}+)",
    "(?|[ \t]++", month_name, "[ \t]++|-", month_name, "-)",
    "(?<year>[0-9]++)[ \t]++",
    "(?<time>[0-9]{2}:[0-9]{2}(?::[0-9]{2})?+)",
    "[ \t]++(?<zone>gmt|utc|ut|[ecmp][sd]t|[+-][0-9]{4})",
    "[ \t\r\n]*+$"
  )
})

asctime_date <- local({
  paste0(
    "(?i)^[ \t\r\n]*+",
    # Sun Nov  6 08:49:37 1994, the day name optional.
    "(?:(?:mon|tue|wed|thu|fri|sat|sun)[ \t]++)?+",
    "(?<month>jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[ \t]++",
    "(?<day>[0-9]{1,2}+)[ \t]++",
    "(?<time>[0-9]{2}:[0-9]{2}:[0-9]{2})[ \t]++",
    "(?<year>[0-9]{4})",
    "[ \t\r\n]*+$"
  )
})

#' @include date-calendar.R date-fifty-year-rule.R date-leap-second.R
#' @include date-year-range.R
NULL

# Seconds since 1970-01-01 00:00:00 UTC of dates given by their parts as
# read, each within the limits of its field: every reader ends here, so
# that the rules that all dates share are applied in one place.  `part`
# holds the numbers of the dates in the order of date_parts (a vector for
# one date, a list of vectors for several); `month` is the month's number,
# NA for a name that is no month, and `offset` the zone's offset in seconds
# east of UTC, NA for a name that is no zone.  When `two_digit_year`, the
# years are placed by the 50-year rule from `now`, which is evaluated only
# then.  NA where the parts make no date: a day that the month does not
# have, or a time outside the years 0001 to 9999.
date_seconds <- function(part, month, offset, two_digit_year, now) {
  year <- part[[year_row]]
  day <- part[[day_row]]
  time <- part[[hour_row]] * 3600 + part[[minute_row]] * 60 +
    leap_second(part[[second_row]])
  if (two_digit_year) {
    year <- fifty_year_rule(year, month, day, time, offset, now)
  }
  secs <- date_days(year, month, day) * 86400 + time - offset
  # Only an offset can carry a date of the years 0001 to 9999 out of them.
  if (!identical(offset, 0)) {
    secs <- secs + na_if[(!in_year_range(secs)) + 1L]
  }
  secs
}

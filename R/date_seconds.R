#' @include calendar.R fifty_year_rule.R leap_second.R year_range.R
NULL

# Seconds since 1970-01-01 00:00:00 UTC of dates given by their parts as
# read, each within the limits of its field: every reader ends here, so
# that the rules that all dates share are applied in one place.  `offset`
# is the zone's offset in seconds east of UTC, NA for a name that is no
# zone, and `month` NA for a name that is no month.  When
# `two_digit_year`, the years are placed by the 50-year rule from `now`,
# which is evaluated only then.  NA where the parts make no date: a day
# that the month does not have, or a time outside the years 0001 to 9999.
date_seconds <- function(year, month, day, hour, minute, second, offset,
                         two_digit_year, now) {
  second <- leap_second(second)
  if (two_digit_year) {
    year <- fifty_year_rule(year, month, day,
                            hour * 3600 + minute * 60 + second, offset, now)
  }
  secs <- date_days(year, month, day) * 86400 + hour * 3600 + minute * 60 +
    second - offset
  # Only an offset can carry a date of the years 0001 to 9999 out of them.
  if (any(offset != 0, na.rm = TRUE)) {
    secs <- secs + na_if[(!in_year_range(secs)) + 1L]
  }
  secs
}

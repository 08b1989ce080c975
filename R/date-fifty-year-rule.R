#' @include date-calendar.R
NULL

# The 50-year rule of RFC 9110, section 5.6.7: a date with a two-digit year
# is in the century that puts it at most 50 years after the current time.
#
# The years of dates with the two-digit years `yy`: for each, the latest
# year ending in those digits that does not put the instant the date
# denotes more than 50 years after `now`, in seconds since 1970-01-01
# 00:00:00 UTC.  The date is `month`, `day` and `time` (seconds into the
# day) in a zone `offset` seconds east of UTC, so that the rule is applied
# to the instant, as written in any zone.  NA where no year of the
# calendar fits, which only a clock near its ends could cause.
fifty_year_rule <- function(yy, month, day, time, offset, now) {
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
  in_calendar <- replace(year, year > 9999, NA)
  late <- days_from_civil(in_calendar, month, day) * 86400 + time - offset >
    limit
  year <- year - 100 * (is.na(late) | late)
  # Only a "now" near the ends of the calendar could leave its years.
  replace(year, year < 1 | year > 9999, NA)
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

# Calendar arithmetic for the proleptic Gregorian calendar, in whole days
# since 1970-01-01, shared by the formatter and the parser.  Everything here
# is plain arithmetic on vectors: no time zone, locale or C library enters,
# so the results are the same on every platform.  The tables here, which
# other files use, are built from nothing but this file and base R, so the
# order in which R loads the files cannot matter.

is_leap_year <- function(year) {
  (year %% 4 == 0 & year %% 100 != 0) | year %% 400 == 0
}

# Dates are read and written for the years 1 to 9999, the years of an HTTP
# date, so tables indexed by the year serve the conversions from dates: a
# lookup is faster than the arithmetic, above all for a single date.
leap_years <- is_leap_year(1:9999)
# Days since 1970-01-01 of 1 January of each year.
year_starts <- cumsum(c(0, 365 + leap_years[-9999])) -
  sum(365 + leap_years[1:1969])
# The days of each month, and the days from 1 January to its first, for a
# common year (months 1 to 12) and a leap year (13 to 24): the month
# `month` of `year` is month + 12 * leap_years[year] in these tables.
year_month_days <- local({
  common <- c(31L, 28L, 31L, 30L, 31L, 30L, 31L, 31L, 30L, 31L, 30L, 31L)
  c(common, common + c(0L, 1L, rep(0L, 10L)))
})
year_month_starts <- c(cumsum(c(0L, year_month_days[1:11])),
                       cumsum(c(0L, year_month_days[13:23])))

# Days since 1970-01-01 of the dates year-month-day read from a peer, in
# the years 1 to 9999: NA for a day that its month does not have.
date_days <- function(year, month, day) {
  month <- month + 12L * leap_years[year]
  # Adding NA where the day is past the month's end costs less than
  # assigning it.
  year_starts[year] + year_month_starts[month] + day - 1 +
    na_if[(day > year_month_days[month]) + 1L]
}
na_if <- c(0, NA)

# Days since 1970-01-01 of the dates year-month-day, which must exist, in
# the years 1 to 9999.
days_from_civil <- function(year, month, day) {
  year_starts[year] + year_month_starts[month + 12L * leap_years[year]] +
    day - 1
}

# The UTC dates and times of day of seconds since 1970-01-01 00:00:00 UTC:
# the fields of civil_from_days() and the hour, minute and second.
civil_from_seconds <- function(secs) {
  days <- secs %/% 86400
  time <- secs - days * 86400
  c(civil_from_days(days),
    list(hour = time %/% 3600, minute = time %/% 60 %% 60, second = time %% 60))
}

# The dates of days since 1970-01-01: a list of year, month (1 to 12), day
# of the month, and day of the week (0 for Sunday to 6 for Saturday).
# It counts in 400-year eras of 146097 days whose years start on 1 March, so
# that the leap day falls at the end of a year; floor division (%/%) keeps
# it right for days before 1970, and it holds for any year.
civil_from_days <- function(days) {
  z <- days + 719468
  era <- z %/% 146097
  day_of_era <- z - era * 146097
  year_of_era <- (day_of_era - day_of_era %/% 1460 + day_of_era %/% 36524 -
                    day_of_era %/% 146096) %/% 365
  day_of_year <- day_of_era -
    (365 * year_of_era + year_of_era %/% 4 - year_of_era %/% 100)
  month_from_march <- (5 * day_of_year + 2) %/% 153
  month <- (month_from_march + 2) %% 12 + 1
  list(
    year = year_of_era + era * 400 + (month <= 2),
    month = month,
    day = day_of_year - (153 * month_from_march + 2) %/% 5 + 1,
    # 1970-01-01 was a Thursday.
    weekday = (days + 4) %% 7
  )
}

# Calendar arithmetic for the proleptic Gregorian calendar, in whole days
# since 1970-01-01, shared by the formatter and the parser.  Everything here
# is plain arithmetic on vectors: no time zone, locale or C library enters,
# so the results are the same on every platform.  The tables here, which
# other files use, are built from nothing but this file and base R, so the
# order in which R loads the files cannot matter.
#
# The one-value readers (read_imf_fixdate.R, read_one_date.R) read these
# tables inline, as days_in_month() and days_from_civil() do, rather than
# calling them: the two calls would cost a fifth of their time.  A change
# here must be made there too; the round-trip tests catch a difference.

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
# English day and month names, as HTTP dates write them.  R's month.abb is
# fixed English too.
day_abb <- c("Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat")
day_names <- c("Sunday", "Monday", "Tuesday", "Wednesday", "Thursday",
               "Friday", "Saturday")

# Month names and zone words in lower case, as the readers compare them.
month_words <- c("jan", "feb", "mar", "apr", "may", "jun", "jul", "aug",
                 "sep", "oct", "nov", "dec")
# The zones whose offset is certain, in seconds east of UTC: UTC's names and
# the US zones that RFC 5322 defines.  Single letters, the military zones,
# are left out: their signs were used both ways.
zone_words <- c(
  gmt = 0, utc = 0, ut = 0,
  est = -5, edt = -4, cst = -6, cdt = -5,
  mst = -7, mdt = -6, pst = -8, pdt = -7
) * 3600

# ASCII letters in lower case, and in upper case, the same under every
# locale.
ascii_lower <- function(x) {
  chartr("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz", x)
}
ascii_upper <- function(x) {
  chartr("abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", x)
}

# The days of each month, and the days from 1 January to its first, for a
# common year (months 1 to 12) and a leap year (13 to 24): the month
# `month` of `year` is month + 12 * leap_years[year] in these tables.
year_month_days <- local({
  common <- c(31L, 28L, 31L, 30L, 31L, 30L, 31L, 31L, 30L, 31L, 30L, 31L)
  c(common, common + c(0L, 1L, rep(0L, 10L)))
})
year_month_starts <- c(cumsum(c(0L, year_month_days[1:11])),
                       cumsum(c(0L, year_month_days[13:23])))

# The number of days in each month `month` (1 to 12) of `year` (1 to 9999).
days_in_month <- function(year, month) {
  year_month_days[month + 12L * leap_years[year]]
}

# Days since 1970-01-01 of the dates year-month-day, which must exist, in
# the years 1 to 9999.
days_from_civil <- function(year, month, day) {
  year_starts[year] + year_month_starts[month + 12L * leap_years[year]] +
    day - 1
}

# The range of times an HTTP date can carry, in seconds since
# 1970-01-01 00:00:00 UTC: 0001-01-01 00:00:00 to 9999-12-31 23:59:59.
min_seconds <- days_from_civil(1, 1, 1) * 86400
max_seconds <- days_from_civil(9999, 12, 31) * 86400 + 86399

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

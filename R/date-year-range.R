#' @include date-calendar.R
NULL

# The range of times an HTTP date can carry, in seconds since
# 1970-01-01 00:00:00 UTC: 0001-01-01 00:00:00 to 9999-12-31 23:59:59, the
# years of a four-digit year.
min_seconds <- days_from_civil(1, 1, 1) * 86400
max_seconds <- days_from_civil(9999, 12, 31) * 86400 + 86399

# Whether the times `secs` are in that range; NA for NA.
in_year_range <- function(secs) {
  secs >= min_seconds & secs <= max_seconds
}

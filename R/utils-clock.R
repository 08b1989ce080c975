# The clock: the current time, which tests may fix, and the rule that a
# modification time in the future counts as now.

# The current time in seconds since 1970-01-01 00:00:00 UTC.  Tests fix it
# by setting clock$now; reading an option would cost a tenth of reading a
# date.
now_seconds <- function() {
  fixed <- clock$now
  if (is.null(fixed)) unclass(Sys.time()) else fixed
}
clock <- new.env(parent = emptyenv())

# The whole seconds `secs` (since 1970-01-01 00:00:00 UTC), or now where
# they lie in the future: a modification time in the future counts as the
# time of the response (RFC 9110, section 8.8.2.1).
not_after_now <- function(secs) {
  min(secs, floor(now_seconds()))
}

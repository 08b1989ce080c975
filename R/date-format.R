#' Format times as HTTP dates
#'
#' Turns times into the date text that HTTP header fields such as
#' `Last-Modified` and `Expires` carry, the "IMF-fixdate" form of the
#' HTTP-date of RFC 9110, section 5.6.7: `"Sun, 06 Nov 1994 08:49:37 GMT"`.
#' The text is always in UTC, always has English day and month names and
#' always has a four-digit year, as HTTP requires.
#'
#' Every time from 0001-01-01 00:00:00 to 9999-12-31 23:59:59 UTC can be
#' formatted, in the proleptic Gregorian calendar: the years that the
#' four-digit year of an HTTP date can carry. Years before 1000 are
#' zero-padded (`"Thu, 04 Jul 0999 12:00:00 GMT"`). A time outside this range
#' is an error, never a wrong date. The result is the same on every platform.
#'
#' A missing time gives `NA`, and `NA` is no HTTP date: a response must leave
#' the field out rather than send `NA`. `file.mtime()` of a file that does
#' not exist, for one, is `NA`; see the examples.
#'
#' The result does not depend on the session's locale. The time locale
#' (`LC_TIME`) may be switched to `"C"` during the call; it is left as it was,
#' also when an error or an interrupt stops the call.
#'
#' @param x The times to format: a `POSIXct` (in any time zone) or `POSIXlt`
#'   date-time, a `Date` (taken as midnight UTC), or plain numbers of seconds
#'   since 1970-01-01 00:00:00 UTC. Fractions of a second are dropped towards
#'   the past, as a clock does. `NA` elements, including a logical `NA`, give
#'   `NA`. Leave `x` out for the current time.
#' @return A character vector as long as `x`, with the names of `x`; when `x`
#'   is left out, a single string for the current time.
#' @seealso [parse_http_date()] reads HTTP dates back;
#'   [http_precondition()] answers conditional requests.
#' @export
#' @examples
#' http_date(as.POSIXct("1994-11-06 08:49:37", tz = "UTC"))
#' http_date(as.POSIXct("1994-11-06 09:49:37", tz = "Europe/Paris"))
#' http_date(as.Date("2000-02-29"))
#' http_date(c(0, 784111777.9, NA))
#' http_date(as.POSIXct("0999-07-04 12:00:00", tz = "UTC"))
#'
#' # Headers of a response: when its content last changed, and a year of
#' # caching. Servers such as httpuv add the `Date` header themselves.
#' path <- tempfile()
#' writeLines("hello", path)
#' headers <- list(Expires = http_date(Sys.time() + 365 * 86400))
#' changed <- file.mtime(path)
#' # NA for a file that is gone: leave the field out.
#' if (!is.na(changed)) headers$`Last-Modified` <- http_date(changed)
#' headers
#'
#' # The current time
#' http_date()
http_date <- function(x) {
  # No time: an empty vector asks the routine for the current time.
  if (missing(x)) {
    if (Sys.getlocale("LC_TIME") != english_locale$name) {
      locale <- use_english_time_names()
      if (!is.null(locale)) on.exit(Sys.setlocale("LC_TIME", locale))
    }
    return(.Call(fmt_http_time_c, integer()))
  }

  # One unnamed POSIXct or number of seconds that the routine formats, in
  # a locale known to give English names: the common case, recognised with
  # primitives alone, which cost a fraction of what a call of a function
  # of R does.  The class is read off the time, whose length and names
  # would be looked up as methods of its class.
  secs <- unclass(x)
  if (length(secs) == 1L && is.double(secs) && is.null(names(secs)) &&
        (is.null(oldClass(x)) || oldClass(x)[[1L]] == "POSIXct") &&
        !is.na(secs) && secs >= 0 && secs < routine_max + 1) {
    # Whole seconds: the routine's integer drops the fraction.
    secs <- as.integer(secs)
    if (secs == last_date$secs) return(last_date$text)
    if (Sys.getlocale("LC_TIME") != english_locale$name) {
      locale <- use_english_time_names()
      if (!is.null(locale)) on.exit(Sys.setlocale("LC_TIME", locale))
    }
    # The routine is called from this function, so that an error it
    # raises names the call the user made.
    text <- .Call(fmt_http_time_c, secs)
    last_date$secs <- secs
    last_date$text <- text
    return(text)
  }

  # Any other times.  The routine is given only the times that every
  # platform's C library converts; calendar arithmetic formats the others.
  secs <- unix_seconds(x, "x", sys.call())
  check_range(secs, "x", sys.call())
  text <- rep_len(NA_character_, length(secs))
  names(text) <- names(secs)
  in_routine <- !is.na(secs) & secs >= 0 & secs <= routine_max
  other <- which(!in_routine & !is.na(secs))
  if (length(other)) text[other] <- civil_http_date(secs[other])
  routine <- which(in_routine)
  if (length(routine)) {
    locale <- use_english_time_names()
    if (!is.null(locale)) on.exit(Sys.setlocale("LC_TIME", locale))
    # One call per time, from a compiled loop: less overhead than vapply()
    # and a closure.
    secs <- as.integer(secs[routine])
    texts <- character(length(secs))
    for (i in seq_along(secs)) texts[[i]] <- .Call(fmt_http_time_c, secs[[i]])
    text[routine] <- texts
  }
  text
}

# The last second written one at a time, and its text: a server writes the
# same second in every answer it sends within it, and the text of a second,
# once written in English, is the same in every locale.  -1 is no second.
last_date <- new.env(parent = emptyenv())
last_date$secs <- -1L

# The last second that the routine is given: the largest time a 32-bit
# time_t holds, 2038-01-19 03:14:07 UTC.  Every platform's C library
# converts the times from 0 to it.
routine_max <- 2147483647

# HTTP dates of whole seconds since 1970-01-01 00:00:00 UTC (no NA), made by
# calendar arithmetic with fixed English names: no C library, no locale.
civil_http_date <- function(secs) {
  t <- civil_from_seconds(secs)
  sprintf(
    "%s, %02d %s %04d %02d:%02d:%02d GMT",
    names(day_words)[t$weekday + 1], t$day, names(month_words)[t$month],
    t$year,
    t$hour, t$minute, t$second
  )
}


# Whole seconds since 1970-01-01 00:00:00 UTC of the times `x`, the argument
# `arg` of the function whose call is `call`, as a double vector with the
# names of `x` and NA for missing times.  Anything that is not a time is an
# error of that call.
unix_seconds <- function(x, arg, call) {
  if (is.object(x)) {
    if (inherits(x, "POSIXct")) {
      x <- unclass(x)
    } else if (inherits(x, "Date")) {
      x <- unclass(x) * 86400
    } else if (inherits(x, "POSIXlt")) {
      x <- unclass(as.POSIXct(x))
    } else {
      abort(not_a_time(x, arg), call)
    }
  } else if (!is.numeric(x)) {
    # A logical NA is R's untyped missing value: it stands for a missing time.
    if (!is.logical(x) || !all(is.na(x))) abort(not_a_time(x, arg), call)
  }
  storage.mode(x) <- "double"
  floor(x)
}

not_a_time <- function(x, arg) {
  sprintf(paste(
    "`%s` must be a POSIXct, POSIXlt or Date time, or numbers of seconds",
    "since 1970-01-01 00:00:00 UTC, not %s."
  ), arg, describe(x))
}

# An error of `call` for the first of the whole seconds `secs` outside the
# range, shown as a UTC date-time; NA and NaN are missing times, not out of
# range.
check_range <- function(secs, arg, call) {
  bad <- which(!(secs >= min_seconds & secs <= max_seconds))
  if (!length(bad)) return(invisible())
  i <- bad[[1L]]
  abort(sprintf(paste(
    "`%s` must lie between 0001-01-01 00:00:00 and 9999-12-31 23:59:59 UTC,",
    "but element %d is %s."
  ), arg, i, show_seconds(secs[[i]])), call)
}

# A time in seconds since 1970-01-01 00:00:00 UTC as a UTC date-time of
# any year, with at least four digits ("0000-12-31 23:59:59 UTC",
# "-0001-...", "10000-..."), or as a number when it is too large for one.
show_seconds <- function(s) {
  if (!is.finite(s) || abs(s) >= 1e15) return(format(s))
  t <- civil_from_seconds(s)
  sprintf("%s%04d-%02d-%02d %02d:%02d:%02d UTC",
          if (t$year < 0) "-" else "", abs(t$year), t$month, t$day,
          t$hour, t$minute, t$second)
}

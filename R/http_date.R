#' Format times as HTTP dates
#'
#' Turns times into the date text that HTTP header fields such as `Date`,
#' `Last-Modified` and `Expires` carry, the "IMF-fixdate" of RFC 7231:
#' `"Sun, 06 Nov 1994 08:49:37 GMT"`. The text is always in UTC and always
#' has English day and month names, as HTTP requires.
#'
#' The formatting is done by a small native routine that handles times from
#' 1901-12-13 20:45:53 to 2038-01-19 03:14:07 UTC, that is -2147483647 to
#' 2147483647 seconds since 1970-01-01 00:00:00 UTC. A time outside this range
#' is an error, never a wrong date.
#'
#' Day and month names come from the C library, which takes them from the
#' session's time locale (`LC_TIME`). When that locale does not give English
#' names, `http_date()` formats under the `"C"` time locale and then sets the
#' session's time locale back, also when an error or an interrupt stops it, so
#' the result does not depend on the locale and the locale is left as it was.
#' Whether a locale gives English names is found out once per locale name in a
#' session, by formatting twelve dates of 1970 in it.
#'
#' @param x The times to format: a `POSIXct` (in any time zone) or `POSIXlt`
#'   date-time, a `Date` (taken as midnight UTC), or plain numbers of seconds
#'   since 1970-01-01 00:00:00 UTC. Fractions of a second are dropped towards
#'   the past, as a clock does. `NA` elements, including a logical `NA`, give
#'   `NA`. Leave `x` out for the current time.
#' @return A character vector as long as `x`, with the names of `x`; when `x`
#'   is left out, a single string for the current time.
#' @export
#' @examples
#' # The current time, e.g. for a `Date` header
#' http_date()
#'
#' http_date(as.POSIXct("1994-11-06 08:49:37", tz = "UTC"))
#' http_date(as.POSIXct("1994-11-06 09:49:37", tz = "Europe/Paris"))
#' http_date(as.Date("2000-02-29"))
#' http_date(c(0, 784111777.9, NA))
#'
#' # An `Expires` header one hour from now
#' http_date(Sys.time() + 3600)
http_date <- function(x) {
  # One unnamed POSIXct or number of seconds in range, the common case, is
  # converted here with a few primitives; anything else by unix_seconds().
  one <- FALSE
  if (!missing(x) && is.double(x) && (!is.object(x) || inherits(x, "POSIXct"))) {
    secs <- unclass(x)
    if (length(secs) == 1L) {
      secs <- floor(secs)
      one <- !is.na(secs) && abs(secs) <= 2147483647 && is.null(names(secs))
    }
  }
  if (!one) secs <- if (!missing(x)) unix_seconds(x)

  # strftime takes day and month names from the time locale: use the
  # session's when it gives English names, "C" otherwise.
  # A locale met before has its verdict read here, sparing the quick path a
  # call; a new one is probed by gives_english_names().
  locale <- Sys.getlocale("LC_TIME")
  english <- if (nzchar(locale)) time_locales[[locale]]
  if (is.null(english)) english <- gives_english_names(locale)
  if (!english) {
    Sys.setlocale("LC_TIME", "C")
    on.exit(Sys.setlocale("LC_TIME", locale))
  }

  if (one) .Call(fmt_http_time_c, as.integer(secs)) else format_seconds(secs)
}

# Formats whole seconds (an integer vector), or the current time for NULL,
# under the current time locale.  NA gives NA; names are kept.
format_seconds <- function(secs) {
  if (is.null(secs)) {
    # An empty vector asks the routine for the current time.
    return(.Call(fmt_http_time_c, integer()))
  }
  # The routine formats one time per call; a compiled loop makes the calls
  # with less overhead than vapply() and a closure.
  out <- character(length(secs))
  for (i in seq_along(secs)) out[[i]] <- .Call(fmt_http_time_c, secs[[i]])
  out[is.na(secs)] <- NA_character_
  names(out) <- names(secs)
  out
}

# Whole seconds since 1970-01-01 00:00:00 UTC as an integer vector, the form
# the routine reads, keeping the names of `x`.
unix_seconds <- function(x) {
  if (is.object(x)) {
    if (inherits(x, "POSIXct")) {
      x <- unclass(x)
    } else if (inherits(x, "Date")) {
      x <- unclass(x) * 86400
    } else if (inherits(x, "POSIXlt")) {
      x <- unclass(as.POSIXct(x))
    } else {
      stop(not_a_time(x), call. = FALSE)
    }
  } else if (!is.numeric(x)) {
    # A logical NA is R's untyped missing value: it stands for a missing time.
    if (!is.logical(x) || !all(is.na(x))) stop(not_a_time(x), call. = FALSE)
    storage.mode(x) <- "integer"
  }
  if (is.integer(x)) return(x)

  secs <- floor(x)
  in_range <- all(abs(secs) <= 2147483647)  # NA when all but NAs are in range
  if (is.na(in_range) || !in_range) {
    bad <- which(abs(secs) > 2147483647)
    if (length(bad)) stop(out_of_range(x, bad[[1L]]), call. = FALSE)
  }
  out <- as.integer(secs)
  nm <- names(x)
  if (!is.null(nm)) names(out) <- nm
  out
}

not_a_time <- function(x) {
  got <- if (is.object(x)) {
    sprintf("an object of class <%s>", paste(class(x), collapse = "/"))
  } else {
    switch(typeof(x),
      NULL = "NULL",
      logical = "TRUE or FALSE",
      character = "a character vector",
      list = "a list",
      closure = , builtin = , special = "a function",
      environment = "an environment",
      symbol = "a symbol",
      sprintf("an object of type %s", typeof(x))
    )
  }
  sprintf(paste(
    "`x` must be a POSIXct, POSIXlt or Date time, or numbers of seconds",
    "since 1970-01-01 00:00:00 UTC, not %s."
  ), got)
}

out_of_range <- function(x, i) {
  sprintf(paste(
    "`x` must lie between 1901-12-13 20:45:53 and 2038-01-19 03:14:07 UTC",
    "(-2147483647 to 2147483647 seconds since 1970-01-01 00:00:00 UTC),",
    "but element %d is %s seconds."
  ), i, format(x[[i]], digits = 15L))
}

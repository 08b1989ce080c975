#' Read HTTP dates
#'
#' Reads the dates that HTTP header fields such as `If-Modified-Since`,
#' `Last-Modified`, `Expires` and a cookie's `Expires` carry into date-times:
#' the three forms of RFC 9110, section 5.6.7, and, unless `strict = TRUE`,
#' every other spelling of a date whose meaning is certain, as RFC 9110 asks
#' recipients to be robust in reading them.
#'
#' @section The three forms of RFC 9110:
#' ```
#' Sun, 06 Nov 1994 08:49:37 GMT    the IMF-fixdate, which http_date() writes
#' Sunday, 06-Nov-94 08:49:37 GMT   the obsolete RFC 850 form
#' Sun Nov  6 08:49:37 1994         the obsolete form of C's asctime()
#' ```
#' The day of the month of the `asctime()` form is two digits or, as above, a
#' space and one digit, which makes two spaces after the month. The years of the
#' IMF-fixdate and the `asctime()` form run from 0001 to 9999, in the
#' proleptic Gregorian calendar, so that `parse_http_date(http_date(t))` gives
#' back every time `t` that [http_date()] formats, less its fraction of a
#' second.
#'
#' A two-digit year is read as RFC 9110 says: in the century that puts the
#' time at most 50 years after the current time, so that read in 2026, `70`
#' is 2070 and `94` is 1994.
#'
#' With `strict = TRUE`, only these forms are read. Day and month names are
#' English and case-sensitive, each field has exactly its number of digits
#' and each separator is the one the form has. The grammar is relaxed only
#' where no wrong date can come of it:
#' * spaces, tabs and line breaks around the text are ignored;
#' * `UTC` is read like `GMT`, which it equals;
#' * the day of the week must be a day name but is not checked against the
#'   date, as curl and Python's `email.utils` do not check it either;
#' * second 60, the leap second that the grammar allows, is read as second 59
#'   of the same minute, as a POSIXct cannot hold a leap second.
#'
#' @section Reading by default:
#' Besides the three forms, `parse_http_date()` reads by default:
#' * day and month names and zone words in any case;
#' * runs of spaces and tabs where one space is written, and no space after
#'   the comma;
#' * a one-digit day in every form, and in the `asctime()` form after a
#'   single space (`Nov 6`);
#' * the RFC 850 layout with a four-digit year or a three-letter day name,
#'   as in a cookie's `Expires`: `Sun, 06-Nov-1994 08:49:37 GMT`;
#' * the date-times of RFC 5322, the form of e-mail dates: the day name and
#'   the seconds may be left out, a two-digit year is read by the 50-year rule
#'   above, and the zone is `GMT`, `UTC`, `UT`, a numeric offset such as
#'   `+0200` or `-0000`, or one of the US zones `EST`, `EDT`, `CST`, `CDT`,
#'   `MST`, `MDT`, `PST` and `PDT`. The offset is applied:
#'   `Sun, 06 Nov 1994 10:49:37 +0200` is 08:49:37 GMT;
#' * month names written out, in any case and in every layout:
#'   `Sunday, 06 November 1994 08:49:37 GMT`;
#' * the date-times of RFC 3339, as JSON, logs and feeds write them:
#'   `1994-11-06T08:49:37Z`, with `T`, `t` or a blank between the date and the
#'   time, and `Z`, `z` or an offset such as `+02:00` or `-05:30`. A fraction
#'   of a second, of up to nine digits, is dropped, as HTTP dates count whole
#'   seconds: `1994-11-06T08:49:37.999Z` is 08:49:37.
#'
#' @section What gives NA:
#' Text whose meaning is not certain gives `NA`, never an error and never a
#' neighbouring date:
#' * a day that does not exist (`29 Feb 2023`, `31 Apr`), hour 24, minute 60
#'   or second 61;
#' * single-letter military zones, whose signs were used both ways, and any
#'   other zone name (`CET`, `BST` and `IST` each name several zones);
#' * zones such as `GMT+2` or `GMT-0400`, whose sign POSIX and everyone else
#'   read in opposite ways;
#' * a missing zone, except in the `asctime()` form, which is in UTC;
#' * text after the date, and names that are not English;
#' * a three-digit year, and any time outside the years 0001 to 9999.
#'
#' A server must ignore an `If-Modified-Since` field that is not a valid
#' HTTP date, and a test with `is.na()` does just that; [http_precondition()]
#' does it all.
#'
#' The result is the same under every locale: the session's locale is
#' neither read nor changed. Reading takes time linear in the length of the
#' text, however a client crafted it.
#'
#' @param x A character vector of HTTP dates. `NA` elements, including a
#'   logical `NA`, give `NA`; `NULL`, as an absent field of a request is,
#'   gives an empty date-time.
#' @param strict `FALSE`, the default, to read every date whose meaning is
#'   certain; `TRUE` to read only the three forms of RFC 9110.
#' @return A `POSIXct` date-time in the `"GMT"` time zone, as long as `x` and
#'   with the names of `x`.
#' @seealso [http_date()] writes HTTP dates.
#' @export
#' @examples
#' parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT")
#' parse_http_date(c(
#'   fixdate = "Sun, 06 Nov 1994 08:49:37 GMT",
#'   rfc850 = "Sunday, 06-Nov-94 08:49:37 GMT",
#'   asctime = "Sun Nov  6 08:49:37 1994",
#'   cookie = "Sun, 06-Nov-1994 08:49:37 GMT",
#'   offset = "Sun, 6 Nov 1994 10:49:37 +0200",
#'   rfc3339 = "1994-11-06T10:49:37.25+02:00",
#'   no_such_day = "Wed, 29 Feb 1995 00:00:00 GMT",
#'   unknown_zone = "Sun, 06 Nov 1994 08:49:37 CET"
#' ))
#'
#' # Only the three forms
#' parse_http_date("sun, 06 nov 1994 08:49:37 gmt", strict = TRUE)
parse_http_date <- function(x, strict = FALSE) {
  # The default needs no check, which spares the one-value path's time.
  if (!missing(strict) &&
        (!is.logical(strict) || length(strict) != 1L || is.na(strict))) {
    abort(sprintf("`strict` must be TRUE or FALSE, not %s.", describe(strict)),
          sys.call())
  }
  reading <- if (strict) strict_reading else default_reading
  # One date, the common case, with the fewest checks, and read_date()
  # inline: the call would cost a twentieth of the time.
  if (is.character(x) && length(x) == 1L && !is.na(x)) {
    bytes <- as.integer(charToRaw(x))
    secs <- NULL
    common <- reading$cache$by_width
    if (length(bytes) < length(common)) {
      for (plan in common[[length(bytes) + 1L]]) {
        value <- role_value[bytes + plan$roles]
        if (!anyNA(value)) {
          secs <- plan$read(value, now_seconds())
          break
        }
      }
    }
    if (is.null(secs)) secs <- read_by_kinds(bytes, reading, now_seconds())
    attributes(secs) <- gmt_time
    if (!is.null(names(x))) names(secs) <- names(x)
    return(secs)
  }

  if (!is.character(x)) {
    # A logical NA is R's untyped missing value: it stands for a missing
    # date, and NULL for a field that is absent.
    if (!is.null(x) && (!is.logical(x) || is.object(x) || !all(is.na(x)))) {
      abort(sprintf("`x` must be a character vector of HTTP dates, not %s.",
                    describe(x)), sys.call())
    }
    if (is.null(x)) x <- character() else storage.mode(x) <- "character"
  }
  secs <- rep_len(NA_real_, length(x))
  given <- which(!is.na(x))
  secs[given] <- read_dates(x[given], reading, now_seconds())
  attributes(secs) <- gmt_time
  names(secs) <- names(x)
  secs
}

# The attributes of a POSIXct in GMT.
gmt_time <- list(class = c("POSIXct", "POSIXt"), tzone = "GMT")

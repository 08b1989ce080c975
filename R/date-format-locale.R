#' @include date-calendar.R date-grammar.R
NULL

# The C library takes day and month names from the session's time locale,
# and an HTTP date needs English ones.  Whether a locale gives them is found
# out the first time it is met, by formatting twelve dates in it, and kept
# here by name for the session: TRUE for English names.  So an English
# session never switches locales, and any other switches to "C" and back.
time_locales <- new.env(parent = emptyenv())

# The first of each month of 1970 shows all twelve month names and, falling
# on every day of the week, all seven day names.
probe_secs <- as.integer(days_from_civil(1970, 1:12, 1) * 86400)

# Whether the current time locale, named `locale`, gives English names:
# found out by formatting the probe dates in it the first time it is met.
gives_english_names <- function(locale) {
  if (!nzchar(locale)) return(FALSE)
  known <- time_locales[[locale]]
  if (is.null(known)) {
    known <- tryCatch(
      identical(
        vapply(probe_secs, function(s) .Call(fmt_http_time_c, s), ""),
        civil_http_date(probe_secs)
      ),
      error = function(e) FALSE
    )
    assign(locale, known, envir = time_locales)
  }
  known
}

# Sets the time locale to "C" when the session's does not give English
# names, and returns the session's, for the caller to put back on exit;
# returns NULL when it gives English names.  A locale met before has its
# verdict read here; a new one is probed by gives_english_names().
use_english_time_names <- function() {
  locale <- Sys.getlocale("LC_TIME")
  english <- if (nzchar(locale)) time_locales[[locale]]
  if (is.null(english)) english <- gives_english_names(locale)
  if (english) {
    english_locale$name <- locale
    return(NULL)
  }
  Sys.setlocale("LC_TIME", "C")
  locale
}

# The last time locale found to give English names, by its `name`, which
# http_date() compares with the session's before it formats one time; until
# one is found, a name that no locale has.
english_locale <- new.env(parent = emptyenv())
english_locale$name <- "(none found yet)"

# The C library takes day and month names from the session's time locale,
# and an HTTP date needs English ones.  What each time locale met in this
# session gives is kept here by name: TRUE for English names.
time_locales <- new.env(parent = emptyenv())

# The first of each month of 1970 shows all twelve month names and, falling
# on every day of the week, all seven day names.
probe_secs <- as.integer(
  cumsum(c(0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30)) * 86400
)
probe_text <- paste0(
  c("Thu", "Sun", "Sun", "Wed", "Fri", "Mon",
    "Wed", "Sat", "Tue", "Thu", "Sun", "Tue"),
  ", 01 ", month.abb, " 1970 00:00:00 GMT"
)

# Whether the current time locale, named `locale`, gives English names:
# found out by formatting the probe dates in it the first time it is met.
gives_english_names <- function(locale) {
  if (!nzchar(locale)) return(FALSE)
  known <- time_locales[[locale]]
  if (is.null(known)) {
    known <- tryCatch(
      identical(
        vapply(probe_secs, function(s) .Call(fmt_http_time_c, s), ""),
        probe_text
      ),
      error = function(e) FALSE
    )
    assign(locale, known, envir = time_locales)
  }
  known
}

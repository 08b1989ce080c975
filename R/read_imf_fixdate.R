#' @include calendar.R
NULL

# One IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT", read from its 29 bytes
# with a few primitives and scalar arithmetic: the common case of a server
# reading one request field.
#
# Each byte indexes a table of what it stands for at its position (a digit
# its value, a letter its byte, the form's separator 0, anything else NA),
# and one matrix product turns those into the fields, NA carried into all of
# them.  Gives seconds since 1970-01-01 00:00:00 UTC, or NULL when `bytes`
# (those of one string) are not a valid IMF-fixdate; the other readers then
# try them.  With `values = fixdate_values_any_case`, names are read in any
# case.
read_imf_fixdate <- function(bytes, values = fixdate_values) {
  if (length(bytes) != 29L) return(NULL)
  field <- fixdate_weights %*% values[bytes + fixdate_offset]
  day_and_time <- field[[8L]]
  if (is.na(day_and_time)) return(NULL)
  year <- field[[1L]]
  day <- field[[2L]]
  hour <- field[[3L]]
  second <- field[[5L]]
  names_key <- field[[6L]]
  zone_key <- field[[7L]]
  month <- fixdate_name_month[match(names_key, fixdate_name_keys)]
  # The allowed bytes keep the minute below 60 and the other fields below
  # 40, 30 and 70.  The calendar's tables are read inline: calling
  # days_in_month() and days_from_civil() would cost this path a fifth.
  if (is.na(month) || year < 1 || day < 1 || hour > 23 || second > 60 ||
        (zone_key != gmt_key && zone_key != utc_key)) {
    return(NULL)
  }
  month <- month + 12L * leap_years[[year]]
  if (day > year_month_days[[month]]) return(NULL)
  # A leap second is read as the second before it.
  (year_starts[[year]] + year_month_starts[[month]] - 1) * 86400 +
    day_and_time - (second == 60)
}

# The keys of names: their bytes as the digits of a number in base 256.
name_key <- function(name) {
  bytes <- utf8ToInt(name)
  sum(bytes * 256^(rev(seq_along(bytes)) - 1))
}
gmt_key <- name_key("GMT")
utc_key <- name_key("UTC")
# The keys of every valid month name followed by a day name, and the month
# of each.
fixdate_name_keys <- vapply(
  paste0(rep(month.abb, each = 7L), day_abb), name_key, 0, USE.NAMES = FALSE
)
fixdate_name_month <- rep(1:12, each = 7L)

# The weights that turn what the bytes stand for into the fields, a row
# each: the year, day, hour, minute and second, the key of the month and day
# names, the key of the zone, and the day and time of day in seconds.
fixdate_weights <- local({
  template <- strsplit("WWW, DD MMM YYYY hh:mm:ss ZZZ", "")[[1L]]
  rows <- list("Y", "D", "h", "m", "s", c("M", "W"), "Z")
  weights <- matrix(0, length(rows) + 1L, length(template))
  for (r in seq_along(rows)) {
    # The month's letters come first in the key of the names.
    at <- unlist(lapply(rows[[r]], function(ch) which(template == ch)))
    base <- if (r <= 5L) 10 else 256
    weights[r, at] <- base^(rev(seq_along(at)) - 1)
  }
  weights[8L, ] <- colSums(weights[2:5, ] * c(86400, 3600, 60, 1))
  weights
})

# What each byte stands for at each position, indexed by the byte plus 256
# times the position less one, plus one.  In the template, a digit is the
# largest digit allowed at its place, and a letter stands for the letters
# in the case the form writes there; with `any_case`, each letter stands
# for itself in that case, and without, for itself.
fixdate_table <- function(any_case) {
  template <- strsplit("Aaa, 39 Aaa 9999 29:59:69 AAA", "")[[1L]]
  values <- matrix(NA_real_, 256L, length(template))
  upper <- utf8ToInt(paste(LETTERS, collapse = ""))
  lower <- utf8ToInt(paste(letters, collapse = ""))
  for (i in seq_along(template)) {
    if (template[[i]] %in% c("A", "a")) {
      values[c(upper, lower) + 1L, i] <- if (!any_case) {
        c(upper, lower)
      } else if (template[[i]] == "A") {
        c(upper, upper)
      } else {
        c(lower, lower)
      }
    } else if (grepl("[0-9]", template[[i]])) {
      digits <- 0:as.integer(template[[i]])
      values[utf8ToInt("0") + digits + 1L, i] <- digits
    } else {
      values[utf8ToInt(template[[i]]) + 1L, i] <- 0
    }
  }
  as.vector(values)
}
fixdate_values <- fixdate_table(any_case = FALSE)
fixdate_values_any_case <- fixdate_table(any_case = TRUE)
fixdate_offset <- 256L * (0:28) + 1L

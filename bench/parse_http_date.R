# How fast does tavrik read HTTP dates, next to the ways R users read them,
# and next to its own previous versions, 0.5.1 and 0.4.1?
#
#   Rscript bench/parse_http_date.R
#
# Needs the installed package and R's compiler; httr and curl are compared
# when they are installed (Debian packages r-cran-httr and r-cran-curl), and
# the previous versions when git can show them.  The method is in harness.R.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(script)) dirname(script[[1]]) else "bench", "harness.R"))
suppressPackageStartupMessages(library(tavrik))
invisible(Sys.setlocale("LC_TIME", "C"))

imf <- "%a, %d %b %Y %H:%M:%S"
one <- "Sun, 06 Nov 1994 08:49:37 GMT"
set.seed(1)
v1e5 <- http_date(runif(1e5, 0, 2^31 - 1))
# Dates that only reading by default takes: lower case, numeric zones and
# one-digit days, a third each.
default_only <- v1e5
kind <- rep_len(1:3, length(default_only))
default_only[kind == 1] <- tolower(default_only[kind == 1])
default_only[kind == 2] <- sub("GMT$", "+0000", default_only[kind == 2])
default_only[kind == 3] <- sub(", 0?", ", ", sub("GMT$", "-0000", default_only[kind == 3]))

# Each candidate reads the same times before it is timed.
want <- parse_http_date(v1e5)
# 0.5.1, whose two readers were derived from the grammar apart, and 0.4.1,
# whose readers were written by hand.
previous <- Filter(Negate(is.null), list(
  "0.5.1" = baseline("968c66c"),
  "0.4.1" = baseline("1ef4570^")
))
stopifnot(
  identical(parse_http_date(one), .POSIXct(784111777, tz = "GMT")),
  identical(parse_http_date(default_only), want),
  all(is.na(parse_http_date(default_only, strict = TRUE))),
  all(as.POSIXct(strptime(v1e5, imf, tz = "GMT")) == want),
  all(as.POSIXct(v1e5, format = imf, tz = "GMT") == want),
  all(vapply(previous, function(v) identical(v$parse_http_date(v1e5), want), NA))
)

# One value of each form that a client may send, against base R's way of
# reading one IMF-fixdate.
forms <- c(
  "IMF-fixdate" = one,
  "RFC 850" = "Sunday, 06-Nov-94 08:49:37 GMT",
  "asctime" = "Sun Nov  6 08:49:37 1994",
  "lower case" = "sun, 06 nov 1994 08:49:37 gmt",
  "+0200" = "Sun, 06 Nov 1994 10:49:37 +0200",
  "one-digit day" = "Sun, 6 Nov 1994 08:49:37 GMT",
  "cookie" = "Sun, 06-Nov-1994 08:49:37 GMT",
  "not a date" = "not a date at all"
)
# More spellings, shown without a target: the obsolete forms with other
# day names and days, which the reader tries first at their width too, and
# spellings that it has to look up by their shape or read again with
# single blanks.
more_forms <- c(
  "RFC 850, Wednesday" = "Wednesday, 09-Nov-94 08:49:37 GMT",
  "asctime, day 16" = "Wed Nov 16 08:49:37 1994",
  "no day name" = "06 Nov 1994 08:49:37 GMT",
  "RFC 850 with blanks" = "Sunday, 06 Nov 94 08:49:37 GMT",
  "runs of blanks" = "Sun,  6  Nov 1994 08:49:37 GMT",
  # Spellings that 0.6.0 added, which the previous versions read as NA.
  "RFC 3339" = "1994-11-06T08:49:37Z",
  "month written out" = "Sunday, 06 November 1994 08:49:37 GMT"
)
stopifnot(
  all(parse_http_date(forms[-8]) == parse_http_date(one)),
  !anyNA(parse_http_date(more_forms)),
  is.na(parse_http_date(forms[[8]])),
  all(vapply(previous, function(v) {
    identical(v$parse_http_date(forms), parse_http_date(forms))
  }, NA))
)
form_candidates <- list(
  "as.POSIXct(strptime()), one IMF-fixdate" =
    quote(as.POSIXct(strptime(one, imf, tz = "GMT")))
)
all_forms <- c(forms, more_forms)
for (f in names(all_forms)) {
  form_candidates[[paste("parse_http_date(),", f)]] <-
    bquote(parse_http_date(.(all_forms[[f]])))
  for (v in names(previous)) {
    form_candidates[[paste0(v, ", ", f)]] <-
      bquote(previous[[.(v)]]$parse_http_date(.(all_forms[[f]])))
  }
}

candidates <- list(
  "parse_http_date(), one"         = quote(parse_http_date(one)),
  "parse_http_date(strict), one"   = quote(parse_http_date(one, strict = TRUE)),
  "strptime(), C locale, one"      = quote(strptime(one, imf, tz = "GMT")),
  "as.POSIXct(format =), one"      = quote(as.POSIXct(one, format = imf, tz = "GMT")),
  "parse_http_date(), 1e5"         = quote(parse_http_date(v1e5)),
  "parse_http_date(strict), 1e5"   = quote(parse_http_date(v1e5, strict = TRUE)),
  "strptime(), C locale, 1e5"      = quote(strptime(v1e5, imf, tz = "GMT")),
  "as.POSIXct(format =), 1e5"      = quote(as.POSIXct(v1e5, format = imf, tz = "GMT")),
  "parse_http_date(), 1e5 default-only"  = quote(parse_http_date(default_only))
)
for (v in names(previous)) {
  read <- bquote(previous[[.(v)]]$parse_http_date)
  candidates[[paste0(v, ", one")]] <- bquote(.(read)(one))
  candidates[[paste0(v, ", 1e5")]] <- bquote(.(read)(v1e5))
  candidates[[paste0(v, ", 1e5 default-only")]] <- bquote(.(read)(default_only))
}
# Other packages' parsers, each timed when its package is installed.
others <- c(httr = "parse_http_date", curl = "parse_date")
not_installed <- character()
for (pkg in names(others)) {
  if (!requireNamespace(pkg, quietly = TRUE)) {
    not_installed <- c(not_installed, pkg)
    next
  }
  fun <- call("::", as.name(pkg), as.name(others[[pkg]]))
  stopifnot(all(eval(as.call(list(fun, quote(v1e5)))) == want))
  label <- paste0(pkg, "::", others[[pkg]], "()")
  candidates[[paste0(label, ", one")]] <- as.call(list(fun, quote(one)))
  candidates[[paste0(label, ", 1e5")]] <- as.call(list(fun, quote(v1e5)))
}
measured <- measure(lapply(c(candidates, form_candidates), make_batch,
                            locale = "C"))
per_call <- measured
form_time <- per_call[names(form_candidates)]
per_call <- per_call[names(candidates)]

# How many times faster than strptime() on the same number of dates (above
# 1: faster), and the bytes allocated per date.
strptime_of <- ifelse(grepl("one$", names(per_call)),
                      "strptime(), C locale, one", "strptime(), C locale, 1e5")
bytes <- vapply(candidates[names(per_call)], allocated, 0)
n_dates <- ifelse(grepl("one$", names(per_call)), 1, 1e5)
table <- data.frame(
  candidate = names(per_call),
  median = show_time(per_call),
  `vs strptime()` = sprintf("%.2fx", mapply(paired_ratio, list(measured),
                                             strptime_of, names(per_call))),
  `bytes per date` = sprintf("%.0f", bytes / n_dates),
  check.names = FALSE
)
table <- table[order(!grepl("one$", table$candidate)), ]

strptime_one <- form_time[[1L]]
# Each form's time as a ratio to as.POSIXct(strptime())'s in the same rounds.
vs_strptime_one <- function(labels) {
  vapply(labels, paired_ratio, 0, measured = measured,
         fast = names(form_candidates)[[1L]], USE.NAMES = FALSE)
}
form_table <- data.frame(
  form = names(all_forms),
  `parse_http_date()` = show_time(form_time[paste("parse_http_date(),", names(all_forms))]),
  `time vs as.POSIXct(strptime())` = sprintf(
    "%.2fx", vs_strptime_one(paste("parse_http_date(),", names(all_forms)))
  ),
  check.names = FALSE
)
for (v in names(previous)) {
  form_table[[paste(v, "vs as.POSIXct(strptime())")]] <- sprintf(
    "%.2fx", vs_strptime_one(paste0(v, ", ", names(all_forms)))
  )
}

show_machine()
cat("One value of each form; as.POSIXct(strptime()) on one IMF-fixdate took",
    show_time(strptime_one), "\n")
print(form_table, row.names = FALSE, right = FALSE)
cat("\n")
print(table, row.names = FALSE, right = FALSE)
if (length(previous) < 2L) {
  cat("\nNot compared, as git could not show them: the previous versions",
      setdiff(c("0.5.1", "0.4.1"), names(previous)), "\n")
}
if (length(not_installed)) {
  cat("\nNot installed, so not compared:", not_installed, "\n")
}

ratio <- function(slow, fast) paired_ratio(measured, slow, fast)
targets <- data.frame(
  target = c(
    "parse_http_date() vs strptime(), one, at least 1x",
    "parse_http_date() vs strptime(), 1e5, at least 1.5x",
    "default-only 1e5, time vs strptime() on 1e5 IMF-fixdates, at most 2.5x"
  ),
  measured = c(
    ratio("strptime(), C locale, one", "parse_http_date(), one"),
    ratio("strptime(), C locale, 1e5", "parse_http_date(), 1e5"),
    ratio("parse_http_date(), 1e5 default-only", "strptime(), C locale, 1e5")
  ),
  limit = c(1, 1.5, 2.5),
  higher_is_better = c(TRUE, TRUE, FALSE)
)
# A server reads one date per request, nearly always an IMF-fixdate.
form_limit <- ifelse(names(forms) == "IMF-fixdate", 0.5, 1)
targets <- rbind(targets, data.frame(
  target = sprintf("%s, time vs as.POSIXct(strptime()), at most %gx",
                   names(forms), form_limit),
  measured = vs_strptime_one(paste("parse_http_date(),", names(forms))),
  limit = form_limit,
  higher_is_better = FALSE
))
show_targets(targets)

# A client that asks http_freshness() whether to use a stored response
# reads its three dates, and compares the fields of two requests: the time
# of one call, next to the time of reading the three dates alone.
got <- .POSIXct(784111777, tz = "GMT")
stored <- list(
  status = 200L, request_time = got, response_time = got,
  headers = c(Date = one, Expires = "Sun, 06 Nov 1994 09:49:37 GMT",
              `Last-Modified` = "Sat, 05 Nov 1994 08:49:37 GMT",
              `Cache-Control` = "max-age=600, must-revalidate",
              ETag = '"v1"', Vary = "Accept-Encoding"),
  request_headers = c(`Accept-Encoding` = "gzip, br")
)
again <- list(method = "GET", headers = c(`Accept-Encoding` = "gzip, br"))
dates <- unname(stored$headers[c("Date", "Expires", "Last-Modified")])
stopifnot(identical(http_freshness(stored, again, now = got + 60)$use, "fresh"))
client <- measure(lapply(list(
  "http_freshness(), one stored response and a request" =
    quote(http_freshness(stored, again, now = got + 60)),
  "parse_http_date() of its three dates, one at a time" = quote({
    parse_http_date(dates[[1L]])
    parse_http_date(dates[[2L]])
    parse_http_date(dates[[3L]])
  })
), make_batch, locale = "C"))
cat("\n")
print(data.frame(
  candidate = names(client), median = show_time(client),
  `vs the three dates` = sprintf("%.1fx", client / client[[2L]]),
  check.names = FALSE
), row.names = FALSE, right = FALSE)

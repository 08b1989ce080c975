# parse_http_date(): the three forms, the two-digit year, NA for anything
# that is not a valid HTTP date, and the round trip with http_date().

# Reads each element alone, which takes the one-value path, and all of them
# together; both must agree.  Gives seconds since 1970-01-01 00:00:00 UTC.
parse_both_ways <- function(x, strict = FALSE) {
  together <- parse_http_date(x, strict)
  expect_s3_class(together, "POSIXct")
  expect_identical(attr(together, "tzone"), "GMT")
  alone <- vapply(x, function(s) unclass(parse_http_date(s, strict)), 0,
                  USE.NAMES = FALSE)
  expect_same_seconds(x, alone, as.vector(unclass(together)),
                      "read alone and among others")
  alone
}

# Expects the texts that name `cases` to read, alone and together, as the
# UTC date-times that the cases give.
expect_reads_as <- function(cases) {
  expect_same_seconds(names(cases), parse_both_ways(names(cases)),
                      as.vector(unclass(as.POSIXct(unname(cases), tz = "UTC"))),
                      "compared with the times expected")
}

sunday <- 784111777  # Sun, 06 Nov 1994 08:49:37 GMT

valid <- c(
  "Sun, 06 Nov 1994 08:49:37 GMT"      = sunday,
  "Sunday, 06-Nov-94 08:49:37 GMT"     = sunday,
  "Sun Nov  6 08:49:37 1994"           = sunday,
  "Sun Nov 06 08:49:37 1994"           = sunday,
  "Mon, 01 Jan 0001 00:00:00 GMT"      = -62135596800,
  "Fri, 31 Dec 9999 23:59:59 GMT"      = 253402300799,
  "Mon Jan  1 00:00:00 0001"           = -62135596800,
  "Thu, 04 Jul 0999 12:00:00 GMT"      = -30625819200,
  "Tue, 29 Feb 1600 12:00:00 GMT"      = -11670955200,
  "Sun, 01 Jan 2040 00:00:00 GMT"      = 2208988800,
  "Tue, 01 Oct 2024 00:00:00 GMT"      = 1727740800,
  "Thursday, 29-Feb-96 00:00:00 GMT"   = 825552000,
  "Wednesday, 01-Jan-70 00:00:00 GMT"  = 3155760000,
  "Tue Jan 19 03:14:08 2038"           = 2147483648,
  # Leniencies that cannot give a wrong date.
  "Sun, 06 Nov 1994 08:49:37 UTC"      = sunday,
  "Sunday, 06-Nov-94 08:49:37 UTC"     = sunday,
  "  Sun, 06 Nov 1994 08:49:37 GMT"    = sunday,
  "Sun, 06 Nov 1994 08:49:37 GMT\r\n"  = sunday,
  "\tSun Nov  6 08:49:37 1994 "        = sunday,
  "Mon, 06 Nov 1994 08:49:37 GMT"      = sunday,
  "Sun, 06 Nov 1994 08:49:60 GMT"      = sunday + 22,
  "Wed, 31 Dec 2008 23:59:60 GMT"      = 1230767999
)

# Not HTTP dates in any reading.
invalid <- c(
  # Days and times that do not exist.
  "Wed, 29 Feb 1995 00:00:00 GMT", "Fri, 29 Feb 1900 00:00:00 GMT",
  "Thu, 31 Apr 1994 00:00:00 GMT", "Sun, 00 Nov 1994 08:49:37 GMT",
  "Sun, 32 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:00:00 GMT",
  "Sun, 06 Nov 1994 08:60:00 GMT", "Sun, 06 Nov 1994 08:49:61 GMT",
  "Sat, 01 Jan 0000 00:00:00 GMT", "Sun Feb 29 08:49:37 1994",
  "Friday, 29-Feb-95 00:00:00 GMT", "Sun Nov  0 08:49:37 1994",
  # Zones whose offset is not certain, or no zone.
  "Sun, 06 Nov 1994 08:49:37 PSTX", "Sun, 06 Nov 1994 08:49:37 CET",
  "Sunday, 06-Nov-94 08:49:37 BST", "Sun, 06 Nov 1994 08:49:37 Z",
  "Sun, 06 Nov 1994 08:49:37 A", "Sun, 06 Nov 1994 08:49:37 GMT+2",
  "Sun, 06 Nov 1994 08:49:37 GMT-0400", "Sun, 06 Nov 1994 08:49:37 +2400",
  "Sun, 06 Nov 1994 08:49:37 +0060", "Sun, 06 Nov 1994 08:49:37 +02",
  "Sun, 06 Nov 1994 08:49:37", "Sun Nov  6 08:49:37 1994 GMT",
  # Names that are not English, or not names.
  "So, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Nov. 1994 08:49:37 GMT",
  "Sonntag, 06-Nov-94 08:49:37 GMT", "Sun, 06 Noo 1994 08:49:37 GMT",
  "Sundae, 06-Nov-94 08:49:37 GMT", "Sun, 06 Okt 1994 08:49:37 GMT",
  "Sun, 06 M\u00e4r 1994 08:49:37 GMT", "\u017fun, 06 Nov 1994 08:49:37 GMT",
  # Digits and separators where no form has them.
  "Sun, 06 Nov 1994 8:49:37 GMT", "Sun, 06 Nov +994 08:49:37 GMT",
  "Sun, 06 Nov 1994 08:49:3x GMT", "Sun, 06 Nov 1994 08.49.37 GMT",
  "Sun 06 Nov 1994 08:49:37 GMT ", "Sun, 06 Nov 094 08:49:37 GMT",
  "Sun, 06 Nov 01994 08:49:37 GMT", "Sun, 006 Nov 1994 08:49:37 GMT",
  "Sun, 06-Nov 1994 08:49:37 GMT", "Sun Nov  6 08:49:37  994",
  "Sun Nov  6 08:49:37 94", "Sun, 06 Nov 1994 08:49:37 GMTX",
  "Sun, 06 Nov 1994T08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT x",
  # Outside the years 0001 to 9999 once the offset is applied.
  "Mon, 01 Jan 0001 00:00:00 +0100", "Fri, 31 Dec 9999 23:59:59 -0001",
  # RFC 3339 dates without a zone, with a part missing or out of range.
  "1994-11-06T08:49:37", "1994-11-06T08:49Z", "1994-11-06T08:49:37+0200",
  "1994-11-06T08:49:37+02", "1994-11-6T08:49:37Z", "94-11-06T08:49:37Z",
  "1994-13-06T08:49:37Z", "1994-02-29T08:49:37Z", "1994-11-06T24:00:00Z",
  "1994-11-06T08:49:37.Z", "1994-11-06T08:49:37,5Z", "1994-11-06X08:49:37Z",
  "1994-11-06T08:49:37 Z", "1994-11-06T08:49:37UTC", "1994-11-06T08:49:37GMT",
  "1994-11-06", "0001-01-01T00:00:00+00:01",
  # Month names cut short, or spelled wrong.
  "Sun, 06 Novem 1994 08:49:37 GMT", "Sun, 06 Novembre 1994 08:49:37 GMT",
  # Truncated text and garbage.
  "Sun, 06 Nov 1994 08:49:37 GM", "Sun, 06 Nov 1994", "Sun", "", " ",
  "784111777", "yesterday",
  strrep("Sun, 06 Nov 1994 08:49:37 GMT", 2)
)

# Dates that only reading by default takes, with their times; with
# `strict = TRUE` they give NA.
default_only <- c(
  "sun, 06 nov 1994 08:49:37 gmt"        = sunday,
  "SUNDAY, 06-NOV-94 08:49:37 UTC"       = sunday,
  "Sun, 06 Nov 1994 08:49:37 gmt"        = sunday,
  "Sun,06 Nov 1994 08:49:37 GMT"         = sunday,
  "Sun ,  06\tNov  1994   08:49:37\t GMT" = sunday,
  "Sun, 6 Nov 1994 08:49:37 GMT"         = sunday,
  "Sun Nov 6 08:49:37 1994"              = sunday,
  "sun nov 6 08:49:37 1994"              = sunday,
  "Sun Nov 6  08:49:37 1994"             = sunday,
  "Nov  6 08:49:37 1994"                 = sunday,
  "Sunday, 6-Nov-94 08:49:37 GMT"        = sunday,
  "Sunday, 06-Nov-1994 08:49:37 GMT"     = sunday,
  "Sun, 06-Nov-1994 08:49:37 GMT"        = sunday,
  "Sun, 06-Nov-94 08:49:37 GMT"          = sunday,
  "Thu, 01-Jan-1970 00:00:00 GMT"        = 0,
  "Sunday, 06 Nov 94 08:49:37 GMT"       = sunday,
  "Sun, 06 Nov 94 08:49:37 GMT"          = sunday,
  "Sat, 01 Jan 00 12:00:00 GMT"          = 946728000,
  "06 Nov 1994 08:49:37 GMT"             = sunday,
  "Sun, 06 Nov 1994 08:49 GMT"           = sunday - 37,
  "Sun, 06 Nov 1994 08:49:37 UT"         = sunday,
  "Sun, 06 Nov 1994 08:49:37 +0000"      = sunday,
  "Sun, 06 Nov 1994 08:49:37 -0000"      = sunday,
  "Sun, 06 Nov 1994 10:49:37 +0200"      = sunday,
  "Sun, 06 Nov 1994 03:19:37 -0530"      = sunday,
  "Sun, 06 Nov 1994 03:49:37 EST"        = sunday,
  "Sun, 06 Nov 1994 04:49:37 EDT"        = sunday,
  "Sun, 06 Nov 1994 02:49:37 CST"        = sunday,
  "Sun, 06 Nov 1994 03:49:37 CDT"        = sunday,
  "Sun, 06 Nov 1994 01:49:37 MST"        = sunday,
  "Sun, 06 Nov 1994 02:49:37 mdt"        = sunday,
  "Sun, 06 Nov 1994 00:49:37 PST"        = sunday,
  "Sun, 06 Nov 1994 01:49:37 PDT"        = sunday,
  "Sun, 06 Nov 1994 08:49:60 +0000"      = sunday + 22,
  # Offsets that carry the time across a day, a month and a year.
  "Sun, 06 Nov 1994 23:30:00 -0100"      = 784168200,
  "Tue, 01 Mar 2016 00:30:00 +0100"      = 1456788600,
  "Thu, 29 Feb 2024 23:00:00 -0200"      = 1709254800,
  "Thu, 31 Dec 2026 22:00:00 -0400"      = 1798768800,
  "Fri, 01 Jan 2027 01:00:00 +0200"      = 1798758000,
  "Mon, 01 Jan 0001 01:00:00 +0100"      = -62135596800,
  "Fri, 31 Dec 9999 23:59:59 +2359"      = 253402214459,
  # Month names written out, in every layout.
  "Sunday, 06 November 1994 08:49:37 GMT" = sunday,
  "Sunday, 06-NOVEMBER-94 08:49:37 GMT"  = sunday,
  "Sun november  6 08:49:37 1994"        = sunday,
  "Sun, 6 May 1994 08:49:37 GMT"         = 768214177,
  "Sun, 6 September 1994 08:49:37 GMT"   = 778841377,
  # RFC 3339, with T, t or blanks, Z, z or an offset, and a fraction of a
  # second, which is dropped.
  "1994-11-06T08:49:37Z"                 = sunday,
  "1994-11-06t08:49:37z"                 = sunday,
  "1994-11-06 08:49:37Z"                 = sunday,
  " 1994-11-06T10:49:37+02:00\r\n"       = sunday,
  "1994-11-06T03:19:37-05:30"            = sunday,
  "1994-11-06T08:49:37-00:00"            = sunday,
  "1994-11-06T08:49:37.999999999Z"       = sunday,
  "1994-11-06T08:49:37.5+00:00"          = sunday,
  "2016-12-31T23:59:60Z"                 = 1483228799,
  "0001-01-01T00:00:00Z"                 = -62135596800
)

check_forms <- function() {
  for (strict in c(TRUE, FALSE)) {
    expect_same_seconds(names(valid), parse_both_ways(names(valid), strict),
                        unname(valid), "valid dates are read")
    expect_same_seconds(invalid, parse_both_ways(invalid, strict),
                        rep(NA_real_, length(invalid)), "invalid texts are read")
  }
  expect_same_seconds(names(default_only), parse_both_ways(names(default_only)),
                      unname(default_only), "spellings read by default are read")
  expect_same_seconds(names(default_only),
                      parse_both_ways(names(default_only), strict = TRUE),
                      rep(NA_real_, length(default_only)),
                      "spellings read by default are read strictly")
}

test_that("the three forms are read, other spellings by default, nothing else", {
  local_clock(as.POSIXct("2026-12-16", tz = "UTC"))
  check_forms()
})

test_that("dates are read the same under other locales", {
  local_clock(as.POSIXct("2026-12-16", tz = "UTC"))
  for_each_locale({
    check_forms()
    # Turkish folds I to a dotless i; only ASCII letters may fold.
    upper <- c("FRI, 06 NOV 1994 08:49:37 GMT", "FRIDAY, 06-NOV-94 08:49:37 GMT",
               "FRI NOV  6 08:49:37 1994", "Fri, 06 Nov 1994 08:49:37 UTC")
    expect_identical(parse_both_ways(upper), rep(sunday, 4))
  })
})

test_that("a two-digit year is at most 50 years ahead of now", {
  local_clock(as.POSIXct("2026-12-16 12:00:00", tz = "UTC"))
  cases <- c(
    "Wednesday, 16-Dec-26 12:00:00 GMT" = "2026-12-16 12:00:00",
    "Wednesday, 16-Dec-76 12:00:00 GMT" = "2076-12-16 12:00:00",
    "Thursday, 16-Dec-76 12:00:01 GMT"  = "1976-12-16 12:00:01",
    "Friday, 01-Jan-77 00:00:00 GMT"    = "1977-01-01 00:00:00",
    "Thursday, 31-Dec-75 23:59:59 GMT"  = "2075-12-31 23:59:59",
    "Sunday, 06-Nov-94 08:49:37 GMT"    = "1994-11-06 08:49:37",
    "Saturday, 01-Jan-00 00:00:00 GMT"  = "2000-01-01 00:00:00",
    "Wednesday, 01-Jan-70 00:00:00 GMT" = "2070-01-01 00:00:00",
    "Friday, 31-Dec-99 23:59:59 GMT"    = "1999-12-31 23:59:59",
    # Feb 29 of a year whose fiftieth year before is no leap year.
    "Monday, 29-Feb-76 00:00:00 GMT"    = "2076-02-29 00:00:00"
  )
  expect_reads_as(cases)

  # Late in a century, the next century's early years come first.
  local_clock(as.POSIXct("2090-06-01", tz = "UTC"))
  expect_reads_as(c(
    "Monday, 01-Jan-40 00:00:00 GMT"  = "2140-01-01 00:00:00",
    "Tuesday, 01-Jan-41 00:00:00 GMT" = "2041-01-01 00:00:00"
  ))
})

test_that("a vector mixing the forms is read element by element", {
  x <- c(a = "Sun, 06 Nov 1994 08:49:37 GMT", b = NA,
         c = "Sunday, 06-Nov-94 08:49:37 GMT", d = "Sun Nov  6 08:49:37 1994",
         e = "nonsense", f = "Tue, 19 Jan 2038 03:14:08 GMT")
  got <- parse_http_date(x)
  expect_named(got, names(x))
  expect_identical(as.vector(unclass(got)),
                   c(sunday, NA, sunday, sunday, NA, 2147483648))
  expect_identical(format(got[[1]], "%Y-%m-%d %H:%M:%S %Z"), "1994-11-06 08:49:37 GMT")
})

test_that("missing and empty input give NA and an empty time", {
  cases <- list(
    list(NA_character_, NA_real_),
    list(NA, NA_real_),
    list(c(NA, NA), c(NA_real_, NA_real_)),
    list(character(), double()),
    list(logical(), double())
  )
  for (case in cases) {
    got <- parse_http_date(case[[1]])
    expect_s3_class(got, "POSIXct")
    expect_identical(as.vector(unclass(got)), case[[2]])
  }
  expect_identical(names(parse_http_date(c(x = NA))), "x")
  expect_identical(names(parse_http_date(c(one = "Sun, 06 Nov 1994 08:49:37 GMT"))),
                   "one")
})

test_that("text in other encodings, or invalid in its own, gives NA", {
  latin1 <- "Sun, 06 Nov 1994 08:49:37 GM\xc9"
  Encoding(latin1) <- "latin1"
  bytes <- "Sun, 06 Nov 1994 08:49:37 \xff\xfe\xfd"
  Encoding(bytes) <- "bytes"
  x <- c("Sun, 06 Nov 1994 08:49:37 \xff\xfe\xfd", "\xff", latin1,
         "Sun, 06 Nov 1994 08:49:37 G\u00c9", bytes,
         "Sun Nov \u00a06 08:49:37 1994", "Sun, 06 Nov 1994 08:49:37 GMT")
  expect_identical(as.vector(unclass(parse_http_date(x))), c(rep(NA, 6), sunday))
  for (s in x[-7]) expect_identical(as.vector(unclass(parse_http_date(s))), NA_real_)
})

test_that("bad arguments are errors of parse_http_date() that say what came", {
  text <- "`x` must be a character vector of HTTP dates, not "
  flag <- "`strict` must be TRUE or FALSE, not "
  cases <- list(
    list(quote(parse_http_date(784111777)), paste0(text, "a number.")),
    list(quote(parse_http_date(Sys.time())),
         paste0(text, "an object of class <POSIXct/POSIXt>.")),
    list(quote(parse_http_date(factor("Sun, 06 Nov 1994 08:49:37 GMT"))),
         paste0(text, "an object of class <factor>.")),
    list(quote(parse_http_date(TRUE)), paste0(text, "TRUE.")),
    list(quote(parse_http_date(list("Sun, 06 Nov 1994 08:49:37 GMT"))),
         paste0(text, "a list.")),
    list(quote(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT", strict = NA)),
         paste0(flag, "NA.")),
    list(quote(parse_http_date("x", strict = "yes")), paste0(flag, "a string.")),
    list(quote(parse_http_date("x", c(TRUE, FALSE))), paste0(flag, "a logical vector."))
  )
  expect_errors(cases)
})

test_that("an absent field reads as no date", {
  got <- parse_http_date(NULL)
  expect_s3_class(got, "POSIXct")
  expect_length(got, 0L)
  expect_identical(parse_http_date(list2env(list())$HTTP_IF_MODIFIED_SINCE), got)
})

test_that("crafted text takes time linear in its length", {
  # Each run ends in a byte that makes it invalid; a backtracking reader
  # would take time growing with the square of the length or faster.
  runs <- c(" ", "9", "Sun, 06 ", ",", "Sun, 06 Nov 1994 08:49:37 ", "\t-")
  seconds <- function(n) {
    x <- paste0(vapply(runs, function(r) strrep(r, n %/% nchar(r)), ""), "\x01")
    x <- c(x, paste0("Sun, 06 Nov 1994 08:49:37", strrep(" ", n), "GMT!"),
           paste0(strrep(" ", n), "Sun, 06 Nov 1994 08:49:37 GMT", strrep(" ", n)))
    t0 <- cpu_seconds()
    got <- parse_http_date(x)
    alone <- vapply(x, function(s) unclass(parse_http_date(s)), 0)
    expect_identical(unname(alone), c(rep(NA_real_, 7), sunday))
    expect_identical(as.vector(unclass(got)), unname(alone))
    cpu_seconds() - t0
  }
  expect_linear_time(seconds, 2e4)
})

test_that("nothing a client sends raises a warning or an error", {
  withr::local_options(warn = 2)
  hostile <- c(
    # Years and other numbers of ten digits or more, in every layout.
    "Sun, 06 Nov 2147483648 08:49:37 GMT", "Thu, 12-Aug-9999999999 20:49:07 GMT",
    "Sunday, 06-Nov-99999999999 08:49:37 GMT", "Sun Nov  6 08:49:37 99999999999",
    "Sun, 6 Nov 12345678901234567890 08:49:37 +0200",
    paste0("Sun, 06 Nov ", strrep("9", 400), " 08:49:37 GMT"),
    paste0("Sun, ", strrep("0", 50), "6 Nov 1994 08:49:37 GMT"),
    "Sun, 06 Nov 1994 08:49:37 +99999999999", "Sun, 06 Nov 1994 999999999999:49:37 GMT",
    # Bytes of every kind.
    "\xff\xfe", "Sun, 06 Nov 1994 08:49:37 GMT\x01", "\u00e9t\u00e9", "\t\r\n",
    rawToChar(as.raw(1:127)), strrep("A", 1e4), strrep("1", 1e4), ""
  )
  for (i in seq_along(hostile)) {
    x <- hostile[[i]]
    expect_identical(as.vector(unclass(parse_http_date(x))), NA_real_,
                     label = paste("hostile value", i))
    req <- list(REQUEST_METHOD = "GET", HTTP_IF_MODIFIED_SINCE = x,
                HTTP_RANGE = "bytes=0-1", HTTP_IF_RANGE = x)
    expect_identical(http_precondition(req, last_modified = 0), 200L)
  }
  expect_identical(as.vector(unclass(parse_http_date(hostile))),
                   rep(NA_real_, length(hostile)))
})

test_that("one date read alone reads as it does among others", {
  # Mutations of valid dates in every layout: a byte dropped, doubled,
  # changed to another byte of the same kind or of another, and case and
  # blanks changed.  The one-value reader must agree with the vector
  # readers on each, valid or not.
  local_clock(as.POSIXct("2026-12-16 12:00:00", tz = "UTC"))
  local_read_in_pieces()
  seeds <- c(names(valid), names(default_only), "Sun, 06 Nov 1994 10:49:37 -0230",
             "Wednesday, 16-Dec-76 11:00:00 -0100", "Thu, 31 Dec 75 23:30:00 -0100",
             "Sat, 29 Feb 2000 00:00:00 GMT", "Sun Nov 16 08:49:37 1994")
  set.seed(16)
  pool <- c(strsplit("09AZaz ,:-+\t", "")[[1]], "\r")
  mutate <- function(s) {
    ch <- strsplit(s, "")[[1]]
    i <- sample(length(ch), 1)
    switch(sample(5, 1),
      ch <- ch[-i],
      ch <- append(ch, ch[[i]], i),
      ch[[i]] <- sample(pool, 1),
      ch[[i]] <- if (grepl("[0-9]", ch[[i]])) as.character(sample(0:9, 1)) else ch[[i]],
      ch <- if (runif(1) < 0.5) toupper(ch) else c(" ", ch, "\t")
    )
    paste(ch, collapse = "")
  }
  x <- unique(c(seeds, vapply(rep(seeds, 40), mutate, "", USE.NAMES = FALSE)))
  read <- parse_both_ways(x)
  # The mutations make both valid dates and invalid ones.
  expect_gt(sum(!is.na(read)), 300)
  expect_gt(sum(is.na(read)), 500)
})

test_that("the layouts that clients send most read each field to its limits", {
  # These are read before any other layout of their width, by the role of
  # each byte: every length of day name, both asctime() days, and each
  # field at the edges of its range, inside and out.
  local_clock(as.POSIXct("2026-12-16 12:00:00", tz = "UTC"))
  expect_reads_as(c(
    "Tuesday, 08-Nov-94 23:59:59 GMT"   = "1994-11-08 23:59:59",
    "Wednesday, 09-Nov-94 00:00:00 UTC" = "1994-11-09 00:00:00",
    "thursday, 10-nov-94 20:09:00 gmt"  = "1994-11-10 20:09:00",
    "Saturday, 12-Nov-94 19:50:60 GMT"  = "1994-11-12 19:50:59",
    "Sun Nov 30 08:49:37 1994"          = "1994-11-30 08:49:37",
    "Sun Nov 09 08:49:37 1994"          = "1994-11-09 08:49:37",
    "Sun Nov \t9 08:49:37 1994"         = "1994-11-09 08:49:37",
    "Thu, 31-Dec-9999 23:59:59 GMT"     = "9999-12-31 23:59:59",
    "Sun, 06 Nov 1994 08:49:37 +2359"   = "1994-11-05 08:50:37",
    "Sun, 06 Nov 1994 08:49:37 -0000"   = "1994-11-06 08:49:37",
    "Tue, 9 Nov 1994 08:49:37 PST"      = "1994-11-09 16:49:37"
  ))
  read <- parse_both_ways(c(
    "Tuesday, 08-Nov-94 24:00:00 GMT", "Tuesday, 08-Nov-94 30:00:00 GMT",
    "Tuesday, 08-Nov-94 12:60:00 GMT", "Tuesday, 08-Nov-94 12:00:61 GMT",
    "Tuesday, 08-Nov-94 12:00:70 GMT", "Tuesdax, 08-Nov-94 12:00:00 GMT",
    "Tuesday, 00-Nov-94 12:00:00 GMT", "Tuesday, 08-Nov-94 12:00:00 EET",
    "Sun Nov 31 08:49:37 1994", "Sun Nov 40 08:49:37 1994",
    "Sun Nov 00 08:49:37 1994", "Sunday Nov  6 08:49:37 1994",
    "Sun, 06-Nov-0000 08:49:37 GMT", "Sun, 0 Nov 1994 08:49:37 GMT",
    "Sun, 06 Nov 1994 08:49:37 +2400", "Sun, 06 Nov 1994 08:49:37 +0060",
    "Sun, 06 Nov 1994 08:49:37 +3000", "Mon, 01 Jan 0001 00:00:00 +0001"
  ))
  expect_true(all(is.na(read)))
})

test_that("a two-digit year is placed by the instant the date denotes", {
  local_clock(as.POSIXct("2026-12-16 12:00:00", tz = "UTC"))
  cases <- c(
    "Wed, 16 Dec 76 12:00:00 -0100"  = "1976-12-16 13:00:00",
    "Wed, 16 Dec 76 13:00:00 GMT"    = "1976-12-16 13:00:00",
    "Wed, 16 Dec 76 13:00:00 +0100"  = "2076-12-16 12:00:00",
    "Wed, 16 Dec 76 12:00:00 GMT"    = "2076-12-16 12:00:00",
    "Thu, 31 Dec 75 23:30:00 -0100"  = "2076-01-01 00:30:00"
  )
  expect_reads_as(cases)
  # On 1 January, a date of the last day of the year before can be carried
  # past the limit by its offset.
  local_clock(as.POSIXct("2027-01-01 00:30:00", tz = "UTC"))
  expect_reads_as(c(
    "Thu, 31 Dec 76 23:00:00 -0200" = "1977-01-01 01:00:00",
    "Thu, 31 Dec 76 23:00:00 GMT"   = "2076-12-31 23:00:00"
  ))
})

test_that("what http_date() writes reads back as the same second", {
  set.seed(7)
  secs <- c(runif(2e4, -62135596800, 253402300800), -62135596800,
            253402300799.5, -0.5, 0, 2147483647)
  back <- parse_http_date(http_date(secs))
  expect_identical(as.vector(unclass(back)), floor(secs))
  # One at a time.
  some <- secs[1:300]
  expect_identical(parse_both_ways(http_date(some)), floor(some))

  local_german_time()
  expect_identical(as.vector(unclass(parse_http_date(http_date(secs)))), floor(secs))
  # Lower case is read too, by default.
  expect_identical(as.vector(unclass(parse_http_date(tolower(http_date(secs))))),
                   floor(secs))
  expect_true(all(is.na(parse_http_date(tolower(http_date(secs)), strict = TRUE))))
})

# http_date() for every time an HTTP date can carry, 0001-01-01 00:00:00 to
# 9999-12-31 23:59:59 UTC, with the routine given only 1970 to 2038.

every_year <- list(
  list(-62135596800, "Mon, 01 Jan 0001 00:00:00 GMT"),
  list(253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"),
  list(-30625819200, "Thu, 04 Jul 0999 12:00:00 GMT"),
  list(-11670955200, "Tue, 29 Feb 1600 12:00:00 GMT"),
  list(-2203891200,  "Thu, 01 Mar 1900 00:00:00 GMT"),
  list(-2208988801,  "Sun, 31 Dec 1899 23:59:59 GMT"),
  list(4107542400,   "Mon, 01 Mar 2100 00:00:00 GMT"),
  list(-2147483649,  "Fri, 13 Dec 1901 20:45:51 GMT"),
  list(-2147483648,  "Fri, 13 Dec 1901 20:45:52 GMT"),
  list(-2147483647,  "Fri, 13 Dec 1901 20:45:53 GMT"),
  list(-1,           "Wed, 31 Dec 1969 23:59:59 GMT"),
  list(-0.5,         "Wed, 31 Dec 1969 23:59:59 GMT"),
  list(0,            "Thu, 01 Jan 1970 00:00:00 GMT"),
  list(2147483647,   "Tue, 19 Jan 2038 03:14:07 GMT"),
  list(2147483648,   "Tue, 19 Jan 2038 03:14:08 GMT"),
  list(2208988800,   "Sun, 01 Jan 2040 00:00:00 GMT")
)
every_year_secs <- vapply(every_year, `[[`, 0, 1L)
every_year_text <- vapply(every_year, `[[`, "", 2L)

# Each time alone and all together, as numbers, POSIXct, POSIXlt and, for
# midnights, Date.
check_every_year <- function() {
  for (i in seq_along(every_year)) {
    secs <- every_year_secs[[i]]
    want <- every_year_text[[i]]
    expect_identical(http_date(secs), want, label = want)
    expect_identical(http_date(.POSIXct(secs, tz = "Asia/Tokyo")), want, label = want)
    expect_identical(http_date(as.POSIXlt(.POSIXct(secs, tz = "UTC"))), want,
                     label = want)
  }
  expect_identical(http_date(every_year_secs), every_year_text)
  expect_identical(http_date(as.POSIXlt(.POSIXct(every_year_secs, tz = "UTC"))),
                   every_year_text)
  midnight <- every_year_secs %% 86400 == 0
  expect_identical(http_date(.Date(every_year_secs[midnight] / 86400)),
                   every_year_text[midnight])
}

test_that("every year from 0001 to 9999 is formatted, with four digits", {
  check_every_year()
})

test_that("every year is formatted the same under other names", {
  local_german_time()
  locale <- Sys.getlocale("LC_TIME")
  check_every_year()
  expect_identical(Sys.getlocale("LC_TIME"), locale)
})

test_that("random times over the whole range agree with base R's fields", {
  set.seed(99)
  secs <- floor(runif(1e5, -62135596800, 253402300800))
  edges <- c(-62135596800, 253402300799, -2147483648 + -1:1, 2147483647 + -1:1)
  secs <- c(secs, edges)
  got <- http_date(secs)
  want <- reference_any_year(secs)
  expect_identical(got[got != want], want[got != want])

  local_german_time()
  expect_identical(http_date(secs[1:5000]), want[1:5000])
  expect_identical(http_date(.POSIXct(secs[1:5000], tz = "America/New_York")),
                   want[1:5000])
})

test_that("the routine is given only times from 0 to 2147483647", {
  # With a stand-in that echoes what it is given, what came from the routine
  # is a bare number and the rest is formatted in R.
  local_stand_in("echo_time")
  x <- c(NA, -1, 0, 5.5, 2147483647, 2147483648, -2147483648, NaN,
         -62135596800, 253402300799)
  out <- http_date(x)
  expect_identical(out[c(3, 4, 5)], c("0", "5", "2147483647"))
  expect_identical(out[c(1, 8)], c(NA_character_, NA_character_))
  expect_identical(out[-c(1, 3, 4, 5, 8)], reference_any_year(x[-c(1, 3, 4, 5, 8)]))

  # One time at a time, and every other kind of input.
  expect_identical(http_date(7), "7")
  expect_identical(http_date(-7), "Wed, 31 Dec 1969 23:59:53 GMT")
  expect_identical(http_date(NA), NA_character_)
  expect_identical(http_date(NA_integer_), NA_character_)
  expect_identical(http_date(c(NA_integer_, -1L, 1L)),
                   c(NA, "Wed, 31 Dec 1969 23:59:59 GMT", "1"))
  expect_identical(http_date(as.Date(c(NA, "1969-12-31", "1970-01-02"))),
                   c(NA, "Wed, 31 Dec 1969 00:00:00 GMT", "86400"))
  expect_identical(http_date(as.POSIXlt(c(NA, "1900-01-01"), tz = "UTC")),
                   c(NA, "Mon, 01 Jan 1900 00:00:00 GMT"))
  expect_identical(http_date(.POSIXct(c(-86400, NA), tz = "UTC")),
                   c("Wed, 31 Dec 1969 00:00:00 GMT", NA))
  expect_identical(http_date(file.mtime(tempfile("no-such-file"))), NA_character_)
})

test_that("an error from the routine names the public call", {
  local_stand_in("fail_time")
  for (x in list(5, c(1, 2), c(a = 3))) {
    err <- expect_error(http_date(x), "^Failed to format time\\.")
    expect_identical(conditionCall(err), quote(http_date(x)))
  }
  err <- expect_error(http_date(), "^Failed to format time\\.")
  expect_identical(conditionCall(err), quote(http_date()))
})

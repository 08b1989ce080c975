test_that("every kind of time gives its HTTP date", {
  sun <- "Sun, 06 Nov 1994 08:49:37 GMT"
  cases <- list(
    list(as.POSIXct("1994-11-06 08:49:37", tz = "UTC"), sun),
    list(as.POSIXct("1994-11-06 09:49:37", tz = "Europe/Paris"), sun),
    list(as.POSIXct("1994-11-06 03:49:37", tz = "America/New_York"), sun),
    list(as.POSIXlt("1994-11-06 08:49:37", tz = "UTC"), sun),
    list(as.POSIXlt("1994-11-06 17:49:37", tz = "Asia/Tokyo"), sun),
    list(784111777L, sun),
    list(784111777, sun),
    list(as.Date("1994-11-06"), "Sun, 06 Nov 1994 00:00:00 GMT"),
    list(as.Date("2000-02-29"), "Tue, 29 Feb 2000 00:00:00 GMT"),
    list(.Date(-1), "Wed, 31 Dec 1969 00:00:00 GMT"),
    list(2147483647, "Tue, 19 Jan 2038 03:14:07 GMT"),
    list(-2147483647, "Fri, 13 Dec 1901 20:45:53 GMT")
  )
  for (case in cases) {
    expect_identical(http_date(case[[1]]), case[[2]])
  }
})

test_that("fractions of a second are dropped towards the past", {
  cases <- list(
    list(-0.5, "Wed, 31 Dec 1969 23:59:59 GMT"),
    list(-1e-9, "Wed, 31 Dec 1969 23:59:59 GMT"),
    list(0.999, "Thu, 01 Jan 1970 00:00:00 GMT"),
    list(.POSIXct(784111777.75, tz = "UTC"), "Sun, 06 Nov 1994 08:49:37 GMT"),
    list(.Date(0.5), "Thu, 01 Jan 1970 12:00:00 GMT"),
    list(2147483647.9, "Tue, 19 Jan 2038 03:14:07 GMT")
  )
  for (case in cases) {
    expect_identical(http_date(case[[1]]), case[[2]])
  }
})

test_that("vectors give one date per element, with NA and names kept", {
  set.seed(1)
  secs <- runif(1000, -2^31 + 1, 2^31 - 1)
  expect_identical(http_date(secs), reference_http_date(floor(secs)))
  expect_identical(http_date(.POSIXct(secs, tz = "Europe/Berlin")),
                   reference_http_date(floor(secs)))
  # One at a time, as a server calls it.
  expect_identical(vapply(secs[1:200], http_date, ""),
                   reference_http_date(floor(secs[1:200])))
  expect_identical(vapply(.POSIXct(secs[1:200]), http_date, ""),
                   reference_http_date(floor(secs[1:200])))

  x <- c(a = 0, b = NA, c = NaN, d = 784111777)
  expect_identical(
    http_date(x),
    c(a = "Thu, 01 Jan 1970 00:00:00 GMT", b = NA, c = NA,
      d = "Sun, 06 Nov 1994 08:49:37 GMT")
  )
  expect_identical(http_date(c(one = 0L)), c(one = "Thu, 01 Jan 1970 00:00:00 GMT"))
  expect_identical(http_date(c(one = 0.5)), c(one = "Thu, 01 Jan 1970 00:00:00 GMT"))
})

test_that("missing times give NA, never the date of the missing integer", {
  missing_times <- list(NA, NA_integer_, NA_real_, NaN, .POSIXct(NA_real_),
                        as.POSIXlt(NA), as.Date(NA))
  for (x in missing_times) {
    expect_identical(http_date(x), NA_character_)
  }
  expect_identical(http_date(c(NA, NA, NA)), rep(NA_character_, 3))
  expect_identical(http_date(c(NA, 0L)), c(NA, "Thu, 01 Jan 1970 00:00:00 GMT"))
})

test_that("empty times give an empty vector, and no times the current one", {
  for (x in list(integer(), double(), logical(), .POSIXct(double()),
                 as.Date(character()))) {
    expect_identical(http_date(x), character())
  }
  expect_current_http_date(http_date())
})


test_that("a time outside years 0001 to 9999 is an error that shows it", {
  range <- function(i, shown) {
    paste0("`x` must lie between 0001-01-01 00:00:00 and 9999-12-31 23:59:59 ",
           "UTC, but element ", i, " is ", shown, ".")
  }
  expect_errors(list(
    list(quote(http_date(253402300800)), range(1, "10000-01-01 00:00:00 UTC")),
    list(quote(http_date(-62135596801)), range(1, "0000-12-31 23:59:59 UTC")),
    list(quote(http_date(-62167219201)), range(1, "-0001-12-31 23:59:59 UTC")),
    list(quote(http_date(c(0, NA, Inf))), range(3, "Inf")),
    list(quote(http_date(-Inf)), range(1, "-Inf")),
    list(quote(http_date(1e300)), range(1, "1e+300")),
    list(quote(http_date(.POSIXct(c(0, 253402300800.5), tz = "Europe/Paris"))),
         range(2, "10000-01-01 00:00:00 UTC")),
    list(quote(http_date(as.POSIXlt(.POSIXct(253415433600, tz = "UTC")))),
         range(1, "10000-06-01 00:00:00 UTC")),
    list(quote(http_date(.Date(c(0, 2932897)))), range(2, "10000-01-01 00:00:00 UTC"))
  ))
})

test_that("anything but a time is refused with what was expected and given", {
  not_time <- function(got) {
    paste0("`x` must be a POSIXct, POSIXlt or Date time, or numbers of ",
           "seconds since 1970-01-01 00:00:00 UTC, not ", got, ".")
  }
  expect_errors(list(
    list(quote(http_date("Sun, 06 Nov 1994 08:49:37 GMT")), not_time("a string")),
    list(quote(http_date(c("0", "1"))), not_time("a character vector")),
    list(quote(http_date(list(0))), not_time("a list")),
    list(quote(http_date(factor("0"))), not_time("an object of class <factor>")),
    list(quote(http_date(TRUE)), not_time("TRUE")),
    list(quote(http_date(c(NA, FALSE))), not_time("a logical vector")),
    list(quote(http_date(NULL)), not_time("NULL")),
    list(quote(http_date(0i)), not_time("an object of type complex")),
    list(quote(http_date(as.difftime(1, units = "secs"))),
         not_time("an object of class <difftime>")),
    list(quote(http_date(mean)), not_time("a function")),
    list(quote(http_date(globalenv())), not_time("an environment"))
  ))
  # Called from a function, the error still names http_date().
  f <- function(when) http_date(when)
  err <- expect_error(f("now"))
  expect_identical(conditionCall(err), quote(http_date(when)))
})

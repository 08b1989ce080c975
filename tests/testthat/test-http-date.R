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
  cases <- list(
    list(253402300800, 1L, "10000-01-01 00:00:00 UTC"),
    list(-62135596801, 1L, "0-12-31 23:59:59 UTC"),
    list(c(0, NA, Inf), 3L, "Inf"),
    list(-Inf, 1L, "-Inf"),
    list(1e300, 1L, "1e\\+300"),
    list(.POSIXct(c(0, 253402300800.5), tz = "Europe/Paris"), 2L,
         "10000-01-01 00:00:00 UTC"),
    list(as.POSIXlt(.POSIXct(253402300800 + 152 * 86400, tz = "UTC")), 1L,
         "10000-06-01 00:00:00 UTC"),
    list(.Date(c(0, 2932897)), 2L, "10000-01-01 00:00:00 UTC")
  )
  for (case in cases) {
    err <- expect_error(
      http_date(case[[1]]),
      paste0("^`x` must lie between 0001-01-01 00:00:00 and ",
             "9999-12-31 23:59:59 UTC, but element ", case[[2]], " is ",
             case[[3]], "\\.$")
    )
    # The error names no call of the package's own.
    expect_null(conditionCall(err))
  }
})

test_that("anything but a time is refused with what was expected and given", {
  cases <- list(
    list("Sun, 06 Nov 1994 08:49:37 GMT", "a character vector"),
    list(list(0), "a list"),
    list(factor("0"), "an object of class <factor>"),
    list(TRUE, "TRUE or FALSE"),
    list(c(NA, FALSE), "TRUE or FALSE"),
    list(NULL, "NULL"),
    list(0i, "an object of type complex"),
    list(as.difftime(1, units = "secs"), "an object of class <difftime>"),
    list(mean, "a function"),
    list(globalenv(), "an environment")
  )
  for (case in cases) {
    expect_error(
      http_date(case[[1]]),
      paste0("must be a POSIXct, POSIXlt or Date time, or numbers of seconds ",
             "since 1970-01-01 00:00:00 UTC, not ", case[[2]], "."),
      fixed = TRUE
    )
  }
})

test_that("known times give their HTTP dates", {
  cases <- list(
    list(784111777L,       "Sun, 06 Nov 1994 08:49:37 GMT"),
    list(0L,               "Thu, 01 Jan 1970 00:00:00 GMT"),
    list(-1L,              "Wed, 31 Dec 1969 23:59:59 GMT"),
    list(2147483647L,      "Tue, 19 Jan 2038 03:14:07 GMT"),
    list(-2147483647L,     "Fri, 13 Dec 1901 20:45:53 GMT"),
    # The missing integer is the most negative one, read as a time.
    list(NA_integer_,      "Fri, 13 Dec 1901 20:45:52 GMT"),
    list(951782400L,       "Tue, 29 Feb 2000 00:00:00 GMT"),
    list(951868799L,       "Tue, 29 Feb 2000 23:59:59 GMT"),
    list(951868800L,       "Wed, 01 Mar 2000 00:00:00 GMT"),
    list(c(0L, 784111777L), "Thu, 01 Jan 1970 00:00:00 GMT"),
    list(c(a = 1L, b = 2L), "Thu, 01 Jan 1970 00:00:01 GMT")
  )
  for (case in cases) {
    expect_identical(fmt(case[[1]]), case[[2]])
  }
})

test_that("the routine agrees with base R on the whole 32-bit range", {
  set.seed(20261216)
  random <- sample(c(-.Machine$integer.max, .Machine$integer.max), 1e5, TRUE)
  random <- as.integer(random * runif(1e5))
  # Every midnight the range holds, and the second before each.
  days <- seq(ceiling(-.Machine$integer.max / 86400),
              floor(.Machine$integer.max / 86400)) * 86400
  secs <- c(random, as.integer(days), as.integer(days[-1] - 1))

  got <- vapply(secs, fmt, "")
  want <- reference_http_date(secs)
  expect_identical(got[got != want], want[got != want])
  expect_true(all(nchar(got) == 29L))
})

test_that("an empty vector of any type gives the current time", {
  empties <- list(integer(), double(), character(), logical(), list(), NULL,
                  new.env())
  for (empty in empties) {
    expect_current_http_date(fmt(empty))
  }
})

test_that("a vector that is not integer is refused before it is read", {
  for (x in list(1, 784111777, "0", TRUE, 1i, as.raw(1), list(0L),
                 function() 0L)) {
    expect_error(fmt(x), "^Time must be given as an integer vector\\.$")
  }
})

test_that("a long compact sequence is read without being expanded", {
  x <- 1:2000000000
  gc(reset = TRUE)
  expect_identical(fmt(x), "Thu, 01 Jan 1970 00:00:01 GMT")
  # Expanding it would take 7.6 GB.
  expect_lt(gc()["Vcells", 6L], 1000)

  # A sequence longer than 2^31 - 1 is a long vector.
  expect_identical(fmt(-2147483647L:2147483647L),
                   "Fri, 13 Dec 1901 20:45:53 GMT")
})

# parse_http_range(): the grammar of RFC 9110, section 14.1, what is
# satisfiable, merging, and fields to ignore.

ranges <- function(...) {
  m <- matrix(as.double(c(...)), ncol = 2L, byrow = TRUE)
  storage.mode(m) <- "double"
  dimnames(m) <- list(NULL, c("start", "end"))
  m
}
none <- ranges()

test_that("ranges are read as RFC 9110 defines them", {
  cases <- list(
    # The three kinds, cut to the representation.
    list("bytes=0-499", 10000, ranges(0, 499)),
    list("bytes=500-999", 10000, ranges(500, 999)),
    list("bytes=9500-", 10000, ranges(9500, 9999)),
    list("bytes=-500", 10000, ranges(9500, 9999)),
    list("bytes=0-0", 10000, ranges(0, 0)),
    list("bytes=0-", 10000, ranges(0, 9999)),
    list("bytes=9000-20000", 10000, ranges(9000, 9999)),
    list("bytes=-20000", 10000, ranges(0, 9999)),
    list("bytes=-1", 1, ranges(0, 0)),
    # The unit in any case; blanks where they leave the meaning certain.
    list("BYTES=0-1", 10, ranges(0, 1)),
    list("Bytes=0-1", 10, ranges(0, 1)),
    list(" \tbytes= 1 - 2 ,\t4-5 , - 2 ", 10, ranges(1, 2, 4, 5, 8, 9)),
    # Empty list elements.
    list("bytes=,0-1,,3-4,", 10, ranges(0, 1, 3, 4)),
    # Leading zeros, and numbers too large for any size.
    list("bytes=0000000000000000000000000001-0002", 10, ranges(1, 2)),
    list("bytes=5-99999999999999999999999999", 10, ranges(5, 9)),
    list("bytes=-99999999999999999999999999", 10, ranges(0, 9)),
    list("bytes=99999999999999999999-99999999999999999999", 10, none),
    list("bytes=9007199254740982-", 2^53, ranges(2^53 - 10, 2^53 - 1)),
    list("bytes=1000000000000000-", 3e15, ranges(1e15, 3e15 - 1)),
    list("bytes=9007199254740993-", 2^53 + 10, none),
    # Unsatisfiable ranges are dropped; none left means 416.
    list("bytes=10-20", 10, none),
    list("bytes=-0", 10, none),
    list("bytes=10-20, 0-1, -0", 10, ranges(0, 1)),
    # Overlapping and touching ranges merge where the first of them stood.
    list("bytes=500-700, 0-99, 600-999, 20000-", 10000, ranges(500, 999, 0, 99)),
    list("bytes=0-4,5-9", 10, ranges(0, 9)),
    list("bytes=5-9,0-4", 10, ranges(0, 9)),
    list("bytes=0-3,5-9", 10, ranges(0, 3, 5, 9)),
    list("bytes=6-7,0-1,-5,3-3", 10, ranges(5, 9, 0, 1, 3, 3)),
    list("bytes=0-,-1,0-0", 10, ranges(0, 9)),
    # Over 2^31.
    list("bytes=2999999990-", 3e9, ranges(2999999990, 2999999999)),
    list("bytes=-5", 3e9, ranges(2999999995, 2999999999))
  )
  for (case in cases) {
    expect_identical(parse_http_range(case[[1]], case[[2]]), case[[3]],
                     label = paste(case[[1]], "of", case[[2]]))
  }
})

test_that("fields to ignore give NULL, for a 200 with the whole representation", {
  ignored <- list(
    NULL, NA, NA_character_, c("bytes=0-1", "bytes=2-3"),
    "", "bytes", "bytes=", "bytes= , ,", "items=0-1", "bytes =0-1", "bytes\t=0-1",
    "byte=0-1", "bytes=1", "bytes=a-b", "bytes=0x1-2", "bytes=+1-2", "bytes=1-2-3",
    "bytes=--1", "bytes=1.5-2", "bytes=0-1;2-3", "bytes=0-1 2-3", "bytes=\u00bd-1",
    "bytes=\xff-1", "bytes=0-1\x01", "bytes=0-1, x",
    # A range that ends before it starts spoils the whole field.
    "bytes=5-1", "bytes=0-1,5-1", "bytes=99999999999999999999-1",
    "bytes=99999999999999999999-99999999999999999998"
  )
  for (x in ignored) {
    expect_null(parse_http_range(x, 10), label = encodeString(deparse(x)))
  }
  # An empty representation is sent whole.
  expect_null(parse_http_range("bytes=0-1", 0))
  expect_null(parse_http_range("bytes=-1", 0))
  # More ranges than the cap.
  expect_null(parse_http_range(paste0("bytes=", strrep("0-0,", 101)), 10))
  expect_identical(parse_http_range(paste0("bytes=", strrep("0-0,", 100)), 10),
                   ranges(0, 0))
  expect_null(parse_http_range("bytes=0-0,2-2", 10, max_ranges = 1))
  expect_identical(parse_http_range("bytes=0-0,2-2", 10, max_ranges = 2),
                   ranges(0, 0, 2, 2))
})

test_that("hostile fields get an answer, no warning, in time linear in their length", {
  withr::local_options(warn = 2)
  fields <- function(n) {
    c(paste0("bytes=", strrep("1-2,", n / 4)),
      paste0("bytes=", strrep(" ", n), "0-1"),
      paste0("bytes=", strrep("9", n), "-"),
      paste0("bytes=0-", strrep("9", n)),
      paste0("bytes=", strrep("0", n), "1-2"),
      paste0("bytes=", strrep(",", n), "0-1"),
      paste0("bytes=", strrep("0-1,", n / 4), "x"),
      paste0("bytes=", strrep("-", n)),
      paste0(strrep("bytes=", n / 6), "0-1"))
  }
  seconds <- function(n) {
    t0 <- cpu_seconds()
    got <- lapply(fields(n), parse_http_range, size = 1e6, max_ranges = Inf)
    # Thousands of ranges merge into one; huge numbers are read.
    expect_identical(got[[1]], ranges(1, 2))
    expect_identical(got[[2]], ranges(0, 1))
    expect_identical(got[[3]], none)
    expect_identical(got[[4]], ranges(0, 999999))
    expect_identical(got[[5]], ranges(1, 2))
    expect_identical(got[[6]], ranges(0, 1))
    expect_null(got[[7]])
    expect_null(got[[8]])
    expect_null(got[[9]])
    cpu_seconds() - t0
  }
  expect_linear_time(seconds, 4e4)
  # Thousands of distinct ranges, all kept, in the order of the request.
  many <- paste0("bytes=", paste0(seq(0, 39998, by = 2), "-", seq(0, 39998, by = 2),
                                  collapse = ","))
  expect_identical(nrow(parse_http_range(many, 1e6, max_ranges = Inf)), 20000L)
  expect_null(parse_http_range(many, 1e6))
})

test_that("bad arguments are errors of parse_http_range() that say what came", {
  size <- "`size` must be one whole number of bytes from 0 up, not "
  cap <- "`max_ranges` must be one whole number from 1 up, or Inf, not "
  cases <- list(
    list(quote(parse_http_range("bytes=0-1", -1)), paste0(size, "-1.")),
    list(quote(parse_http_range("bytes=0-1", 1.5)), paste0(size, "1.5.")),
    list(quote(parse_http_range("bytes=0-1", NA)), paste0(size, "NA.")),
    list(quote(parse_http_range("bytes=0-1", Inf)), paste0(size, "Inf.")),
    list(quote(parse_http_range("bytes=0-1", "10")), paste0(size, "a string.")),
    list(quote(parse_http_range("bytes=0-1", c(1, 2))), paste0(size, "a numeric vector.")),
    list(quote(parse_http_range("bytes=0-1")), NULL),
    list(quote(parse_http_range("bytes=0-1", 10, 0)), paste0(cap, "0.")),
    list(quote(parse_http_range("bytes=0-1", 10, NULL)), paste0(cap, "NULL.")),
    list(quote(parse_http_range(1, 10)),
         "`x` must be the value of a Range field: a string, NULL or NA, not a number."),
    list(quote(parse_http_range(list("bytes=0-1"), 10)),
         "`x` must be the value of a Range field: a string, NULL or NA, not a list.")
  )
  expect_errors(cases)
})

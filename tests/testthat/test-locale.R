en_days <- c("Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat")
de_days <- c("So", "Mo", "Di", "Mi", "Do", "Fr", "Sa")
de_months <- c("Jan", "Feb", "M\u00e4r", "Apr", "Mai", "Jun",
               "Jul", "Aug", "Sep", "Okt", "Nov", "Dez")

# Every 19th day from 1994-11-06 08:49:37 UTC on: every month and weekday.
secs <- 784111777L + 19L * 86400L * 0:40

test_that("under other names the routine changes only the names", {
  english <- vapply(secs, fmt, "")
  expect_setequal(substr(english, 1, 3), en_days)
  expect_setequal(substr(english, 9, 11), month.abb)

  local_german_time()
  german <- vapply(secs, fmt, "")
  # The bytes are UTF-8, whatever the session's character set.
  Encoding(german) <- "UTF-8"
  want <- paste0(
    de_days[match(substr(english, 1, 3), en_days)], ",",
    substr(english, 5, 8),
    de_months[match(substr(english, 9, 11), month.abb)],
    substr(english, 12, 29)
  )
  expect_identical(german, want)
})

test_that("names too long for the buffer make the routine fail", {
  local_long_names_time()
  expect_error(fmt(784111777L), "^Failed to format time\\.$")
  expect_error(fmt(integer()), "^Failed to format time\\.$")
})

test_that("http_date() gives English names under any time locale", {
  # Met first in a locale with English names, which the quick path then uses.
  expect_identical(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT")
  locales <- list(local_german_time, local_long_names_time)
  for (i in seq_along(locales)) {
    local({
      locales[[i]]()
      now <- Sys.getlocale("LC_TIME")
      # A second not written before, then the same again.
      for (again in 1:2) {
        expect_identical(http_date(784111777 + i), reference_http_date(784111777 + i))
      }
      expect_identical(http_date(.POSIXct(secs, tz = "UTC")),
                       reference_http_date(secs))
      expect_current_http_date(http_date())
      expect_identical(Sys.getlocale("LC_TIME"), now)
    })
  }
})

test_that("only locales that give English names are used as they stand", {
  locales <- list(
    list(name = "en_US.UTF-8", source = "en_US", english = TRUE),
    list(name = "de_DE.UTF-8", source = "de_DE", english = FALSE),
    list(name = "xx_LONG.UTF-8", source = test_path("fixtures", "long_names.def"),
         english = FALSE)
  )
  expect_true(withr::with_locale(c(LC_TIME = "C"),
                                 tavrik:::gives_english_names("C")))
  for (locale in locales) {
    local({
      local_time_locale(locale$name, locale$source)
      expect_identical(tavrik:::gives_english_names(locale$name), locale$english,
                       label = locale$name)
      for (s in c(784111777, 784111778)) {
        expect_identical(http_date(s), reference_http_date(s), label = locale$name)
      }
    })
  }
})

test_that("the session's time locale is put back when an error interrupts", {
  local_german_time()
  # A stand-in for the routine fails, telling the time locale it ran in.
  local_stand_in("fail_time")
  for (x in list(5, c(0, 1))) {
    expect_error(http_date(x), "Failed to format time. (C)", fixed = TRUE)
    expect_identical(Sys.getlocale("LC_TIME"), "de_DE.UTF-8")
  }
})

# How fast is an HTTP date from tavrik, next to what R users write by hand?
#
#   Rscript bench/http_date.R
#
# Needs the installed package, R's compiler and, for the non-English locale,
# localedef with glibc's locale sources (Debian packages libc-bin and locales).
# The timing method is in harness.R.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(script)) dirname(script[[1]]) else "bench", "harness.R"))
suppressPackageStartupMessages(library(tavrik))

# The floor: a .Call of a routine that only returns its argument, compiled
# here for the benchmark alone.
noop_dir <- tempfile("noop-")
dir.create(noop_dir)
writeLines(c(
  "#include <Rinternals.h>",
  "SEXP noop(SEXP x) { return x; }"
), file.path(noop_dir, "noop.c"))
build <- system2(file.path(R.home("bin"), "R"),
                 c("CMD", "SHLIB", "-o", shQuote(file.path(noop_dir, "noop.so")),
                   shQuote(file.path(noop_dir, "noop.c"))),
                 stdout = TRUE, stderr = TRUE)
noop_dll <- dyn.load(file.path(noop_dir, "noop.so"))
noop <- getNativeSymbolInfo("noop", noop_dll)

german <- german_time_locale()
old <- baseline()
invisible(Sys.setlocale("LC_TIME", "C"))

fmt_http_time_c <- tavrik:::fmt_http_time_c
by_hand <- "%a, %d %b %Y %H:%M:%S GMT"
one <- .POSIXct(784111777.25, tz = "UTC")
# A second after it: a candidate that takes `one` and `next_one` in turn
# writes a second not written the call before.
next_one <- one + 1
flip <- FALSE
set.seed(1)
draw <- function(n, from = 0, to = 2^31 - 1) .POSIXct(runif(n, from, to), tz = "UTC")
v1e3 <- draw(1e3)
v1e5 <- draw(1e5)
after_2038 <- draw(1e3, 2^31, 253402300799)
before_1970 <- draw(1e3, -62135596800 + 1000 * 365 * 86400, -1)  # from year 1001

# Each candidate gives the right text before it is timed (format() pads no
# year below 1000, so the times before 1970 start at 1001).
stopifnot(
  identical(.Call(fmt_http_time_c, 784111777L), "Sun, 06 Nov 1994 08:49:37 GMT"),
  identical(http_date(one), "Sun, 06 Nov 1994 08:49:37 GMT"),
  identical(http_date(v1e5), format(v1e5, by_hand, tz = "GMT")),
  identical(http_date(after_2038), format(after_2038, by_hand, tz = "GMT")),
  identical(http_date(before_1970), format(before_1970, by_hand, tz = "GMT")),
  is.null(old) || identical(old$http_date(v1e5), http_date(v1e5))
)

previous <- if (!is.null(old)) list(
  "previous version, C locale"     = make_batch(quote(old$http_date(one)), "C"),
  "previous version, de_DE locale" = make_batch(quote(old$http_date(one)), german)
)
previous_vectors <- if (!is.null(old)) list(
  "previous version, 1e5 times"         = make_batch(quote(old$http_date(v1e5)), "C"),
  "previous version, 1e3 after 2038"    = make_batch(quote(old$http_date(after_2038)), "C"),
  "previous version, 1e3 before 1970"   = make_batch(quote(old$http_date(before_1970)), "C")
)
one_value <- measure(c(list(
  "no-op .Call (floor)"       = make_batch(quote(.Call(noop, 784111777L))),
  "routine, .Call directly"   = make_batch(quote(.Call(fmt_http_time_c, 784111777L))),
  "http_date(), C locale"     = make_batch(quote(http_date(one)), "C"),
  "http_date(), de_DE locale" = make_batch(quote(http_date(one)), german),
  "http_date(), C, a new second" =
    make_batch(quote(http_date(if (flip <- !flip) one else next_one)), "C"),
  "format(), C, a new second" = make_batch(quote(
    format(if (flip <- !flip) one else next_one, by_hand, tz = "GMT")
  ), "C"),
  "format(), C locale"        = make_batch(quote(format(one, by_hand, tz = "GMT")), "C"),
  "format(), de_DE locale"    = make_batch(quote(format(one, by_hand, tz = "GMT")), german),
  # What it takes by hand to get English names in a German session.
  "format(), de_DE, C set around it" = make_batch(quote({
    session <- Sys.getlocale("LC_TIME")
    Sys.setlocale("LC_TIME", "C")
    format(one, by_hand, tz = "GMT")
    Sys.setlocale("LC_TIME", session)
  }), german)
), previous))
vectors <- measure(c(list(
  "http_date(), 1e3 times"    = make_batch(quote(http_date(v1e3)), "C"),
  "format(), 1e3 times"       = make_batch(quote(format(v1e3, by_hand, tz = "GMT")), "C"),
  "http_date(), 1e5 times"    = make_batch(quote(http_date(v1e5)), "C"),
  "format(), 1e5 times"       = make_batch(quote(format(v1e5, by_hand, tz = "GMT")), "C"),
  "http_date(), 1e3 after 2038"  = make_batch(quote(http_date(after_2038)), "C"),
  "format(), 1e3 after 2038"     = make_batch(quote(format(after_2038, by_hand, tz = "GMT")), "C"),
  "http_date(), 1e3 before 1970" = make_batch(quote(http_date(before_1970)), "C"),
  "format(), 1e3 before 1970"    = make_batch(quote(format(before_1970, by_hand, tz = "GMT")), "C")
), previous_vectors))

# The table: per-call median, and how many times faster than format() on the
# same input in the same locale (above 1: faster).
per_call <- c(one_value, vectors)
format_of <- c(
  "no-op .Call (floor)"       = "format(), C locale",
  "routine, .Call directly"   = "format(), C locale",
  "http_date(), C locale"     = "format(), C locale",
  "http_date(), de_DE locale" = "format(), de_DE locale",
  "http_date(), C, a new second" = "format(), C, a new second",
  "format(), C, a new second" = "format(), C, a new second",
  "format(), C locale"        = "format(), C locale",
  "format(), de_DE locale"    = "format(), de_DE locale",
  "format(), de_DE, C set around it" = "format(), de_DE locale",
  "http_date(), 1e3 times"    = "format(), 1e3 times",
  "format(), 1e3 times"       = "format(), 1e3 times",
  "http_date(), 1e5 times"    = "format(), 1e5 times",
  "format(), 1e5 times"       = "format(), 1e5 times",
  "http_date(), 1e3 after 2038"  = "format(), 1e3 after 2038",
  "format(), 1e3 after 2038"     = "format(), 1e3 after 2038",
  "http_date(), 1e3 before 1970" = "format(), 1e3 before 1970",
  "format(), 1e3 before 1970"    = "format(), 1e3 before 1970",
  "previous version, C locale"     = "format(), C locale",
  "previous version, de_DE locale" = "format(), de_DE locale",
  "previous version, 1e5 times"       = "format(), 1e5 times",
  "previous version, 1e3 after 2038"  = "format(), 1e3 after 2038",
  "previous version, 1e3 before 1970" = "format(), 1e3 before 1970"
)
table <- data.frame(
  candidate = names(per_call),
  median = show_time(per_call),
  `vs format()` = sprintf("%.1fx", per_call[format_of[names(per_call)]] / per_call),
  `vs floor` = ifelse(seq_along(per_call) <= length(one_value),
                      sprintf("%.1f", per_call / per_call[["no-op .Call (floor)"]]),
                      ""),
  check.names = FALSE
)

show_machine()
print(table, row.names = FALSE, right = FALSE)
if (is.null(old)) cat("\nThe previous version could not be read with git.\n")

ratio <- function(slow, fast) per_call[[slow]] / per_call[[fast]]
targets <- data.frame(
  target = c(
    "routine vs format(), at least 20x",
    "routine vs no-op floor, at most 4x",
    "http_date() vs format(), the same second again, at least 6x (aim 8x)",
    "http_date() vs format(), a new second each call, at least 4x",
    "http_date() vs format(), de_DE locale, at least 3x",
    "http_date() vs format() with C set around it, de_DE locale",
    "http_date() on 1e5 times vs format(), at most 2x the time"
  ),
  measured = c(
    ratio("format(), C locale", "routine, .Call directly"),
    ratio("routine, .Call directly", "no-op .Call (floor)"),
    ratio("format(), C locale", "http_date(), C locale"),
    ratio("format(), C, a new second", "http_date(), C, a new second"),
    ratio("format(), de_DE locale", "http_date(), de_DE locale"),
    ratio("format(), de_DE, C set around it", "http_date(), de_DE locale"),
    ratio("http_date(), 1e5 times", "format(), 1e5 times")
  ),
  limit = c(20, 4, 6, 4, 3, 1, 2),
  higher_is_better = c(TRUE, FALSE, TRUE, TRUE, TRUE, TRUE, FALSE)
)
if (!is.null(old)) {
  # Time against the previous version; 1.1x allows for this machine's noise.
  pairs <- list(
    c("http_date(), C locale", "previous version, C locale"),
    c("http_date(), de_DE locale", "previous version, de_DE locale"),
    c("http_date(), 1e5 times", "previous version, 1e5 times"),
    c("http_date(), 1e3 after 2038", "previous version, 1e3 after 2038"),
    c("http_date(), 1e3 before 1970", "previous version, 1e3 before 1970")
  )
  targets <- rbind(targets, data.frame(
    target = paste0(vapply(pairs, `[[`, "", 1L), ", time vs the previous version"),
    measured = vapply(pairs, function(p) ratio(p[[1]], p[[2]]), 0),
    limit = 1.1,
    higher_is_better = FALSE
  ))
}
show_targets(targets)

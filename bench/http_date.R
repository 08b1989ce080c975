# How fast is an HTTP date from tavrik, next to what R users write by hand?
#
#   Rscript bench/http_date.R
#
# Needs the installed package, R's compiler and, for the non-English locale,
# localedef with glibc's locale sources (Debian packages libc-bin and locales).
#
# Every candidate runs as a byte-compiled loop over one expression, in
# batches of about 0.1 s.  Each round runs every candidate's batch once, in a
# new random order, and the table gives the median over the rounds of the
# time per call.  Ratios compare candidates measured in this same run.

suppressPackageStartupMessages(library(tavrik))

rounds <- 11L
batch_seconds <- 0.1

# A batch: `n` evaluations of `expr`, optionally under the time locale
# `locale`, which is set before the batch and put back after it.
make_batch <- function(expr, locale = NULL, env = parent.frame()) {
  loop <- compiler::cmpfun(eval(
    bquote(function(n) for (i in seq_len(n)) .(expr)), env
  ))
  function(n) {
    if (!is.null(locale)) {
      old <- Sys.setlocale("LC_TIME", locale)
      on.exit(Sys.setlocale("LC_TIME", old))
    }
    t0 <- proc.time()[["elapsed"]]
    loop(n)
    proc.time()[["elapsed"]] - t0
  }
}

# How many evaluations make a batch of about `batch_seconds`.
calibrate <- function(batch) {
  n <- 1
  repeat {
    t <- batch(n)
    if (t >= batch_seconds / 5) break
    n <- n * 4
  }
  max(1, round(n * batch_seconds / t))
}

measure <- function(batches) {
  sizes <- vapply(batches, calibrate, 1)
  per_call <- matrix(NA_real_, rounds, length(batches),
                     dimnames = list(NULL, names(batches)))
  for (r in seq_len(rounds)) {
    for (j in sample(seq_along(batches))) {
      per_call[r, j] <- batches[[j]](sizes[[j]]) / sizes[[j]]
    }
  }
  apply(per_call, 2, median)
}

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

# A non-English time locale, built for the benchmark.
german <- "de_DE.UTF-8"
locale_dir <- tempfile("locales-")
dir.create(locale_dir)
system2("localedef", c("-f", "UTF-8", "-i", "de_DE",
                       shQuote(file.path(locale_dir, german))),
        stdout = FALSE, stderr = FALSE)
Sys.setenv(LOCPATH = locale_dir)
if (!nzchar(suppressWarnings(Sys.setlocale("LC_TIME", german)))) {
  stop("could not build the locale ", german, " with localedef")
}
invisible(Sys.setlocale("LC_TIME", "C"))

fmt_http_time_c <- tavrik:::fmt_http_time_c
by_hand <- "%a, %d %b %Y %H:%M:%S GMT"
one <- .POSIXct(784111777.25, tz = "UTC")
set.seed(1)
draw <- function(n) .POSIXct(runif(n, 0, 2^31 - 1), tz = "UTC")
v1e3 <- draw(1e3)
v1e5 <- draw(1e5)

# Each candidate gives the right text before it is timed.
stopifnot(
  identical(.Call(fmt_http_time_c, 784111777L), "Sun, 06 Nov 1994 08:49:37 GMT"),
  identical(http_date(one), "Sun, 06 Nov 1994 08:49:37 GMT"),
  identical(http_date(v1e5), format(v1e5, by_hand, tz = "GMT"))
)

one_value <- measure(list(
  "no-op .Call (floor)"       = make_batch(quote(.Call(noop, 784111777L))),
  "routine, .Call directly"   = make_batch(quote(.Call(fmt_http_time_c, 784111777L))),
  "http_date(), C locale"     = make_batch(quote(http_date(one)), "C"),
  "http_date(), de_DE locale" = make_batch(quote(http_date(one)), german),
  "format(), C locale"        = make_batch(quote(format(one, by_hand, tz = "GMT")), "C"),
  "format(), de_DE locale"    = make_batch(quote(format(one, by_hand, tz = "GMT")), german),
  # What it takes by hand to get English names in a German session.
  "format(), de_DE, C set around it" = make_batch(quote({
    old <- Sys.setlocale("LC_TIME", "C")
    format(one, by_hand, tz = "GMT")
    Sys.setlocale("LC_TIME", old)
  }), german)
))
vectors <- measure(list(
  "http_date(), 1e3 times" = make_batch(quote(http_date(v1e3)), "C"),
  "format(), 1e3 times"    = make_batch(quote(format(v1e3, by_hand, tz = "GMT")), "C"),
  "http_date(), 1e5 times" = make_batch(quote(http_date(v1e5)), "C"),
  "format(), 1e5 times"    = make_batch(quote(format(v1e5, by_hand, tz = "GMT")), "C")
))

# The table: per-call median, and how many times faster than format() on the
# same input in the same locale (above 1: faster).
per_call <- c(one_value, vectors)
format_of <- c(
  "no-op .Call (floor)"       = "format(), C locale",
  "routine, .Call directly"   = "format(), C locale",
  "http_date(), C locale"     = "format(), C locale",
  "http_date(), de_DE locale" = "format(), de_DE locale",
  "format(), C locale"        = "format(), C locale",
  "format(), de_DE locale"    = "format(), de_DE locale",
  "format(), de_DE, C set around it" = "format(), de_DE locale",
  "http_date(), 1e3 times"    = "format(), 1e3 times",
  "format(), 1e3 times"       = "format(), 1e3 times",
  "http_date(), 1e5 times"    = "format(), 1e5 times",
  "format(), 1e5 times"       = "format(), 1e5 times"
)
show_time <- function(s) {
  ifelse(s < 1e-3, sprintf("%.3g us", s * 1e6), sprintf("%.3g ms", s * 1e3))
}
table <- data.frame(
  candidate = names(per_call),
  median = show_time(per_call),
  `vs format()` = sprintf("%.1fx", per_call[format_of] / per_call),
  `vs floor` = ifelse(seq_along(per_call) <= length(one_value),
                      sprintf("%.1f", per_call / per_call[["no-op .Call (floor)"]]),
                      ""),
  check.names = FALSE
)

cpu <- grep("^model name", readLines("/proc/cpuinfo", warn = FALSE), value = TRUE)
cat(sprintf("%s; %s; %d cores\n", R.version.string,
            if (length(cpu)) sub(".*:\\s*", "", cpu[[1]]) else "unknown CPU",
            parallel::detectCores()))
cat(sprintf("median of %d alternated rounds, batches of about %g s\n\n",
            rounds, batch_seconds))
print(table, row.names = FALSE, right = FALSE)
cat("\nhttr's http_date() is not compared here.\n")

ratio <- function(slow, fast) per_call[[slow]] / per_call[[fast]]
targets <- data.frame(
  target = c(
    "routine vs format(), at least 20x",
    "routine vs no-op floor, at most 4x",
    "http_date() vs format(), C locale, at least 5x (aim 8x)",
    "http_date() vs format(), de_DE locale, at least 3x",
    "http_date() on 1e5 times vs format(), at most 2x the time"
  ),
  measured = c(
    ratio("format(), C locale", "routine, .Call directly"),
    ratio("routine, .Call directly", "no-op .Call (floor)"),
    ratio("format(), C locale", "http_date(), C locale"),
    ratio("format(), de_DE locale", "http_date(), de_DE locale"),
    ratio("http_date(), 1e5 times", "format(), 1e5 times")
  ),
  limit = c(20, 4, 5, 3, 2),
  higher_is_better = c(TRUE, FALSE, TRUE, TRUE, FALSE)
)
targets$met <- ifelse(targets$higher_is_better,
                      targets$measured >= targets$limit,
                      targets$measured <= targets$limit)
cat("\n")
for (i in seq_len(nrow(targets))) {
  cat(sprintf("%-58s %6.1fx  %s\n", targets$target[[i]], targets$measured[[i]],
              if (targets$met[[i]]) "met" else "NOT MET"))
}

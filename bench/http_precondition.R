# What does http_precondition() add to a request, next to the request
# itself and to the check written by hand?
#
#   Rscript bench/http_precondition.R
#
# Needs the installed package, R's compiler, and httpuv and curl (Debian
# packages r-cran-httpuv and r-cran-curl).  The method is in harness.R.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(script)) dirname(script[[1]]) else "bench", "harness.R"))
suppressPackageStartupMessages(library(tavrik))

server <- loopback_server()
round_trip <- server$round_trip

changed <- as.POSIXct("2026-03-01 10:00:00.25", tz = "UTC")
etag <- "\"v2\""
plain <- list2env(list(REQUEST_METHOD = "GET"))
by_tag <- list2env(list(REQUEST_METHOD = "GET", HTTP_IF_NONE_MATCH = etag))
by_date <- list2env(list(REQUEST_METHOD = "GET",
                         HTTP_IF_MODIFIED_SINCE = "Sun, 01 Mar 2026 10:00:00 GMT"))
# A client may spell the date as it likes.
by_other_spelling <- list2env(list(REQUEST_METHOD = "GET",
                                HTTP_IF_MODIFIED_SINCE = "sun, 1 mar 2026 12:00:00 +0200"))
# The If-Modified-Since check by hand, as users write it today: no
# If-None-Match, no method, no future time.
by_hand <- function(req, last_modified) {
  since <- parse_http_date(req$HTTP_IF_MODIFIED_SINCE)
  length(since) == 1L && !is.na(since) &&
    floor(unclass(last_modified)) <= unclass(since)
}

stopifnot(
  round_trip() == 200L,
  http_precondition(plain, etag, changed) == 200L,
  http_precondition(by_tag, etag, changed) == 304L,
  http_precondition(by_date, etag, changed) == 304L,
  http_precondition(by_other_spelling, etag, changed) == 304L,
  by_hand(by_date, changed)
)

per_call <- measure(list(
  "one request through httpuv"     = make_batch(quote(round_trip())),
  "no conditional field"           = make_batch(quote(http_precondition(plain, etag, changed))),
  "If-None-Match"                  = make_batch(quote(http_precondition(by_tag, etag, changed))),
  "If-Modified-Since"              = make_batch(quote(http_precondition(by_date, etag, changed))),
  "If-Modified-Since, other spelling" =
    make_batch(quote(http_precondition(by_other_spelling, etag, changed))),
  "If-Modified-Since, by hand"     = make_batch(quote(by_hand(by_date, changed))),
  "one parse_http_date()"          = make_batch(quote(parse_http_date("Sun, 01 Mar 2026 10:00:00 GMT")))
))
httpuv::stopServer(server$server)

trip <- per_call[["one request through httpuv"]]
table <- data.frame(
  candidate = names(per_call),
  median = show_time(per_call),
  `share of the request` = sprintf("%.2f%%", 100 * per_call / trip),
  check.names = FALSE
)
show_machine()
print(table, row.names = FALSE, right = FALSE)

ratio <- function(slow, fast) per_call[[slow]] / per_call[[fast]]
show_targets(data.frame(
  target = c(
    "no conditional field, share of a request (%), aim under 1",
    "If-None-Match, share of a request (%), aim under 1",
    "If-Modified-Since, share of a request (%), aim under 1",
    "If-Modified-Since, other spelling, share of a request (%), under 1",
    "If-Modified-Since, time vs by hand, at most 2.5x",
    "no conditional field, time vs one parse_http_date(), at most 1.5x"
  ),
  measured = c(
    100 * per_call[["no conditional field"]] / trip,
    100 * per_call[["If-None-Match"]] / trip,
    100 * per_call[["If-Modified-Since"]] / trip,
    100 * per_call[["If-Modified-Since, other spelling"]] / trip,
    ratio("If-Modified-Since", "If-Modified-Since, by hand"),
    ratio("no conditional field", "one parse_http_date()")
  ),
  limit = c(1, 1, 1, 1, 2.5, 1.5),
  higher_is_better = FALSE
))

# What does serve_file() cost a request, next to the request itself and to
# the handler that the README showed before it, which hashes and reads the
# whole file on every request?  And what does serve_dir() add to it, to
# find the file by its URL?
#
#   Rscript bench/serve_file.R
#
# Needs the installed package, R's compiler, and httpuv and curl (Debian
# packages r-cran-httpuv and r-cran-curl).  Writes files of 1 kB, 1 MB and
# 100 MB to the session's temporary folder.  The method is in harness.R.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(script)) dirname(script[[1]]) else "bench", "harness.R"))
suppressPackageStartupMessages(library(tavrik))

sizes <- c("1 kB" = 1e3, "1 MB" = 1e6, "100 MB" = 1e8)
files <- vapply(names(sizes), function(s) {
  path <- tempfile(fileext = ".bin")
  con <- file(path, "wb")
  left <- sizes[[s]]
  while (left > 0) {
    n <- min(left, 1e6)
    writeBin(as.raw(sample(0:255, n, replace = TRUE)), con)
    left <- left - n
  }
  close(con)
  path
}, "")

server <- loopback_server()
round_trip <- server$round_trip

# The README's handler before serve_file(), less its PUT branch.
by_hand <- function(req, path) {
  changed <- file.mtime(path)
  if (is.na(changed)) return(list(status = 404L, headers = list(), body = "Not Found"))
  etag <- sprintf('"%s"', tools::md5sum(path))
  headers <- list(ETag = etag, `Last-Modified` = http_date(changed),
                  `Content-Type` = "application/octet-stream")
  status <- http_precondition(req, etag = etag, last_modified = changed)
  if (status == 304L) return(list(status = 304L, headers = headers))
  list(status = 200L, headers = headers,
       body = readBin(path, "raw", file.size(path)))
}

small <- files[["1 MB"]]
plain <- list2env(list(REQUEST_METHOD = "GET"))
revalidate <- list2env(list(
  REQUEST_METHOD = "GET",
  HTTP_IF_NONE_MATCH = serve_file(plain, small)$headers$ETag
))
one_range <- list2env(list(REQUEST_METHOD = "GET", HTTP_RANGE = "bytes=1000-65535"))
# The same file from its directory, by its URL.
in_dir <- list2env(list(REQUEST_METHOD = "GET",
                        PATH_INFO = paste0("/", basename(small))))
stopifnot(
  round_trip() == 200L,
  serve_file(plain, small)$status == 200L,
  serve_file(revalidate, small)$status == 304L,
  serve_file(one_range, small)$status == 206L,
  serve_dir(in_dir, dirname(small))$status == 200L,
  length(serve_file(one_range, small)$body) == 64536L,
  identical(by_hand(plain, small)$body, readBin(small, "raw", 1e6))
)

candidates <- list(
  "one request through httpuv" = quote(round_trip()),
  "serve_file(), 200" = quote(serve_file(plain, small)),
  "serve_file(), 304" = quote(serve_file(revalidate, small)),
  "serve_file(), 206 of 64 kB" = quote(serve_file(one_range, small)),
  "serve_dir(), 200" = quote(serve_dir(in_dir, dirname(small)))
)
for (s in names(sizes)) {
  candidates[[paste("by hand, 200,", s)]] <- bquote(by_hand(plain, .(files[[s]])))
}
per_call <- measure(lapply(candidates, make_batch, env = globalenv()))
httpuv::stopServer(server$server)
# The round trip spins while it waits, allocating as it goes: its bytes are
# not the handler's.
bytes <- c(NA, vapply(candidates[-1L], allocated, 0))

trip <- per_call[["one request through httpuv"]]
table <- data.frame(
  candidate = names(per_call),
  median = show_time(per_call),
  `share of the request` = sprintf("%.1f%%", 100 * per_call / trip),
  `bytes allocated` = ifelse(is.na(bytes), "",
                             format(bytes, big.mark = ",", scientific = FALSE)),
  check.names = FALSE
)
show_machine()
cat("serve_file() is timed on the 1 MB file; its time does not depend on the size.\n\n")
print(table, row.names = FALSE, right = FALSE)

show_targets(data.frame(
  target = c(
    "serve_file(), 200, share of a request (%), under 10",
    "serve_file(), 304, share of a request (%), under 10",
    "serve_file(), 206, share of a request (%), under 10",
    "serve_file(), 200, bytes allocated, under 1% of the 1 MB file",
    "serve_dir(), 200, time vs serve_file(), 200, at most 1.5x"
  ),
  measured = c(100 * per_call[2:4] / trip, 100 * bytes[[2]] / 1e6,
               per_call[["serve_dir(), 200"]] / per_call[["serve_file(), 200"]]),
  limit = c(10, 10, 10, 1, 1.5),
  higher_is_better = FALSE
))

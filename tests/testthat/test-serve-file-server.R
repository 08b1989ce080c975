# serve_file() behind a real httpuv server on 127.0.0.1, driven by the curl
# package on kept-alive connections and by the curl tool, with the bytes on
# the wire compared: no client here decodes gzip.

# Serves the file `path` at /file with serve_file(), until the calling test
# ends, and records the client port of each request, which tells whether a
# connection was kept.  Returns the URL and the ports seen.
file_server <- function(path, env = parent.frame(), ...) {
  ports <- new.env()
  ports$seen <- character()
  url <- local_http_server(function(req) {
    ports$seen <- c(ports$seen, req$REMOTE_PORT)
    serve_file(req, path, ...)
  }, env)
  list(url = paste0(url, "file"), ports = ports)
}

# A curl handle that asks for gzip but does not decode, so that the test
# sees the bytes that the server sent, with the request fields `...`.
raw_client <- function(...) {
  handle <- curl::new_handle()
  curl::handle_setheaders(handle, `Accept-Encoding` = "gzip", ...)
  handle
}

test_that("ranges of every kind come back byte for byte on one connection", {
  path <- withr::local_tempfile(fileext = ".txt")
  all <- as.raw(sample(0:255, 5000, replace = TRUE))
  writeBin(all, path)
  server <- file_server(path, headers = list(`Cache-Control` = "max-age=60"))
  pool <- curl::new_pool()
  handle <- raw_client()
  whole <- fetch(server$url, handle, pool)
  expect_identical(whole$status_code, 200L)
  expect_identical(whole$content, all)
  expect_identical(whole$fields$`content-length`, "5000")
  expect_identical(whole$fields$`content-encoding`, "identity")
  expect_identical(whole$fields$`accept-ranges`, "bytes")
  expect_identical(whole$fields$`cache-control`, "max-age=60")
  etag <- whole$fields$etag

  single <- list(list("bytes=0-99", 0, 99), list("bytes=4990-", 4990, 4999),
                 list("bytes=-7", 4993, 4999), list("bytes=100-100", 100, 100))
  for (case in single) {
    curl::handle_setheaders(handle, `Accept-Encoding` = "gzip", Range = case[[1]])
    r <- fetch(server$url, handle, pool)
    expect_identical(r$status_code, 206L, label = case[[1]])
    expect_identical(r$fields$`content-range`,
                     sprintf("bytes %d-%d/5000", case[[2]], case[[3]]))
    expect_identical(r$fields$`content-length`, as.character(case[[3]] - case[[2]] + 1))
    expect_null(r$fields$`transfer-encoding`)
    expect_identical(r$content, all[(case[[2]] + 1):(case[[3]] + 1)])
  }

  # Several ranges, two of them overlapping and merged.
  curl::handle_setheaders(handle, `Accept-Encoding` = "gzip",
                          Range = "bytes=10-19, 4000-4100, 15-30, -5")
  r <- fetch(server$url, handle, pool)
  expect_identical(r$status_code, 206L)
  expect_match(r$fields$`content-type`, "^multipart/byteranges; boundary=")
  parts <- read_byteranges(r$content, sub(".*boundary=", "", r$fields$`content-type`))
  want <- list(c(10, 30), c(4000, 4100), c(4995, 4999))
  expect_length(parts, 3L)
  for (k in seq_along(want)) {
    expect_identical(parts[[k]]$fields$`content-type`, "text/plain")
    expect_identical(parts[[k]]$fields$`content-range`,
                     sprintf("bytes %d-%d/5000", want[[k]][1], want[[k]][2]))
    expect_identical(parts[[k]]$bytes, all[(want[[k]][1] + 1):(want[[k]][2] + 1)])
  }

  # 416, then a 304, then a range again: the connection goes on.
  curl::handle_setheaders(handle, `Accept-Encoding` = "gzip", Range = "bytes=5000-")
  r <- fetch(server$url, handle, pool)
  expect_identical(r$status_code, 416L)
  expect_identical(r$fields$`content-range`, "bytes */5000")
  curl::handle_setheaders(handle, `Accept-Encoding` = "gzip", `If-None-Match` = etag)
  r <- fetch(server$url, handle, pool)
  expect_identical(r$status_code, 304L)
  expect_length(r$content, 0L)
  expect_null(r$fields$`content-encoding`)
  expect_identical(r$fields$etag, etag)
  expect_identical(r$fields$`cache-control`, "max-age=60")
  curl::handle_setheaders(handle, `Accept-Encoding` = "gzip", Range = "bytes=1-2")
  expect_identical(fetch(server$url, handle, pool)$content, all[2:3])
  # Every request came on one connection.
  expect_length(unique(server$ports$seen), 1L)
})

test_that("If-Range lets a range through only for the current strong tag or date", {
  path <- withr::local_tempfile()
  writeBin(as.raw(0:99), path)
  Sys.setFileTime(path, as.POSIXct("2026-03-01 10:00:00", tz = "UTC"))
  server <- file_server(path)
  pool <- curl::new_pool()
  etag <- fetch(server$url, raw_client(), pool)$fields$etag
  cases <- list(
    list(etag, 206L), list(paste0("W/", etag), 200L), list('"stale"', 200L),
    list("Sun, 01 Mar 2026 10:00:00 GMT", 206L),
    list("Sun, 01 Mar 2026 09:59:59 GMT", 200L), list("junk", 200L)
  )
  for (case in cases) {
    r <- fetch(server$url, raw_client(Range = "bytes=0-9", `If-Range` = case[[1]]), pool)
    expect_identical(r$status_code, case[[2]], label = case[[1]])
    expect_identical(r$content, if (case[[2]] == 206L) as.raw(0:9) else as.raw(0:99))
  }
})

test_that("HEAD sends the length of a GET and no body, and the connection goes on", {
  path <- withr::local_tempfile(fileext = ".html")
  writeBin(charToRaw(strrep("<p>hello</p>\n", 500)), path)
  server <- file_server(path)
  pool <- curl::new_pool()
  handle <- raw_client(Range = "bytes=0-9")
  curl::handle_setopt(handle, nobody = TRUE)
  r <- fetch(server$url, handle, pool)
  expect_identical(r$status_code, 200L)
  expect_identical(r$fields$`content-length`, as.character(file.size(path)))
  expect_identical(r$fields$`content-type`, "text/html")
  expect_length(r$content, 0L)
  curl::handle_setopt(handle, nobody = FALSE, httpget = TRUE)
  r <- fetch(server$url, handle, pool)
  expect_identical(r$status_code, 206L)
  expect_identical(rawToChar(r$content), "<p>hello</")
  expect_length(unique(server$ports$seen), 1L)
})

test_that("a file of 3e9 bytes is served from near its end", {
  path <- local_sparse_file()
  server <- file_server(path)
  pool <- curl::new_pool()
  r <- fetch(server$url, raw_client(Range = "bytes=2999999990-"), pool)
  expect_identical(r$status_code, 206L)
  expect_identical(r$fields$`content-range`, "bytes 2999999990-2999999999/3000000000")
  expect_identical(r$content, c(as.raw(integer(6)), charToRaw("tail")))
  handle <- raw_client()
  curl::handle_setopt(handle, nobody = TRUE)
  expect_identical(fetch(server$url, handle, pool)$fields$`content-length`, "3000000000")
})

# Runs the curl tool with `args` while this process serves its requests;
# returns what it wrote to standard output.
curl_tool <- function(args) {
  need(nzchar(Sys.which("curl")), "the curl tool (Debian package curl)")
  # The command runs in a POSIX shell.
  skip_on_os("windows")
  out <- tempfile()
  done <- tempfile()
  # The exit status is written beside `done`, then moved there, so that
  # `done` appears with its content.
  system2("sh", c("-c", shQuote(paste(
    "curl", paste(shQuote(args), collapse = " "), ">", shQuote(out), ";",
    "echo $? >", shQuote(paste0(done, ".part")), "&&",
    "mv", shQuote(paste0(done, ".part")), shQuote(done)
  ))), wait = FALSE)
  deadline <- Sys.time() + 60
  while (!file.exists(done) && Sys.time() < deadline) httpuv::service(5)
  expect_identical(readLines(done), "0")
  readLines(out, warn = FALSE)
}

test_that("the curl tool resumes a cut download and asks for ranges", {
  path <- withr::local_tempfile()
  all <- as.raw(sample(0:255, 100000, replace = TRUE))
  writeBin(all, path)
  server <- file_server(path)
  # A download cut after 30000 bytes, resumed with -C -.
  part <- withr::local_tempfile()
  writeBin(all[1:30000], part)
  curl_tool(c("-s", "-C", "-", "-o", part, server$url))
  expect_identical(readBin(part, "raw", 200000), all)
  # -r asks for one range.
  got <- withr::local_tempfile()
  code <- curl_tool(c("-s", "-r", "500-999", "-o", got, "-w", "%{http_code}", server$url))
  expect_identical(code, "206")
  expect_identical(readBin(got, "raw", 1000), all[501:1000])
  # --compressed asks for gzip; the file comes as it is.
  code <- curl_tool(c("-s", "--compressed", "-D", "-", "-o", got, server$url))
  expect_true(any(grepl("^Content-Encoding: identity", code, ignore.case = TRUE)))
  expect_identical(readBin(got, "raw", 200000), all)
})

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
  handle <- curl::new_handle(http_content_decoding = 0L)
  curl::handle_setheaders(handle, `Accept-Encoding` = "gzip", ...)
  handle
}

test_that("ranges of every kind come back byte for byte on one connection", {
  path <- withr::local_tempfile(fileext = ".txt")
  all <- as.raw(sample(0:255, 5000, replace = TRUE))
  writeBin(all, path)
  server <- file_server(path, headers = list(`Cache-Control` = "max-age=60"),
                        gzip = FALSE)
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
    expect_identical(parts[[k]]$fields$`content-type`, "text/plain; charset=utf-8")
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
  server <- file_server(path, gzip = FALSE)
  pool <- curl::new_pool()
  handle <- raw_client(Range = "bytes=0-9")
  curl::handle_setopt(handle, nobody = TRUE)
  r <- fetch(server$url, handle, pool)
  expect_identical(r$status_code, 200L)
  expect_identical(r$fields$`content-length`, as.character(file.size(path)))
  expect_identical(r$fields$`content-type`, "text/html; charset=utf-8")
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

test_that("a file that grows while it is served never sends more than announced", {
  path <- withr::local_tempfile()
  writeBin(as.raw(sample(0:255, 2e6, replace = TRUE)), path)
  server <- file_server(path)
  local_shell_loop(sprintf("echo appended >> %s; sleep 0.01", shQuote(path)))
  pool <- curl::new_pool()
  handle <- raw_client()
  seen <- list()
  for (i in 1:300) {
    # Whole files, and ranges that reach the end, large and small.
    range <- c(NA, "bytes=10-", "bytes=1999000-")[[i %% 3 + 1]]
    fields <- c(`Accept-Encoding` = "gzip", if (!is.na(range)) c(Range = range))
    do.call(curl::handle_setheaders, c(list(handle), as.list(fields)))
    r <- fetch(server$url, handle, pool)
    seen[[i]] <- r
  }
  final <- readBin(path, "raw", file.size(path) + 1e6)
  for (r in seen) {
    expect_true(r$status_code %in% c(200L, 206L))
    expect_identical(as.numeric(r$fields$`content-length`), as.numeric(length(r$content)))
    from <- if (r$status_code == 206L) {
      as.numeric(sub("bytes ([0-9]+)-.*", "\\1", r$fields$`content-range`))
    } else 0
    expect_identical(r$content, final[from + seq_along(r$content)])
  }
  # No response ran into the next: every one came on one connection.
  expect_length(unique(server$ports$seen), 1L)
})

test_that("a file replaced by renames is sent as the version it was measured as", {
  dir <- withr::local_tempdir()
  versions <- list(a = as.raw(sample(0:255, 1.5e6, replace = TRUE)),
                   b = as.raw(sample(0:255, 2.5e6, replace = TRUE)),
                   c = as.raw(sample(0:255, 3000, replace = TRUE)))
  tags <- character()
  for (v in names(versions)) {
    writeBin(versions[[v]], file.path(dir, v))
    Sys.setFileTime(file.path(dir, v), Sys.time() - 100)
    tags[[v]] <- serve_file(list(REQUEST_METHOD = "HEAD"), file.path(dir, v))$headers$ETag
  }
  path <- file.path(dir, "served")
  file.copy(file.path(dir, "a"), path, copy.date = TRUE)
  server <- file_server(path)
  local_shell_loop(paste(sprintf("ln -f %1$s/%2$s %1$s/next && mv -f %1$s/next %1$s/served",
                                 shQuote(dir), c("a", "b", "c")), collapse = "; "))
  pool <- curl::new_pool()
  handle <- raw_client()
  for (i in 1:300) {
    range <- c(NA, "bytes=1000-1200999", "bytes=-2000")[[i %% 3 + 1]]
    fields <- c(`Accept-Encoding` = "gzip", if (!is.na(range)) c(Range = range))
    do.call(curl::handle_setheaders, c(list(handle), as.list(fields)))
    r <- fetch(server$url, handle, pool)
    if (is.null(r$fields$etag)) {
      # Read while it kept changing: one version's bytes, which nothing
      # measured by the path can be said to describe.
      expect_null(r$fields$`last-modified`)
      size <- if (r$status_code == 200L) length(r$content) else
        as.numeric(sub(".*/", "", r$fields$`content-range`))
      v <- names(versions)[lengths(versions) == size]
    } else {
      v <- names(tags)[tags == r$fields$etag]
    }
    expect_length(v, 1L)
    all <- versions[[v]]
    if (r$status_code == 200L) {
      expect_identical(r$content, all)
    } else {
      expect_identical(r$status_code, 206L)
      bounds <- as.numeric(strsplit(sub("bytes ", "", r$fields$`content-range`), "[-/]")[[1]])
      expect_identical(bounds[[3]], as.numeric(length(all)))
      expect_identical(r$content, all[(bounds[[1]] + 1):(bounds[[2]] + 1)])
    }
  }
  expect_length(unique(server$ports$seen), 1L)
})

test_that("a small request is answered while a large range is copied, by file_server() by default", {
  root <- withr::local_tempdir()
  path <- local_sparse_file(1.5e9)
  file.rename(path, file.path(root, "large.bin"))
  writeLines(strrep("a", 1000), file.path(root, "small.css"))
  servers <- list(
    serve_file = function(req) {
      serve_file(req, file.path(root, sub("^/", "", req$PATH_INFO)), async = TRUE)
    },
    # This file has a helper of its own named file_server().
    file_server = tavrik::file_server(root)
  )
  for (name in names(servers)) {
    url <- local_http_server(servers[[name]])
    got <- list()
    # A pool for each client: the curl package waits for a connection of
    # its pool to the same host rather than open another.
    large_pool <- curl::new_pool()
    small_pool <- curl::new_pool()
    serve <- function() {
      curl::multi_run(timeout = 0, pool = large_pool)
      curl::multi_run(timeout = 0, pool = small_pool)
      httpuv::service(1)
    }
    curl::curl_fetch_multi(paste0(url, "large.bin"), pool = large_pool,
                           handle = raw_client(Range = "bytes=1000-"),
                           data = function(bytes, ...) {
                             if (is.null(got$large)) got$large <<- Sys.time()
                           })
    # The copy has begun before the small request comes.
    started <- Sys.time() + 0.2
    while (Sys.time() < started) serve()
    curl::curl_fetch_multi(paste0(url, "small.css"), pool = small_pool, handle = raw_client(),
                           done = function(r) {
                             got$small <<- r
                             got$small_at <<- Sys.time()
                           })
    deadline <- Sys.time() + 60
    while ((is.null(got$small) || is.null(got$large)) && Sys.time() < deadline) serve()
    expect_identical(got$small$status_code, 200L, label = name)
    expect_false(is.null(got$large), label = name)
    # Answered whole before the first byte of the copied range went out,
    # which only a copy made between other requests allows.
    expect_lt(got$small_at, got$large, label = name)
  }
})

test_that("wget -c and curl's multi_download() resume a download with exact bytes", {
  path <- withr::local_tempfile()
  all <- as.raw(sample(0:255, 3e6, replace = TRUE))
  writeBin(all, path)
  server <- file_server(path)
  dir <- withr::local_tempdir()
  part <- file.path(dir, "file")
  writeBin(all[1:1000100], part)
  need(nzchar(Sys.which("wget")), "the wget tool (Debian package wget)")
  run_in_background(sprintf("cd %s && wget -q -c %s", shQuote(dir), server$url))
  expect_identical(readBin(part, "raw", 4e6), all)

  # multi_download() runs a loop of its own, so it runs in another R.
  writeBin(all[1:1000100], part)
  code <- sprintf(
    "r <- curl::multi_download(%s, %s, resume = TRUE, progress = FALSE); quit(status = !isTRUE(r$success))",
    deparse(server$url), deparse(part))
  run_in_background(paste(shQuote(file.path(R.home("bin"), "Rscript")), "-e", shQuote(code)))
  expect_identical(readBin(part, "raw", 4e6), all)
})

test_that("aborted media seeks leave no descriptor and no temporary file behind", {
  need(file.exists("/proc/self/fd"), "Linux's /proc, to count descriptors")
  path <- local_sparse_file()
  server <- file_server(path)
  # Descriptors, and how many of them name a deleted file.
  open_files <- function() {
    links <- Sys.readlink(list.files("/proc/self/fd", full.names = TRUE))
    c(all = length(links), deleted = sum(grepl("(deleted)", links, fixed = TRUE)))
  }
  before <- open_files()
  # Tests without a server leave the links they were handed; none is added.
  pins <- function() list.files(file.path(tempdir(), "tavrik-pins"))
  pins_before <- pins()
  # Each client reads 64 kB of a seek from a random place, then leaves.
  starts <- sprintf("%.0f", sort(runif(20, 0, 2.9e9)))
  for (start in starts) {
    run_in_background(paste(
      "curl -s -H 'Sec-Fetch-Dest: video' -H 'Accept-Encoding: identity'",
      "-r", paste0(start, "-"), server$url, "| head -c 65536 >/dev/null; true"
    ))
  }
  for (i in 1:50) httpuv::service(10)
  after <- open_files()
  expect_lte(after[["all"]] - before[["all"]], 2)
  expect_identical(after[["deleted"]], before[["deleted"]])
  expect_identical(pins(), pins_before)
})

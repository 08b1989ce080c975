# http_precondition() and http_date() in the handler of a real httpuv server
# on 127.0.0.1, driven by the curl package and, where it is installed, by
# the curl tool.

changed <- .POSIXct(1772359200.25, tz = "UTC")  # Sun, 01 Mar 2026 10:00:00.25
body <- "0123456789 and the rest of the document"

# A document that PUT replaces: each version has its entity-tag.  The
# handler answers as the README shows.
document_server <- function(env = parent.frame()) {
  state <- new.env()
  state$version <- 2L
  local_http_server(function(req) {
    etag <- sprintf('"v%d"', state$version)
    status <- http_precondition(req, etag = etag, last_modified = changed)
    headers <- list(ETag = etag, `Last-Modified` = http_date(changed))
    if (status == 304L) return(list(status = 304L, headers = headers))
    if (status == 412L) {
      return(list(status = 412L, headers = list(`Content-Type` = "text/plain"),
                  body = "Precondition Failed"))
    }
    if (req$REQUEST_METHOD == "PUT") {
      state$version <- state$version + 1L
      return(list(status = 204L, headers = list(ETag = sprintf('"v%d"', state$version))))
    }
    headers$`Content-Type` <- "text/plain"
    if (status == 206L) {
      # Only the "bytes=first-last" ranges that the tests send.
      range <- as.integer(strsplit(sub("^bytes=", "", req$HTTP_RANGE), "-")[[1]])
      headers$`Content-Range` <- sprintf("bytes %d-%d/%d", range[[1]], range[[2]],
                                         nchar(body))
      return(list(status = 206L, headers = headers,
                  body = substr(body, range[[1]] + 1L, range[[2]] + 1L)))
    }
    list(status = 200L, headers = headers, body = body)
  }, env)
}

# A handle that asks for gzip, as browsers and httr do, with `fields`.
client <- function(...) {
  handle <- curl::new_handle(accept_encoding = "gzip, deflate")
  curl::handle_setheaders(handle, ...)
  handle
}

expect_whole_document <- function(response) {
  expect_identical(response$status_code, 200L)
  expect_identical(rawToChar(response$content), body)
}

expect_not_modified <- function(response) {
  expect_identical(response$status_code, 304L)
  # No content, and nothing that announces some.
  expect_length(response$content, 0L)
  expect_null(response$fields$`transfer-encoding`)
  expect_null(response$fields$`content-encoding`)
  expect_identical(response$fields$etag, '"v2"')
  expect_identical(response$fields$`last-modified`, "Sun, 01 Mar 2026 10:00:00 GMT")
}

test_that("a client revalidates by entity-tag, and its connection goes on working", {
  url <- document_server()
  pool <- curl::new_pool()
  handle <- client()
  first <- fetch(url, handle, pool)
  expect_whole_document(first)
  etag <- first$fields$etag

  curl::handle_setheaders(handle, `If-None-Match` = etag)
  expect_not_modified(fetch(url, handle, pool))
  # The same handle and connection, after the 304.
  curl::handle_setheaders(handle, `If-None-Match` = paste0('"v1", W/', etag))
  expect_not_modified(fetch(url, handle, pool))
  curl::handle_setheaders(handle, `If-None-Match` = '"v1"')
  expect_whole_document(fetch(url, handle, pool))
})

test_that("a client revalidates by date in all three forms", {
  url <- document_server()
  pool <- curl::new_pool()
  last_modified <- fetch(url, client(), pool)$fields$`last-modified`
  expect_identical(last_modified, http_date(changed))
  handle <- client()
  for (since in c(last_modified, "Sunday, 01-Mar-26 10:00:00 GMT",
                  "Sun Mar  1 10:00:00 2026", "Sun, 01 Mar 2026 11:00:00 GMT")) {
    curl::handle_setheaders(handle, `If-Modified-Since` = since)
    expect_not_modified(fetch(url, handle, pool))
  }
  for (since in c("Sun, 01 Mar 2026 09:59:59 GMT", "not a date")) {
    curl::handle_setheaders(handle, `If-Modified-Since` = since)
    expect_whole_document(fetch(url, handle, pool))
  }
})

test_that("an edit from a stale copy, or over an existing one, is refused", {
  url <- document_server()
  pool <- curl::new_pool()
  put <- function(...) {
    handle <- client(...)
    curl::handle_setopt(handle, customrequest = "PUT", postfields = "new text")
    fetch(url, handle, pool)
  }
  expect_identical(put(`If-Match` = '"v1"')$status_code, 412L)
  expect_identical(put(`If-None-Match` = "*")$status_code, 412L)
  expect_identical(put(`If-Unmodified-Since` = "Sun, 01 Mar 2026 09:59:59 GMT")$status_code,
                   412L)
  done <- put(`If-Match` = '"v2"')
  expect_identical(done$status_code, 204L)
  expect_identical(done$fields$etag, '"v3"')
  # The copy that was current is stale now.
  expect_identical(put(`If-Match` = '"v2"')$status_code, 412L)
})

test_that("a range is served only while If-Range holds", {
  url <- document_server()
  pool <- curl::new_pool()
  cases <- list(
    list(c(Range = "bytes=0-9"), 206L, "0123456789"),
    list(c(Range = "bytes=0-9", `If-Range` = '"v2"'), 206L, "0123456789"),
    list(c(Range = "bytes=0-9", `If-Range` = "Sun, 01 Mar 2026 10:00:00 GMT"), 206L,
         "0123456789"),
    list(c(Range = "bytes=0-9", `If-Range` = '"v1"'), 200L, body),
    list(c(Range = "bytes=0-9", `If-Range` = 'W/"v2"'), 200L, body),
    list(c(Range = "bytes=0-9", `If-Range` = "Sun, 01 Mar 2026 09:00:00 GMT"), 200L, body)
  )
  for (case in cases) {
    handle <- curl::new_handle()
    curl::handle_setheaders(handle, .list = as.list(case[[1]]))
    response <- fetch(url, handle, pool)
    expect_identical(response$status_code, case[[2]])
    expect_identical(rawToChar(response$content), case[[3]])
  }
})

test_that("the curl tool's -z revalidates by date", {
  skip_if(!nzchar(Sys.which("curl")), "the curl tool is not installed")
  # The quoting of the command below is a POSIX shell's.
  skip_on_os("windows")
  url <- document_server()
  out <- tempfile()
  codes <- character()
  for (since in c(http_date(changed), "Sun, 01 Mar 2026 09:59:59 GMT")) {
    unlink(out)
    system2("curl", c("-s", "-o", shQuote(nullfile()), "-w", "'%{http_code}\\n'",
                      "-z", shQuote(since), shQuote(url)),
            stdout = out, wait = FALSE)
    deadline <- Sys.time() + 10
    while (!(file.exists(out) && length(readLines(out, warn = FALSE))) &&
           Sys.time() < deadline) {
      httpuv::service(5)
    }
    codes <- c(codes, readLines(out, warn = FALSE))
  }
  expect_identical(codes, c("304", "200"))
})

# decide() knows no server: every engine is handed the same answer, which
# it turns into its server's.  The tests' recording engine keeps what it is
# handed.

test_that("every engine is handed one answer: bytes, or a version of a file with the parts to send", {
  root <- withr::local_tempdir()
  large <- as.raw(sample(0:255, 3e6, replace = TRUE))
  writeBin(large, file.path(root, "large.bin"))
  page <- strrep("<p>A paragraph of a page.</p>\n", 100)
  writeLines(page, file.path(root, "page.html"))
  Sys.setFileTime(list.files(root, full.names = TRUE), Sys.time() - 60)
  answers <- local_recording_engine()
  files <- file_server(root)
  ask <- function(path, ...) {
    files(list(REQUEST_METHOD = "GET", PATH_INFO = path, tavrik.engine = "recording", ...))
    answers()[[length(answers())]]
  }
  pins <- function() list.files(file.path(tempdir(), "tavrik-pins"))
  before <- pins()

  # A whole large file, and a large range of it: the version pinned, by a
  # link of the package's, with the parts to send.
  r <- ask("/large.bin")
  expect_identical(r$status, 200L)
  expect_identical(r$body$parts, list(c(0, 3e6 - 1)))
  expect_identical(r$body[c("total", "whole", "pinned_by")],
                   list(total = 3e6, whole = TRUE, pinned_by = "link"))
  expect_identical(r$body$version$info$size, 3e6)
  expect_null(r$headers$`Content-Length`)
  r <- ask("/large.bin", HTTP_RANGE = "bytes=1000-2500000")
  expect_identical(r$status, 206L)
  expect_identical(r$body$parts, list(c(start = 1000, end = 2500000)))
  expect_false(r$body$whole)
  # Several large ranges: the parts with the multipart framing between.
  r <- ask("/large.bin", HTTP_RANGE = "bytes=0-1500000,2000000-")
  framing <- vapply(r$body$parts, is.raw, NA)
  expect_identical(framing, c(TRUE, FALSE, TRUE, FALSE, TRUE))
  # Bytes wherever they are a piece or less: a small range of a large file,
  # a small file, a gzipped one, a HEAD's length, a refusal's text.
  expect_identical(ask("/large.bin", HTTP_RANGE = "bytes=0-9")$body, large[1:10])
  expect_identical(rawToChar(ask("/page.html")$body), paste0(page, "\n"))
  r <- ask("/page.html", HTTP_ACCEPT_ENCODING = "gzip")
  expect_identical(r$headers$`Content-Encoding`, "gzip")
  expect_identical(rawToChar(memDecompress(r$body, "gzip")), paste0(page, "\n"))
  r <- files(list(REQUEST_METHOD = "HEAD", PATH_INFO = "/page.html",
                  HTTP_ACCEPT_ENCODING = "gzip", tavrik.engine = "recording"))
  expect_null(r$body)
  expect_identical(r$headers$`Content-Length`, as.character(length(ask("/page.html",
    HTTP_ACCEPT_ENCODING = "gzip")$body)))
  expect_identical(ask("/nothing")$body, "Not Found")
  # Every pin was let go of.
  expect_identical(pins(), before)

  # The same answers reach each engine, which adds only what its server
  # needs: httpuv identity where its gzip would apply, nanonext nothing but
  # the body it reads.
  requests <- list(list(PATH_INFO = "/page.html", HTTP_ACCEPT_ENCODING = "gzip;q=0, br"),
                   list(PATH_INFO = "/large.bin", HTTP_RANGE = "bytes=0-9"),
                   list(PATH_INFO = "/large.bin", HTTP_IF_NONE_MATCH = ask("/large.bin")$headers$ETag))
  for (request in requests) {
    request$REQUEST_METHOD <- "GET"
    recorded <- files(c(request, tavrik.engine = "recording"))
    label <- paste(unlist(request), collapse = " ")
    expect_identical(files(request)[c("status", "headers", "body")],
                     recorded[c("status", "headers", "body")], label = label)
    expect_identical(files(c(request, tavrik.engine = "nanonext"))$headers, recorded$headers,
                     label = label)
    on_httpuv <- files(c(request, httpuv.version = "1.6.17"))$headers
    if (recorded$status == 200L) {
      expect_identical(on_httpuv$`Content-Encoding`, "identity", label = label)
      on_httpuv$`Content-Encoding` <- NULL
    }
    expect_identical(on_httpuv, recorded$headers, label = label)
  }
})

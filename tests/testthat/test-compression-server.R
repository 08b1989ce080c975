# Compression on a real httpuv server, read by a client that sends
# Accept-Encoding and does not decode, so that the bytes compared are the
# bytes on the wire; every request of a test on one kept-alive connection.

test_that("precompressed siblings and gzip on the fly go out as chosen, and the connection goes on", {
  # style.css has only a stale sibling, which is not sent.
  root <- local_site()
  js <- file.path(root, "app.js")
  css <- file.path(root, "style.css")
  ports <- new.env()
  url <- local_http_server(function(req) {
    ports$seen <- c(ports$seen, req$REMOTE_PORT)
    serve_dir(req, root, precompressed = c(br = ".br", gzip = ".gz"))
  })
  pool <- curl::new_pool()
  # The curl package decodes what it recognises unless told not to.
  handle <- curl::new_handle(http_content_decoding = 0L)
  get <- function(path, ...) {
    curl::handle_setopt(handle, nobody = FALSE, httpget = TRUE)
    curl::handle_setheaders(handle, ...)
    fetch(paste0(url, path), handle, pool)
  }
  file_bytes <- function(path) readBin(path, "raw", 1e6)

  r <- get("app.js", `Accept-Encoding` = "gzip, deflate, br")
  expect_identical(r$fields$`content-encoding`, "br")
  expect_identical(r$content, file_bytes(paste0(js, ".br")))
  expect_identical(r$fields$vary, "Accept-Encoding")
  br_tag <- r$fields$etag
  r <- get("app.js", `Accept-Encoding` = "gzip")
  expect_identical(r$fields$`content-encoding`, "gzip")
  expect_identical(r$content, file_bytes(paste0(js, ".gz")))
  expect_identical(r$fields$`content-length`, as.character(file.size(paste0(js, ".gz"))))
  gzip_tag <- r$fields$etag
  # Weights below 1: the sibling that the client weighs highest, not
  # httpuv's gzip of the file.
  for (case in list(c("br;q=0.9, gzip;q=0.8", "br", ".br"),
                    c("gzip;q=0.9, br;q=0.1", "gzip", ".gz"),
                    c("Br;Q=0.9, GZip;Q=0.8", "br", ".br"))) {
    r <- get("app.js", `Accept-Encoding` = case[[1]])
    expect_identical(r$fields$`content-encoding`, case[[2]], label = case[[1]])
    expect_identical(r$content, file_bytes(paste0(js, case[[3]])), label = case[[1]])
    expect_match(r$fields$etag, sprintf('-%s"$', case[[2]]), label = case[[1]])
  }
  # No coding acceptable: the file as it is, not compressed by httpuv.
  for (ae in c("gzip;q=0, br;q=0", "*;q=0, gzip;q=0", "identity")) {
    r <- get("app.js", `Accept-Encoding` = ae)
    expect_identical(r$content, file_bytes(js), label = ae)
    expect_identical(r$fields$`content-length`, as.character(file.size(js)), label = ae)
  }
  # A range of a sibling; If-None-Match with its tag.
  r <- get("app.js", `Accept-Encoding` = "gzip", Range = "bytes=10-19")
  expect_identical(r$status_code, 206L)
  expect_identical(r$content, file_bytes(paste0(js, ".gz"))[11:20])
  expect_identical(r$fields$`content-encoding`, "gzip")
  r <- get("app.js", `Accept-Encoding` = "gzip", `If-None-Match` = gzip_tag)
  expect_identical(r$status_code, 304L)
  expect_identical(r$fields$vary, "Accept-Encoding")
  r <- get("app.js", `Accept-Encoding` = "gzip", `If-None-Match` = br_tag)
  expect_identical(r$status_code, 200L)

  # style.css has no sibling that may be sent: httpuv gzips it, under a weak tag.
  r <- get("style.css", `Accept-Encoding` = "gzip")
  expect_identical(r$fields$`content-encoding`, "gzip")
  expect_identical(memDecompress(r$content, "gzip"), file_bytes(css))
  expect_lt(length(r$content), file.size(css) / 5)
  weak <- r$fields$etag
  expect_match(weak, "^W/")
  r <- get("style.css", `Accept-Encoding` = "gzip", `If-None-Match` = weak)
  expect_identical(r$status_code, 304L)
  r <- get("style.css", `Accept-Encoding` = "gzip", `If-None-Match` = sub("^W/", "", weak))
  expect_identical(r$status_code, 304L)
  # A range is never compressed; an If-Range with the weak tag gets it all.
  r <- get("style.css", `Accept-Encoding` = "gzip", Range = "bytes=0-9")
  expect_identical(r$status_code, 206L)
  expect_identical(r$content, file_bytes(css)[1:10])
  expect_identical(r$fields$`content-encoding`, "identity")
  r <- get("style.css", `Accept-Encoding` = "gzip", Range = "bytes=0-9", `If-Range` = weak)
  expect_identical(r$status_code, 200L)
  expect_identical(memDecompress(r$content, "gzip"), file_bytes(css))
  # HEAD says what a GET gets.
  curl::handle_setopt(handle, nobody = TRUE)
  curl::handle_setheaders(handle, `Accept-Encoding` = "gzip")
  r <- fetch(paste0(url, "style.css"), handle, pool)
  expect_identical(r$fields$`content-encoding`, "gzip")
  expect_length(r$content, 0L)
  r <- get("app.js", `Accept-Encoding` = "gzip")
  expect_identical(r$content, file_bytes(paste0(js, ".gz")))
  expect_length(unique(ports$seen), 1L)
})

test_that("refusals go out as they are, never gzipped by httpuv", {
  root <- local_served_site()
  files <- file_server(root)
  url <- local_http_server(files)
  tag <- files(list(REQUEST_METHOD = "HEAD", PATH_INFO = "/data.bin"))$headers$ETag
  pool <- curl::new_pool()
  # Each request: its method, path, fields, and the status it gets.
  cases <- list(
    list("GET", "docs", NULL, 301L), list("GET", "%zz", NULL, 400L),
    list("GET", "nothing", NULL, 404L), list("HEAD", "nothing", NULL, 404L),
    list("POST", "index.html", NULL, 405L),
    list("GET", "data.bin", c(`If-Match` = '"other"'), 412L),
    list("GET", "data.bin", c(Range = "bytes=9999-"), 416L),
    list("GET", "data.bin", c(`If-None-Match` = tag), 304L)
  )
  for (coding in c("gzip", "gzip;q=0", "deflate, gzip")) {
    for (case in cases) {
      label <- paste(coding, case[[1]], case[[2]])
      handle <- curl::new_handle(http_content_decoding = 0L, followlocation = FALSE,
                                 customrequest = case[[1]],
                                 nobody = case[[1]] == "HEAD")
      curl::handle_setheaders(handle, .list = as.list(c(`Accept-Encoding` = coding, case[[3]])))
      r <- fetch(paste0(url, case[[2]]), handle, pool)
      expect_identical(r$status_code, case[[4]], label = label)
      expect_false(identical(r$fields$`content-encoding`, "gzip"), label = label)
      expect_null(r$fields$`transfer-encoding`, label = label)
      if (case[[1]] == "GET" && case[[4]] != 304L) {
        # The short text as it is, framed by its length.
        expect_identical(as.numeric(r$fields$`content-length`), as.numeric(length(r$content)),
                         label = label)
        expect_false(grepl("[^ -~]", rawToChar(r$content)), label = label)
      }
    }
  }
})

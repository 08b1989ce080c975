# The same answers on both engines: a file_server() behind httpuv and
# behind nanonext's HTTP server, asked the same requests on one kept-alive
# connection by the curl package, which does not decode what it gets.

# The bytes that a body with the coding `coding` stands for.
decoded <- function(body, coding) {
  if (!identical(coding, "gzip")) return(body)
  con <- gzcon(rawConnection(body))
  on.exit(close(con))
  readBin(con, "raw", 1e7)
}

# What an answer on the wire says, in a form that compares across engines:
# the status; the fields that tavrik decides (with a multipart boundary
# made one, and Content-Encoding: identity, which only httpuv's gzip calls
# for, left out); and the bytes the body stands for, a multipart body as
# its parts.  A body that goes gzipped has no length to compare: httpuv
# sends it chunked.
on_the_wire <- function(r) {
  f <- r$fields
  type <- f$`content-type`
  coding <- f$`content-encoding`
  if (identical(coding, "identity")) coding <- NULL
  body <- decoded(r$content, coding)
  if (!is.null(type) && startsWith(type, "multipart/byteranges")) {
    body <- read_byteranges(body, sub(".*boundary=", "", type))
    type <- "multipart/byteranges"
  }
  kept <- c("accept-ranges", "allow", "cache-control", "content-disposition",
            "content-range", "etag", "last-modified", "location", "retry-after", "vary",
            "x-accel-redirect")
  out <- c(list(status = r$status_code, type = type, coding = coding, body = body),
           f[intersect(kept, names(f))])
  if (is.null(coding)) out$length <- f$`content-length`
  out[order(names(out))]
}

# Each request: its method, path and fields; "TAG" stands for the
# entity-tag of data.bin.  A malformed escape (/%zz) is not among them:
# NNG closes the connection without an answer, and tavrik never sees it.
engine_requests <- list(
  list("GET", "/index.html"),
  list("GET", "/docs/", c(`Accept-Encoding` = "gzip, deflate, br")),
  list("HEAD", "/docs/", c(`Accept-Encoding` = "gzip")),
  list("GET", "/docs/", c(`Accept-Encoding` = "gzip;q=0, identity")),
  list("HEAD", "/data.bin"),
  list("GET", "/data.bin", c(Range = "bytes=0-9")),
  list("GET", "/data.bin", c(Range = "bytes=0-9,100-109,-5")),
  list("GET", "/data.bin", c(Range = "bytes=-10", `If-Range` = "TAG")),
  list("GET", "/data.bin", c(Range = "bytes=0-9", `If-Range` = '"stale"')),
  list("GET", "/data.bin", c(Range = "bytes=9999-")),
  list("GET", "/data.bin", c(`If-None-Match` = "TAG")),
  list("HEAD", "/data.bin", c(`If-None-Match` = "TAG")),
  list("GET", "/data.bin", c(`If-Match` = '"other"')),
  list("GET", "/data.bin", c(Range = "bytes=100-", `Sec-Fetch-Dest` = "video")),
  list("GET", "/assets/app.js", c(`Accept-Encoding` = "br")),
  list("GET", "/assets/app.js", c(`Accept-Encoding` = "gzip")),
  # A sibling by its own URL, once its file has been sent in its coding.
  list("GET", "/assets/app.js.gz", c(`Accept-Encoding` = "gzip")),
  list("GET", "/assets/app.js.br", c(`Accept-Encoding` = "br")),
  list("GET", "/nothing"),
  list("HEAD", "/nothing"),
  list("GET", "/docs"),
  list("GET", "/empty/"),
  list("POST", "/index.html"),
  list("GET", "/.env"),
  list("GET", "/%2e%2e/etc/passwd"),
  list("GET", "/content", c(`Accept-Encoding` = "gzip")),
  list("HEAD", "/content", c(`Accept-Encoding` = "gzip")),
  list("GET", "/content", c(Range = "bytes=10-19,-5")),
  list("GET", "/content", c(`If-None-Match` = '"c1"')),
  list("GET", "/content?download", c(`Accept-Encoding` = "gzip;q=0"))
)

# The answers of the server at `url` to engine_requests, in turn on one
# connection, with `tag` for "TAG".
ask_all <- function(url, tag) {
  pool <- curl::new_pool()
  lapply(engine_requests, function(request) {
    handle <- curl::new_handle(http_content_decoding = 0L, followlocation = FALSE,
                               customrequest = request[[1]],
                               nobody = request[[1]] == "HEAD")
    # No Accept-Encoding but the request's own: curl sends one by default.
    fields <- c(`Accept-Encoding` = "", if (length(request) > 2L) request[[3]])
    fields <- fields[!duplicated(names(fields), fromLast = TRUE)]
    fields[fields == "TAG"] <- tag
    curl::handle_setheaders(handle, .list = as.list(fields))
    r <- fetch(paste0(sub("/$", "", url), request[[2]]), handle, pool)
    expect_false(is.null(r$fields$date), label = paste(request[[1]], request[[2]], "Date"))
    r
  })
}

test_that("a file_server() gives the same answers on httpuv and on nanonext", {
  root <- local_served_site()
  writeLines("<p>not mine</p>", file.path(dirname(root), "passwd"))
  options <- list(
    list(precompressed = c(br = ".br", gzip = ".gz"), media_chunk = 1000, max_age = 60),
    list(headers = function(path) list(`X-Path` = path)),
    list(handoff = handoff_nginx("/_files/"))
  )
  for (option in options) {
    files <- do.call(file_server, c(list(root), option))
    # Computed content beside the files, answered by the same rules.
    handler <- function(req) {
      if (req$PATH_INFO != "/content") return(files(req))
      serve_content(req, function() strrep("computed content\n", 100), type = "text/plain",
                    etag = '"c1"', max_age = 60,
                    download = if (nzchar(req$QUERY_STRING)) "r\u00e9sum\u00e9.txt")
    }
    tag <- files(list(REQUEST_METHOD = "HEAD", PATH_INFO = "/data.bin"))$headers$ETag
    if (is.null(tag)) tag <- '"none"'
    answers <- lapply(engines, function(engine) {
      ask_all(local_engine_server(engine, handler), tag)
    })
    names(answers) <- engines
    for (i in seq_along(engine_requests)) {
      label <- paste(names(option), unlist(engine_requests[[i]]), collapse = " ")
      expected <- on_the_wire(answers$httpuv[[i]])
      actual <- on_the_wire(answers$nanonext[[i]])
      # NNG gives every HEAD a length: 0 for a 304, and for a handoff, as
      # its GET's empty body has.  (One gzipped has its GET's length, which
      # the test after this one compares.)
      if (engine_requests[[i]][[1]] == "HEAD" && is.null(expected$length) &&
          is.null(actual$coding)) {
        expect_identical(actual$length, "0", label = label)
        actual$length <- NULL
      }
      expect_identical(actual, expected, label = label)
    }
    # The table covers what it is meant to: the statuses of every rule.
    if (is.null(option$handoff)) {
      statuses <- vapply(answers$nanonext, `[[`, 0L, "status_code")
      expect_setequal(statuses, c(200L, 206L, 301L, 304L, 404L, 405L, 412L, 416L))
    }
  }
})

test_that("names beyond ASCII are found with a query, and redirected to escaped URLs, on both engines", {
  root <- withr::local_tempdir()
  dir.create(file.path(root, "na\u00efve"))
  writeLines("caf\u00e9", file.path(root, "na\u00efve", "caf\u00e9 au lait.txt"))
  files <- file_server(root)
  for (engine in engines) {
    url <- sub("/$", "", local_engine_server(engine, files))
    pool <- curl::new_pool()
    ask <- function(path) {
      fetch(paste0(url, path), curl::new_handle(followlocation = FALSE), pool)
    }
    for (query in c("", "?x=1", "?q=%C3%A9&y")) {
      r <- ask(paste0("/na%C3%AFve/caf%C3%A9%20au%20lait.txt", query))
      expect_identical(r$status_code, 200L, label = paste(engine, query))
      expect_identical(rawToChar(r$content), "caf\u00e9\n", label = paste(engine, query))
      r <- ask(paste0("/na%C3%AFve", query))
      expect_identical(r$status_code, 301L, label = paste(engine, query))
      expect_identical(r$fields$location, paste0("./na%C3%AFve/", query),
                       label = paste(engine, query))
    }
  }
})

test_that("a HEAD on nanonext has its GET's length, also gzipped on the fly", {
  root <- local_served_site()
  url <- local_nanonext_server(file_server(root))
  pool <- curl::new_pool()
  for (coding in c("gzip", "identity")) {
    lengths <- vapply(c("GET", "HEAD"), function(method) {
      handle <- curl::new_handle(http_content_decoding = 0L, customrequest = method,
                                 nobody = method == "HEAD")
      curl::handle_setheaders(handle, `Accept-Encoding` = coding)
      r <- fetch(paste0(url, "docs/"), handle, pool)
      if (method == "GET") {
        expect_identical(as.numeric(r$fields$`content-length`), as.numeric(length(r$content)))
      }
      expect_identical(r$fields$`content-encoding`, if (coding == "gzip") "gzip")
      r$fields$`content-length`
    }, "")
    expect_identical(lengths[["HEAD"]], lengths[["GET"]], label = coding)
  }
})

test_that("nanonext_handler() serves a function of the request, and says what fails", {
  got <- new.env()
  url <- local_nanonext_server(function(req) {
    got$req <- req
    if (identical(req$PATH_INFO, "/fail")) stop("broken")
    if (identical(req$PATH_INFO, "/none")) return(NULL)
    list(status = 200L, headers = list(`Content-Type` = "text/plain"),
         body = rawToChar(req$rook.input$read()))
  })
  pool <- curl::new_pool()
  handle <- curl::new_handle(postfields = "a body", customrequest = "PUT")
  curl::handle_setheaders(handle, `X-Two-Words` = "yes", `Content-Type` = "text/plain")
  r <- fetch(paste0(url, "echo?x=1&y=%20"), handle, pool)
  expect_identical(rawToChar(r$content), "a body")
  req <- got$req
  expect_identical(req$REQUEST_METHOD, "PUT")
  expect_identical(req$PATH_INFO, "/echo")
  expect_identical(req$QUERY_STRING, "?x=1&y=%20")
  expect_identical(req$HTTP_X_TWO_WORDS, "yes")
  expect_identical(req$CONTENT_TYPE, "text/plain")
  expect_identical(req$tavrik.engine, "nanonext")
  # nanonext calls the handler at the top level, where no handler of the
  # caller's sees its messages: what it shows goes to the console.
  shown <- capture.output(r <- fetch(paste0(url, "fail"), curl::new_handle(), pool),
                          type = "message")
  expect_match(shown, "broken", all = FALSE)
  expect_identical(r$status_code, 500L)
  expect_identical(fetch(paste0(url, "none"), curl::new_handle(), pool)$status_code, 404L)

  # What a client sends is never an error: a field name or a URI that is
  # not UTF-8, under warn = 2 too.
  withr::local_options(warn = 2)
  odd <- list(method = "GET", uri = "/caf\xe9/x?q=\xff",
              headers = c(`X-\xff` = "1", Host = "x", `If-None-Match` = '"\xfe"'),
              body = raw())
  req <- asNamespace("tavrik")$rook_request(odd, asNamespace("tavrik")$default_budget)
  expect_identical(req$HTTP_HOST, "x")
  expect_false(any(grepl("\xff", names(req), useBytes = TRUE)))
  # Bytes that a URI cannot hold as they are, escaped again.
  expect_identical(req$PATH_INFO, "/caf%E9/x")
  expect_identical(req$QUERY_STRING, "?q=%FF")
  root <- local_served_site()
  answer <- asNamespace("tavrik")$nanonext_answer(file_server(root), odd, asNamespace("tavrik")$default_budget)
  expect_identical(answer$status, 404L)

  expect_errors(list(
    list(quote(nanonext_handler("www")),
         "`handler` must be a function of the request, such as file_server(\"www\"), not a string."),
    list(quote(nanonext_handler(identity, prefix = "static")),
         "`prefix` must be a path that starts with \"/\", not \"static\"."),
    list(quote(nanonext_handler(identity, prefix = "/", path = "/x")),
         "`path` is the old name of `prefix`: give `prefix` alone."),
    list(quote(nanonext_handler(identity, max_memory = 0)),
         "`max_memory` must be a number of bytes from 1 up, not 0.")
  ))
})

test_that("on nanonext, a 300 MB download is exact while other requests are answered", {
  need(nzchar(Sys.which("curl")), "the curl tool (Debian package curl)")
  need(nzchar(Sys.which("cmp")), "cmp (Debian package diffutils)")
  path <- local_sparse_file(3e8)
  small <- withr::local_tempfile(fileext = ".css")
  writeLines(strrep("a", 1000), small)
  url <- local_r_nanonext(sprintf(
    "function(req) serve_file(req, if (req$PATH_INFO == '/small') %s else %s)",
    deparse(small), deparse(path)
  ))
  out <- withr::local_tempfile()
  done <- withr::local_tempfile()
  # A client that reads at 50 MB/s, for six seconds.
  system2("sh", c("-c", shQuote(paste(
    "curl -s --limit-rate 50M -o", shQuote(out), shQuote(paste0(url, "big")),
    "; touch", shQuote(done)
  ))), wait = FALSE)
  answered <- 0L
  while (!file.exists(done)) {
    r <- curl::curl_fetch_memory(paste0(url, "small"))
    answered <- answered + 1L
    expect_identical(r$status_code, 200L)
    Sys.sleep(0.05)
  }
  # R reads the file into memory first, then NNG sends it on its own
  # threads: the other requests are answered all along the six seconds.
  # (bench/engines.R measures how soon.)
  expect_gt(answered, 20)
  expect_identical(file.size(out), 3e8)
  expect_identical(system2("cmp", c(shQuote(out), shQuote(path))), 0L)
})

test_that("a page renders on nanonext, and its video seeks and plays through media chunks", {
  need_package("nanonext")
  log <- new.env()
  log$rows <- list()
  files <- file_server(test_path("fixtures", "page"), media_chunk = 32768)
  app <- report_handler(function(req) {
    r <- files(req)
    log$rows[[length(log$rows) + 1L]] <- list(
      path = req$PATH_INFO, dest = req$HTTP_SEC_FETCH_DEST %||% "",
      status = r$status, range = r$headers$`Content-Range` %||% "",
      encoding = r$headers$`Content-Encoding` %||% ""
    )
    r
  })
  url <- local_nanonext_server(app$call)
  report <- visit_in_chromium(paste0(url, "index.html?seeks=3,9,6,1,11"), app$inbox)
  expect_identical(report$error, "")
  expect_identical(report$css, "rgb(12, 34, 56)")
  expect_identical(report$image, "64")
  seeks <- do.call(rbind, lapply(strsplit(strsplit(report$seeks, ",")[[1]], ":"),
                                 as.numeric))
  expect_equal(seeks[, 2], c(3, 9, 6, 1, 11), tolerance = 0.05)
  expect_gt(as.numeric(report$played), 0.3)
  rows <- do.call(rbind.data.frame, log$rows)
  video <- rows[rows$path == "/clip.webm", ]
  expect_true(all(video$status == 206L))
  from <- as.numeric(sub("bytes ([0-9]+)-.*", "\\1", video$range))
  to <- as.numeric(sub("bytes [0-9]+-([0-9]+)/.*", "\\1", video$range))
  expect_true(all(to - from + 1 <= 32768))
  # tavrik gzipped the script itself, as nanonext does not.
  expect_identical(rows$encoding[rows$path == "/app.js"], "gzip")
})

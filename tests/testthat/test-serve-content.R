# serve_content() as a handler sees it: computed content answered by the
# rules that files get, from the one function that decides every answer.

get <- function(...) list(REQUEST_METHOD = "GET", ...)

# The bytes of a response's body, whatever its form.
body_of <- function(r) {
  body <- r$body
  if (is.character(body) && identical(names(body), "file")) body <- list(file = body[[1]])
  if (is.list(body)) return(readBin(body$file, "raw", file.size(body$file)))
  if (is.character(body)) charToRaw(body) else body
}

test_that("equal bytes give equal tags, in another R process too, and other bytes another", {
  bytes <- as.raw(seq_len(5000) %% 256L)
  text <- "{\"answer\": 42}"
  tag <- function(body) serve_content(get(), body)$headers$ETag
  # The tag of a text is the tag of its UTF-8 bytes: their length and
  # their XXH64 with seed 0, as any implementation of xxHash gives it, so
  # that replicas of any R version behind a load balancer agree.
  expect_identical(tag(text), tag(charToRaw(text)))
  expect_identical(tag(text), "\"14-1ac3395b7293123b\"")
  expect_identical(tag(function() text), tag(text))
  other <- bytes
  other[2500] <- as.raw(7)
  expect_false(identical(tag(bytes), tag(other)))
  expect_false(identical(tag(bytes), tag(bytes[-1])))
  # Another process makes the same tags.
  script <- withr::local_tempfile(fileext = ".R")
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "r <- function(b) tavrik::serve_content(list(REQUEST_METHOD = 'GET'), b)$headers$ETag",
    "cat(r(as.raw(seq_len(5000) %% 256L)), r('{\"answer\": 42}'), sep = '\\n')"
  ), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                 stdout = TRUE)
  expect_identical(out, c(tag(bytes), tag(text)))
  # A latin1 text is sent, and tagged, as its UTF-8 bytes.
  latin <- iconv("caf\u00e9", "UTF-8", "latin1")
  expect_identical(serve_content(get(), latin)$body, charToRaw("caf\u00e9"))
})

test_that("a lazy body is never computed for a 304 or a 412, and once otherwise", {
  calls <- 0L
  report <- function() {
    calls <<- calls + 1L
    strrep("a,b,c\n", 400)
  }
  changed <- as.POSIXct("2026-03-01 10:00:00", tz = "UTC")
  serve <- function(req, ...) {
    serve_content(req, report, type = "text/csv", etag = '"v7"', last_modified = changed,
                  ...)
  }
  cases <- list(
    list(get(HTTP_IF_NONE_MATCH = '"v7"'), 304L, 0L),
    list(get(HTTP_IF_NONE_MATCH = 'W/"v7"', HTTP_ACCEPT_ENCODING = "gzip"), 304L, 0L),
    list(get(HTTP_IF_MODIFIED_SINCE = "Sun, 01 Mar 2026 10:00:00 GMT"), 304L, 0L),
    list(get(HTTP_IF_MATCH = '"v6"'), 412L, 0L),
    list(list(REQUEST_METHOD = "HEAD", HTTP_IF_NONE_MATCH = '"v7"'), 304L, 0L),
    list(list(REQUEST_METHOD = "POST", HTTP_IF_NONE_MATCH = '"v7"'), 412L, 0L),
    list(list(REQUEST_METHOD = "POST", HTTP_RANGE = "bytes=0-5"), 200L, 1L),
    list(get(HTTP_IF_NONE_MATCH = '"v6"'), 200L, 1L),
    list(get(HTTP_RANGE = "bytes=0-5"), 206L, 1L),
    list(list(REQUEST_METHOD = "HEAD"), 200L, 1L)
  )
  for (case in cases) {
    calls <- 0L
    r <- serve(case[[1]])
    label <- paste(unlist(case[[1]]), collapse = " ")
    expect_identical(r$status, case[[2]], label = label)
    expect_identical(calls, case[[3]], label = label)
  }
  # The 304 carries what the 200 does: the tag, the date and Vary.
  r <- serve(get(HTTP_IF_NONE_MATCH = '"v7"', HTTP_ACCEPT_ENCODING = "gzip"))
  expect_identical(r$headers, list(Vary = "Accept-Encoding",
                                   `Last-Modified` = "Sun, 01 Mar 2026 10:00:00 GMT",
                                   ETag = 'W/"v7"'))
  whole <- serve(get(HTTP_ACCEPT_ENCODING = "gzip"))
  expect_identical(whole$headers$ETag, 'W/"v7"')
  expect_identical(whole$headers$`Content-Encoding`, "gzip")
  expect_identical(rawToChar(memDecompress(whole$body, "gzip")), strrep("a,b,c\n", 400))
  # A tag made from the bytes needs them: they are computed for a 304 too.
  calls <- 0L
  tag <- serve_content(get(), report)$headers$ETag
  expect_identical(serve_content(get(HTTP_IF_NONE_MATCH = tag), report)$status, 304L)
  expect_identical(calls, 2L)
})

test_that("ranges, If-Range, 416 and HEAD follow the rules that files get", {
  bytes <- as.raw(seq_len(1000) %% 256L)
  path <- withr::local_tempfile(fileext = ".bin")
  writeBin(bytes, path)
  tag <- '"v1"'
  servers <- list(
    file = function(req) serve_file(req, path, etag = tag),
    content = function(req) serve_content(req, bytes, etag = tag),
    lazy = function(req) serve_content(req, function() bytes, etag = tag)
  )
  cases <- list(
    list(get(HTTP_RANGE = "bytes=0-99"), 206L, 0:99, "bytes 0-99/1000"),
    list(get(HTTP_RANGE = "bytes=-10"), 206L, 990:999, "bytes 990-999/1000"),
    list(get(HTTP_RANGE = "bytes=995-2000"), 206L, 995:999, "bytes 995-999/1000"),
    list(get(HTTP_RANGE = "bytes=0-9", HTTP_IF_RANGE = tag), 206L, 0:9, "bytes 0-9/1000"),
    list(get(HTTP_RANGE = "bytes=0-9", HTTP_IF_RANGE = '"v0"'), 200L, 0:999, NULL),
    list(get(HTTP_RANGE = "bytes=0-9", HTTP_IF_RANGE = "W/\"v1\""), 200L, 0:999, NULL),
    list(get(HTTP_RANGE = "bytes=5-1"), 200L, 0:999, NULL),
    list(get(HTTP_RANGE = "bytes=1000-"), 416L, NULL, "bytes */1000"),
    list(list(REQUEST_METHOD = "HEAD", HTTP_RANGE = "bytes=0-1"), 200L, NULL, NULL)
  )
  for (name in names(servers)) {
    for (case in cases) {
      label <- paste(name, paste(unlist(case[[1]]), collapse = " "))
      r <- servers[[name]](case[[1]])
      expect_identical(r$status, case[[2]], label = label)
      expect_identical(r$headers$`Content-Range`, case[[4]], label = label)
      if (!is.null(case[[3]])) {
        expect_identical(body_of(r), bytes[case[[3]] + 1L], label = label)
      }
    }
    head <- servers[[name]](list(REQUEST_METHOD = "HEAD"))
    expect_false("body" %in% names(head))
    expect_identical(head$headers$`Content-Length`, "1000", label = name)
    # Several ranges: one multipart body, as for a file.
    r <- servers[[name]](get(HTTP_RANGE = "bytes=500-599, 0-9, -5"))
    parts <- read_byteranges(body_of(r), sub(".*boundary=", "", r$headers$`Content-Type`))
    expect_identical(lapply(parts, `[[`, "bytes"),
                     list(bytes[501:600], bytes[1:10], bytes[996:1000]), label = name)
    expect_identical(parts[[2]]$fields$`content-range`, "bytes 0-9/1000", label = name)
  }
})

test_that("a text is gzipped on the fly by the rules for files, and never a range", {
  text <- strrep("a line of a page\n", 200)
  page <- function(...) {
    serve_content(get(...), text, type = "text/html")
  }
  r <- page(HTTP_ACCEPT_ENCODING = "gzip")
  # Gzipped, under a weak tag.
  expect_identical(r$headers$`Content-Encoding`, "gzip")
  expect_identical(memDecompress(r$body, "gzip"), charToRaw(text))
  expect_match(r$headers$ETag, '^W/"')
  expect_identical(r$headers$Vary, "Accept-Encoding")
  expect_null(page(HTTP_ACCEPT_ENCODING = "gzip;q=0")$headers$`Content-Encoding`)
  ranged <- page(HTTP_ACCEPT_ENCODING = "gzip", HTTP_RANGE = "bytes=0-9")
  expect_null(ranged$headers$`Content-Encoding`)
  expect_identical(ranged$body, charToRaw("a line of "))
  expect_match(ranged$headers$ETag, '^"')
  # On httpuv, which would gzip it again, what goes as it is says so.
  expect_identical(page(HTTP_ACCEPT_ENCODING = "gzip", HTTP_RANGE = "bytes=0-9",
                        httpuv.version = "1.6.17")$headers$`Content-Encoding`, "identity")
  # Small bodies, other types and gzip = FALSE go as they are.
  for (r in list(serve_content(get(HTTP_ACCEPT_ENCODING = "gzip"), "short", type = "text/plain"),
                 serve_content(get(HTTP_ACCEPT_ENCODING = "gzip"), charToRaw(text),
                               type = "image/png"),
                 serve_content(get(HTTP_ACCEPT_ENCODING = "gzip"), text, gzip = FALSE))) {
    expect_null(r$headers$Vary)
    expect_match(r$headers$ETag, '^"')
  }
})

test_that("download names reach the field safely, in ASCII and in UTF-8", {
  disposition <- function(name) {
    serve_content(get(), "x", download = name)$headers$`Content-Disposition`
  }
  long <- paste0(strrep("\u00e9", 148), ".txt")
  cases <- list(
    list("report.pdf", 'attachment; filename="report.pdf"'),
    list("two words.csv", 'attachment; filename="two words.csv"'),
    list("R\u00e9sum\u00e9 2026.pdf",
         "attachment; filename=\"R_sum_ 2026.pdf\"; filename*=UTF-8''R%C3%A9sum%C3%A9%202026.pdf"),
    list(iconv("r\u00e9sum\u00e9.txt", "UTF-8", "latin1"),
         "attachment; filename=\"r_sum_.txt\"; filename*=UTF-8''r%C3%A9sum%C3%A9.txt"),
    list("\u62a5\u544a.xlsx",
         "attachment; filename=\"__.xlsx\"; filename*=UTF-8''%E6%8A%A5%E5%91%8A.xlsx"),
    list("\U0001F4C8 plot.png",
         "attachment; filename=\"_ plot.png\"; filename*=UTF-8''%F0%9F%93%88%20plot.png"),
    list('say "hi" \\ back.txt',
         "attachment; filename=\"say _hi_ _ back.txt\"; filename*=UTF-8''say%20%22hi%22%20%5C%20back.txt"),
    list("evil\r\nSet-Cookie: a=b.txt",
         "attachment; filename=\"evil__Set-Cookie: a=b.txt\"; filename*=UTF-8''evil%0D%0ASet-Cookie%3A%20a%3Db.txt"),
    list("100%/../x", "attachment; filename=\"100__.._x\"; filename*=UTF-8''100%25%2F..%2Fx")
  )
  for (case in cases) {
    got <- disposition(case[[1]])
    expect_identical(got, case[[2]], label = case[[1]])
    expect_false(grepl("[\001-\037\177]", got, useBytes = TRUE))
  }
  # 300 bytes of name: every byte goes in, encoded.
  got <- disposition(long)
  expect_identical(nchar(long, "bytes"), 300L)
  expect_identical(got, paste0("attachment; filename=\"", strrep("_", 148), ".txt\"; ",
                               "filename*=UTF-8''", strrep("%C3%A9", 148), ".txt"))
  # The type of the name's extension, unless given.
  expect_identical(serve_content(get(), "x", download = "a.csv")$headers$`Content-Type`,
                   "text/csv; charset=utf-8")
  expect_identical(serve_content(get(), "x", download = "a.csv",
                                 type = "text/plain")$headers$`Content-Type`, "text/plain")
  # Not on a 304, which has no body to name.
  tag <- serve_content(get(), "x", download = "a.csv")$headers$ETag
  expect_null(serve_content(get(HTTP_IF_NONE_MATCH = tag), "x",
                            download = "a.csv")$headers$`Content-Disposition`)
})

test_that("download means one thing everywhere: TRUE, a name, or a function of the path", {
  root <- local_served_site()
  path <- file.path(root, "data.bin")
  expect_identical(serve_file(get(), path, download = TRUE)$headers$`Content-Disposition`,
                   'attachment; filename="data.bin"')
  expect_identical(serve_file(get(), path, download = "Donn\u00e9es.bin")$headers$`Content-Disposition`,
                   "attachment; filename=\"Donn_es.bin\"; filename*=UTF-8''Donn%C3%A9es.bin")
  named <- file_server(root, download = function(path) {
    if (endsWith(path, ".bin")) paste("export of", path)
  })
  ask <- function(path) named(get(PATH_INFO = path))$headers$`Content-Disposition`
  expect_identical(ask("/data.bin"), 'attachment; filename="export of data.bin"')
  expect_null(ask("/index.html"))
  expect_identical(file_server(root, download = TRUE)(get(PATH_INFO = "/docs/"))$headers$`Content-Disposition`,
                   'attachment; filename="index.html"')
  # A name for every file; a function of the path for one file; TRUE for
  # content, which has no name of its own: the name that the browser finds.
  expect_identical(file_server(root, download = "all.bin")(get(PATH_INFO = "/data.bin"))$headers$`Content-Disposition`,
                   'attachment; filename="all.bin"')
  expect_identical(serve_file(get(), path, download = function(p) paste0(basename(p), ".txt"))$headers$`Content-Disposition`,
                   'attachment; filename="data.bin.txt"')
  expect_null(serve_file(get(), path, download = function(p) NULL)$headers$`Content-Disposition`)
  expect_identical(serve_content(get(), "x", download = TRUE)$headers$`Content-Disposition`,
                   "attachment")
  expect_errors(list(
    list(quote(serve_file(get(), path, download = 1)), "^`download` must be NULL, TRUE"),
    list(quote(file_server(root, download = NA)), "^`download` must be NULL, TRUE"),
    list(quote(serve_content(get(), "x", download = identity)),
         "^`download` must be NULL, TRUE, or a file name, not a function: computed content has no path"),
    list(quote(serve_content(get(), "x", download = "")),
         "^`download` must be a file name to save the body as")
  ), pattern = TRUE)
  # A name that the function gives is checked on each request, and an error
  # names the file_server() call that made the handler.
  bad <- file_server(root, download = function(p) 1)
  err <- expect_error(bad(get(PATH_INFO = "/data.bin")), class = "tavrik_error")
  expect_match(conditionMessage(err), "^The name that `download` gives must be a file name")
  expect_identical(deparse(conditionCall(err)[[1]]), "file_server")
})

test_that("bad arguments are errors of serve_content() that say what came", {
  req <- get()
  expect_errors(list(
    list(quote(serve_content(req, 42)),
         "`body` must be a raw vector, one string, or a function that returns one, not a number."),
    list(quote(serve_content(req, c("a", "b"))),
         "`body` must be a raw vector, one string, or a function that returns one, not a character vector."),
    list(quote(serve_content(req, NA_character_)),
         "`body` must be a raw vector, one string, or a function that returns one, not NA."),
    list(quote(serve_content(req, function() list(1))),
         "What `body`, a function, returns must be a raw vector or one string, not a list."),
    list(quote(serve_content(req, function() stop("no data"))),
         "`body`, a function, failed: no data"),
    list(quote(serve_content(req, "x", etag = "v1")),
         paste0('`etag` must be an entity-tag as it goes on the wire, such as "\\"v2\\"" or ',
                '"W/\\"v2\\"", or TRUE, FALSE or "content", not "v1".')),
    list(quote(serve_content(req, "x", last_modified = "yesterday"))),
    list(quote(serve_content(req, "x", type = 1)), "`type` must be one string, or NULL, not a number."),
    list(quote(serve_content(req, "x", headers = list(`Content-Length` = "1"))),
         "`headers` must not give Content-Length, which frames the body."),
    list(quote(serve_content("GET", "x")))
  ))
  # A lazy body that fails is not called for a 304.
  expect_identical(serve_content(get(HTTP_IF_NONE_MATCH = '"v1"'), function() stop("no"),
                                 etag = '"v1"')$status, 304L)
})

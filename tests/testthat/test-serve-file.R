# serve_file() as a handler sees it: statuses, fields and bodies, without a
# server.  test-server.R sends the same over the wire.

# A file of `n` bytes, 0 to 255 over and over, that the calling test owns.
local_file <- function(n, ext = ".bin", env = parent.frame()) {
  path <- withr::local_tempfile(fileext = ext, .local_envir = env)
  writeBin(as.raw(seq_len(n) %% 256L), path)
  path
}

get <- function(...) list(REQUEST_METHOD = "GET", ...)

# The bytes that a response's body holds, whatever its form.
body_bytes <- function(response) {
  body <- response$body
  if (is.raw(body)) return(body)
  if (is.character(body) && identical(names(body), "file")) body <- list(file = body[[1]])
  if (is.list(body)) return(readBin(body$file, "raw", file.size(body$file)))
  charToRaw(body)
}

# The parts of the multipart body of `response`.
parse_multipart <- function(response) {
  read_byteranges(body_bytes(response),
                  sub(".*boundary=", "", response$headers$`Content-Type`))
}

test_that("a GET gets the whole file with its validators", {
  path <- local_file(1000)
  r <- serve_file(get(), path)
  expect_identical(r$status, 200L)
  expect_identical(r$body, readBin(path, "raw", 1000))
  info <- file.info(path)
  expect_identical(r$headers$`Last-Modified`, http_date(info$mtime))
  expect_match(r$headers$ETag, '^"[0-9]+-[0-9]+"$')
  expect_identical(r$headers$`Accept-Ranges`, "bytes")
  expect_identical(r$headers$`Content-Type`, "application/octet-stream")
  # Content-Encoding: identity only where httpuv would gzip the body: a
  # request of httpuv's, whose Accept-Encoding holds "gzip".
  expect_null(r$headers$`Content-Encoding`)
  expect_null(serve_file(get(HTTP_ACCEPT_ENCODING = "gzip;q=0"), path)$headers$`Content-Encoding`)
  on_httpuv <- get(HTTP_ACCEPT_ENCODING = "gzip;q=0", httpuv.version = "1.6.17")
  expect_identical(serve_file(on_httpuv, path)$headers$`Content-Encoding`, "identity")

  # The tag changes with the size and with the time, to the microsecond.
  tag <- r$headers$ETag
  Sys.setFileTime(path, info$mtime + 0.000002)
  expect_false(identical(serve_file(get(), path)$headers$ETag, tag))
  Sys.setFileTime(path, info$mtime)
  expect_identical(serve_file(get(), path)$headers$ETag, tag)
  writeBin(as.raw(1:10), path)
  Sys.setFileTime(path, info$mtime)
  expect_false(identical(serve_file(get(), path)$headers$ETag, tag))

  # The type from the extension, or as given.
  expect_identical(serve_file(get(), path, type = "text/csv")$headers$`Content-Type`,
                   "text/csv")
})

test_that("web assets have the package's own types, and text a charset", {
  # The package's table, whatever mime's version gives, and a few that
  # only mime knows.
  table <- asNamespace("tavrik")$web_types
  expect_identical(table[c("js", "mjs", "css", "html", "json")],
                   c(js = "text/javascript", mjs = "text/javascript", css = "text/css",
                     html = "text/html", json = "application/json"))
  known <- c(table, csv = "text/csv", png = "image/png", PDF = "application/pdf",
             JS = "text/javascript", zzz = "application/octet-stream")
  for (ext in names(known)) {
    path <- local_file(3, paste0(".", ext))
    type <- known[[ext]]
    text <- startsWith(type, "text/")
    cases <- list(list(list(), if (text) paste0(type, "; charset=utf-8") else type),
                  list(list(charset = NULL), type),
                  list(list(charset = "iso-8859-1"),
                       if (text) paste0(type, "; charset=iso-8859-1") else type))
    for (case in cases) {
      r <- do.call(serve_file, c(list(get(), path), case[[1]]))
      expect_identical(r$headers$`Content-Type`, case[[2]], label = paste(ext, names(case[[1]])))
    }
  }
  # A type given, or a Content-Type of the caller's, goes as it is.
  path <- local_file(3, ".html")
  expect_identical(serve_file(get(), path, type = "text/html")$headers$`Content-Type`,
                   "text/html")
  expect_identical(serve_file(get(), path, headers = list(`Content-Type` = "text/x-page"))$headers$`Content-Type`,
                   "text/x-page")
  # Folders, their refusals, and file_server() alike.
  root <- local_served_site()
  files <- file_server(root)
  for (serve in list(files, function(req) serve_dir(req, root))) {
    expect_identical(serve(list(REQUEST_METHOD = "GET", PATH_INFO = "/"))$headers$`Content-Type`,
                     "text/html; charset=utf-8")
    expect_identical(serve(list(REQUEST_METHOD = "GET", PATH_INFO = "/no"))$headers$`Content-Type`,
                     "text/plain; charset=utf-8")
  }
  expect_errors(list(
    list(quote(serve_file(get(), path, charset = "utf 8")),
         "`charset` must be NULL or the name of a character encoding, such as \"utf-8\", not \"utf 8\"."),
    list(quote(file_server(root, charset = NA)),
         "`charset` must be NULL or the name of a character encoding, such as \"utf-8\", not NA.")
  ))
})

test_that("the entity-tag is made, given, or left out", {
  path <- local_file(10)
  expect_identical(serve_file(get(), path, etag = '"v7"')$headers$ETag, '"v7"')
  expect_identical(serve_file(get(), path, etag = 'W/"v7"')$headers$ETag, 'W/"v7"')
  r <- serve_file(get(HTTP_IF_NONE_MATCH = '"v7"'), path, etag = FALSE)
  expect_null(r$headers$ETag)
  expect_identical(r$status, 200L)
  r <- serve_file(get(HTTP_IF_NONE_MATCH = '"v7"'), path, etag = '"v7"')
  expect_identical(r$status, 304L)
})

test_that("preconditions give a bodiless 304 with the validators, or a 412", {
  path <- local_file(100)
  first <- serve_file(get(), path, headers = list(`Cache-Control` = "max-age=60",
                                                  Vary = "Accept"))
  tag <- first$headers$ETag
  for (req in list(get(HTTP_IF_NONE_MATCH = tag),
                   get(HTTP_IF_MODIFIED_SINCE = first$headers$`Last-Modified`),
                   list(REQUEST_METHOD = "HEAD", HTTP_IF_NONE_MATCH = tag))) {
    r <- serve_file(req, path, headers = c(`Cache-Control` = "max-age=60", Vary = "Accept"))
    expect_identical(r$status, 304L)
    expect_false("body" %in% names(r))
    expect_identical(r$headers[c("ETag", "Last-Modified", "Cache-Control", "Vary")],
                     list(ETag = tag, `Last-Modified` = first$headers$`Last-Modified`,
                          `Cache-Control` = "max-age=60", Vary = "Accept"))
  }
  r <- serve_file(get(HTTP_IF_MATCH = '"other"'), path)
  expect_identical(r$status, 412L)
  expect_null(r$headers$ETag)
  expect_identical(r$body, "Precondition Failed")
})

test_that("ranges give 206 with exactly their bytes, or 416", {
  path <- local_file(1000)
  all <- readBin(path, "raw", 1000)
  single <- list(
    list("bytes=0-99", 0, 99), list("bytes=900-", 900, 999),
    list("bytes=-10", 990, 999), list("bytes=995-2000", 995, 999),
    list("bytes=0-", 0, 999)
  )
  for (case in single) {
    r <- serve_file(get(HTTP_RANGE = case[[1]]), path)
    expect_identical(r$status, 206L, label = case[[1]])
    expect_identical(r$headers$`Content-Range`,
                     sprintf("bytes %d-%d/1000", case[[2]], case[[3]]))
    expect_identical(body_bytes(r), all[(case[[2]] + 1):(case[[3]] + 1)])
    expect_null(r$headers$`Content-Encoding`)
  }
  expect_identical(serve_file(get(HTTP_RANGE = "bytes=0-"), path)$body, all)

  r <- serve_file(get(HTTP_RANGE = "bytes=1000-"), path)
  expect_identical(r$status, 416L)
  expect_identical(r$headers$`Content-Range`, "bytes */1000")

  # Ignored fields and failed If-Range give the whole file.
  for (req in list(get(HTTP_RANGE = "bytes=5-1"), get(HTTP_RANGE = "items=0-1"),
                   get(HTTP_RANGE = "bytes=0-1", HTTP_IF_RANGE = '"stale"'),
                   list(REQUEST_METHOD = "HEAD", HTTP_RANGE = "bytes=0-1"))) {
    expect_identical(serve_file(req, path)$status, 200L)
  }
})

test_that("several ranges give a multipart body that reads back byte for byte", {
  path <- local_file(1000, ".txt")
  all <- readBin(path, "raw", 1000)
  r <- serve_file(get(HTTP_RANGE = "bytes=500-599, 0-9, 550-700, -5"), path)
  expect_identical(r$status, 206L)
  expect_null(r$headers$`Content-Range`)
  expect_match(r$headers$`Content-Type`, "^multipart/byteranges; boundary=[0-9a-f]{32}$")
  parts <- parse_multipart(r)
  expect_length(parts, 3L)
  want <- list(c(500, 700), c(0, 9), c(995, 999))
  for (k in seq_along(parts)) {
    expect_identical(parts[[k]]$fields$`content-type`, "text/plain; charset=utf-8")
    expect_identical(parts[[k]]$fields$`content-range`,
                     sprintf("bytes %d-%d/1000", want[[k]][1], want[[k]][2]))
    expect_identical(parts[[k]]$bytes, all[(want[[k]][1] + 1):(want[[k]][2] + 1)])
  }
})

test_that("large ranges are copied to a file that httpuv deletes, as a promise or at once", {
  path <- local_file(3e6)
  all <- readBin(path, "raw", 3e6)
  Sys.setFileTime(path, Sys.time() - 60)
  for (async in c(TRUE, FALSE)) {
    r <- serve_file(get(HTTP_RANGE = "bytes=1-2500000"), path, async = async)
    expect_identical(promises::is.promise(r), async)
    r <- settled(r)
    expect_identical(r$status, 206L)
    expect_true(is.list(r$body) && isTRUE(r$body$owned))
    expect_false(r$body$file == path)
    expect_identical(body_bytes(r), all[2:2500001])
    r <- settled(serve_file(get(HTTP_RANGE = "bytes=0-1199999,2000000-"), path,
                            async = async))
    expect_true(is.list(r$body) && isTRUE(r$body$owned))
    parts <- parse_multipart(r)
    expect_identical(parts[[1]]$bytes, all[1:1200000])
    expect_identical(parts[[2]]$bytes, all[2000001:3000000])
  }
  # A large whole file that has settled is handed over through a link of
  # its own, so that its path can change without changing what is sent; a
  # small one is read.
  small <- local_file(100)
  Sys.setFileTime(small, Sys.time() - 60)
  for (range in list(NULL, "bytes=0-")) {
    r <- serve_file(get(HTTP_RANGE = range), path)
    expect_true(is.list(r$body) && isTRUE(r$body$owned))
    expect_false(r$body$file == path)
    # A link, not a copy: all of a file needs none.
    expect_match(r$body$file, "tavrik-pins", fixed = TRUE)
    expect_identical(body_bytes(r), all)
    expect_identical(serve_file(get(HTTP_RANGE = range), small)$body,
                     readBin(small, "raw", 200))
  }
})

test_that("a link that fails for a moment is tried again at once: versions stay pinned", {
  skip_on_os("windows")
  dir <- withr::local_tempdir()
  path <- file.path(dir, "large.bin")
  writeBin(as.raw(sample(0:255, 3e6, replace = TRUE)), path)
  Sys.setFileTime(path, Sys.time() - 60)
  pinned <- function() {
    r <- serve_file(get(), path)
    is.list(r$body) && grepl("tavrik-pins", r$body$file, fixed = TRUE)
  }
  expect_true(pinned())
  # The folder of links replaced by a file, as something may disturb it:
  # the next link makes it again.
  folder <- file.path(tempdir(), "tavrik-pins")
  unlink(folder, recursive = TRUE)
  file.create(folder)
  expect_true(all(replicate(8, pinned())))
  # A rename storm, in which the name is missing now and then as a link is
  # made; once it is over, every version is pinned again.
  local({
    local_shell_loop(sprintf("mv -f %1$s %1$s.aside; mv -f %1$s.aside %1$s", shQuote(path)))
    for (i in 1:300) serve_file(get(), path)
  })
  Sys.sleep(0.5)
  expect_true(file.exists(path))
  expect_true(all(replicate(8, pinned())))
})

test_that("a file over 2^31 bytes is served near its end", {
  path <- local_sparse_file()
  r <- serve_file(get(HTTP_RANGE = "bytes=-6"), path)
  expect_identical(r$headers$`Content-Range`, "bytes 2999999994-2999999999/3000000000")
  expect_identical(body_bytes(r), c(as.raw(c(0, 0)), charToRaw("tail")))
  r <- serve_file(list(REQUEST_METHOD = "HEAD"), path)
  expect_identical(r$headers$`Content-Length`, "3000000000")
  expect_false("body" %in% names(r))
})

test_that("HEAD gets the fields of a GET, its length, and no body", {
  path <- local_file(1234)
  got <- serve_file(get(), path)
  r <- serve_file(list(REQUEST_METHOD = "HEAD"), path)
  expect_identical(r$status, 200L)
  expect_false("body" %in% names(r))
  expect_identical(r$headers[names(got$headers)], got$headers)
  expect_identical(r$headers$`Content-Length`, "1234")
})

test_that("a HEAD gets no body whatever the status, and the length of a GET's", {
  path <- local_file(10)
  head <- function(...) list(REQUEST_METHOD = "HEAD", ...)
  for (case in list(list(head(), file.path(tempdir(), "none"), 404L, "Not Found"),
                    list(head(HTTP_IF_MATCH = '"x"'), path, 412L, "Precondition Failed"))) {
    r <- serve_file(case[[1]], case[[2]])
    expect_identical(r$status, case[[3]])
    expect_false("body" %in% names(r))
    expect_identical(r$headers$`Content-Length`,
                     as.character(nchar(case[[4]])))
    expect_identical(serve_file(get(HTTP_IF_MATCH = '"x"'), case[[2]])$body, case[[4]])
  }
})

test_that("other methods get 405, and files that are not there 404", {
  path <- local_file(10)
  for (method in c("POST", "PUT", "DELETE", "OPTIONS", "get")) {
    r <- serve_file(list(REQUEST_METHOD = method), path)
    expect_identical(r$status, 405L)
    expect_identical(r$headers$Allow, "GET, HEAD")
  }
  for (missing in c(file.path(tempdir(), "no such file"), tempdir(), "",
                    strrep("a", 5000), "a\xffb")) {
    withr::local_options(warn = 2)
    r <- serve_file(get(), missing)
    expect_identical(r$status, 404L)
    expect_false(grepl(tempdir(), r$body, fixed = TRUE))
  }
})

test_that("an empty file is served whole, whatever the Range", {
  path <- local_file(0)
  for (range in c("bytes=0-", "bytes=-1", "bytes=0-0")) {
    r <- serve_file(get(HTTP_RANGE = range), path)
    expect_identical(r$status, 200L)
  }
  expect_identical(serve_file(list(REQUEST_METHOD = "HEAD"), path)$headers$`Content-Length`, "0")
})

test_that("the caller's fields are added, and replace those of the same name", {
  path <- local_file(10)
  r <- serve_file(get(), path, headers = list(`cache-control` = "no-cache",
                                              `content-type` = "x/y"))
  expect_identical(r$headers$`cache-control`, "no-cache")
  expect_identical(r$headers$`content-type`, "x/y")
  expect_null(r$headers$`Content-Type`)
  # A file stored compressed keeps its encoding.
  r <- serve_file(get(), path, headers = c(`Content-Encoding` = "gzip"))
  expect_identical(r$headers$`Content-Encoding`, "gzip")
  expect_identical(sum(tolower(names(r$headers)) == "content-encoding"), 1L)
})

test_that("a multipart boundary leaves the session's random numbers alone", {
  path <- local_file(100)
  set.seed(1)
  before <- .Random.seed
  serve_file(get(HTTP_RANGE = "bytes=0-1,5-6"), path)
  expect_identical(.Random.seed, before)
  withr::with_seed(NULL, {
    rm(".Random.seed", envir = globalenv())
    serve_file(get(HTTP_RANGE = "bytes=0-1,5-6"), path)
    expect_false(exists(".Random.seed", envir = globalenv()))
  })
})

test_that("bad arguments are errors of serve_file() that say what came", {
  path <- local_file(10)
  req <- get()
  cases <- list(
    list(quote(serve_file("GET", path)), "^`req` must be a request"),
    list(quote(serve_file(req, NA_character_)),
         "^`path` must be the path of a file as one string, not NA\\.$"),
    list(quote(serve_file(req, c(path, path))),
         "^`path` must be the path of a file as one string, not a character vector\\.$"),
    list(quote(serve_file(req, path, type = 1)), "^`type` must be one string, or NULL, not a number\\.$"),
    list(quote(serve_file(req, path, etag = "v2")), "^`etag` must be an entity-tag .* or TRUE, FALSE or \"content\", not \"v2\"\\.$"),
    list(quote(serve_file(req, path, etag = NA)), "^`etag` must be an entity-tag .*, not NA\\.$"),
    list(quote(serve_file(req, path, headers = list("x"))), "^`headers` must be a named list"),
    list(quote(serve_file(req, path, headers = list(a = 1))), "^`headers` must be a named list"),
    list(quote(serve_file(req, path, headers = c(a = NA))), "^`headers` must be a named list"),
    list(quote(serve_file(req, path, headers = list(`Content-Length` = "5"))),
         "^`headers` must not give Content-Length, which frames the body\\.$"),
    list(quote(serve_file(req, path, max_ranges = 0)), "^`max_ranges` must be one whole number"),
    list(quote(serve_file(req, path, media_chunk = 0)),
         "^`media_chunk` must be a number of bytes from 1 up, or Inf, not 0\\.$"),
    list(quote(serve_file(req, path, media_chunk = "1e6")),
         "^`media_chunk` must be a number of bytes from 1 up, or Inf, not a string\\.$"),
    list(quote(serve_file(req, path, async = NA)), "^`async` must be TRUE, FALSE or NULL, not NA\\.$")
  )
  expect_errors(cases, pattern = TRUE)
})

test_that("a media request gets at most a chunk of a long range; others what they ask", {
  path <- local_file(5000)
  all <- readBin(path, "raw", 5000)
  media <- function(dest, range) get(HTTP_SEC_FETCH_DEST = dest, HTTP_RANGE = range)
  cases <- list(
    # request, media_chunk, Content-Range sent
    list(media("video", "bytes=0-"), 1000, "bytes 0-999/5000"),
    list(media("audio", "bytes=4500-"), 1000, "bytes 4500-4999/5000"),
    list(media("track", "bytes=100-2099"), 1000, "bytes 100-1099/5000"),
    list(media("video", "bytes=-3000"), 1000, "bytes 2000-2999/5000"),
    list(media("video", "bytes=10-19"), 1000, "bytes 10-19/5000"),
    list(media("video", "bytes=0-"), Inf, "bytes 0-4999/5000"),
    list(media("video", "bytes=0-"), 1, "bytes 0-0/5000"),
    # Not a media element, or not a media destination as sent.
    list(media("document", "bytes=0-"), 1000, "bytes 0-4999/5000"),
    list(media("empty", "bytes=100-"), 1000, "bytes 100-4999/5000"),
    list(media("VIDEO", "bytes=100-"), 1000, "bytes 100-4999/5000"),
    list(media(c("video", "video"), "bytes=100-"), 1000, "bytes 100-4999/5000"),
    list(media(NA_character_, "bytes=100-"), 1000, "bytes 100-4999/5000")
  )
  for (case in cases) {
    r <- serve_file(case[[1]], path, media_chunk = case[[2]])
    label <- paste(case[[1]]$HTTP_SEC_FETCH_DEST, case[[1]]$HTTP_RANGE, case[[2]])
    expect_identical(r$status, 206L, label = label)
    expect_identical(r$headers$`Content-Range`, case[[3]], label = label)
    from <- as.numeric(sub("bytes ([0-9]+)-.*", "\\1", case[[3]]))
    to <- as.numeric(sub("bytes [0-9]+-([0-9]+)/.*", "\\1", case[[3]]))
    expect_identical(r$body, all[(from + 1):(to + 1)], label = label)
  }
  # Several ranges, a HEAD and a request without Range are answered as for
  # any client.
  r <- serve_file(media("video", "bytes=0-1999,3000-4999"), path, media_chunk = 1000)
  expect_length(parse_multipart(r), 2L)
  expect_identical(serve_file(get(HTTP_SEC_FETCH_DEST = "video"), path,
                              media_chunk = 10)$body, all)
  head <- list(REQUEST_METHOD = "HEAD", HTTP_SEC_FETCH_DEST = "video", HTTP_RANGE = "bytes=0-")
  expect_identical(serve_file(head, path, media_chunk = 10)$headers$`Content-Length`, "5000")
})

test_that("the body is the version that was measured, as long as announced", {
  path <- local_file(3e6)
  old <- readBin(path, "raw", 3e6)
  Sys.setFileTime(path, Sys.time() - 60)
  # A whole file handed over is a link to the version measured: a rename
  # over the original, as editors and deploy tools make, does not reach it.
  r <- serve_file(get(), path)
  newer <- withr::local_tempfile()
  writeBin(as.raw(rep(7L, 100)), newer)
  file.rename(newer, path)
  expect_identical(body_bytes(r), old)

  # A file written in the last seconds may still grow: its announced bytes
  # are copied, and what is appended after the measure is not sent.
  writeBin(old, path)
  r <- serve_file(get(), path)
  con <- file(path, "ab")
  writeBin(as.raw(1:100), con)
  close(con)
  r <- settled(r)
  expect_identical(r$status, 200L)
  expect_false(r$body$file == path)
  expect_identical(body_bytes(r), old)
  # The same for a small body, read at once.
  small <- local_file(500)
  r <- serve_file(get(), small)
  expect_identical(r$body, readBin(small, "raw", 500))
})

test_that("a file that changes between its measure and its read is answered as it is then", {
  withr::local_options(warn = 2)
  path <- local_file(3e6)
  copies <- list.files(tempdir(), "^tavrik-body-")
  fresh <- function() {
    unlink(path, recursive = TRUE)
    writeBin(as.raw(seq_len(3e6) %% 256L), path)
    Sys.setFileTime(path, Sys.time() - 60)
  }
  changes <- list(
    gone = function() unlink(path),
    directory = function() {
      unlink(path)
      dir.create(path)
    },
    shorter = function() {
      writeBin(as.raw(rep(7L, 2500000)), path)
      Sys.setFileTime(path, Sys.time() - 30)
    }
  )
  # The version is pinned before a part is read or copied, or a whole
  # file that has settled handed over; the change comes just before.
  for (async in c(TRUE, FALSE)) {
    for (range in list("bytes=0-99", "bytes=0-2000000", NULL)) {
      for (change in names(changes)) {
        label <- paste(range, change, async)
        fresh()
        r <- answer_after(changes[[change]], get(HTTP_RANGE = range), path, async = async)
        if (change != "shorter") {
          expect_identical(r$status, 404L, label = label)
          expect_no_match(r$body, "/", fixed = TRUE)
          next
        }
        # The new version, under its own validators.
        new <- serve_file(list(REQUEST_METHOD = "HEAD"), path)$headers
        expect_identical(r$headers$ETag, new$ETag, label = label)
        expect_identical(r$headers$`Last-Modified`, new$`Last-Modified`, label = label)
        if (r$status == 206L) {
          expect_match(r$headers$`Content-Range`, "/2500000$", label = label)
        }
        expect_true(all(body_bytes(r) == as.raw(7L)), label = label)
        # httpuv would delete the body it owns.
        if (is.list(r$body)) unlink(r$body$file)
      }
    }
  }
  # No copy is left behind.
  expect_identical(setdiff(list.files(tempdir(), "^tavrik-body-"), copies), character())
})

test_that("a sibling rewritten after the choice goes out under its new tag", {
  root <- withr::local_tempdir()
  js <- file.path(root, "app.js")
  writeLines(rep("let answer = 42;", 200), js)
  writeBin(as.raw(1:100), paste0(js, ".br"))
  Sys.setFileTime(c(js, paste0(js, ".br")), Sys.time() - 60)
  req <- get(HTTP_ACCEPT_ENCODING = "br")
  before <- serve_file(req, js, precompressed = c(br = ".br"))
  r <- answer_after(function() {
    writeBin(as.raw(1:80), paste0(js, ".br"))
    Sys.setFileTime(paste0(js, ".br"), Sys.time() - 10)
  }, req, js, precompressed = c(br = ".br"))
  after <- serve_file(req, js, precompressed = c(br = ".br"))
  expect_identical(r$body, as.raw(1:80))
  expect_identical(r$headers$ETag, after$headers$ETag)
  expect_false(identical(r$headers$ETag, before$headers$ETag))
})

test_that("header names are compared in ASCII, also under Turkish case folding", {
  path <- local_file(2000, ".css")
  for_each_locale({
    expect_error(serve_file(get(), path, headers = c(`TRANSFER-ENCODING` = "chunked")),
                 "must not give TRANSFER-ENCODING", class = "tavrik_error")
    # A file stored compressed keeps its coding, a strong tag and no Vary.
    r <- serve_file(get(HTTP_ACCEPT_ENCODING = "gzip"), path,
                    headers = c(`CONTENT-ENCODING` = "gzip"))
    expect_identical(r$headers$`CONTENT-ENCODING`, "gzip")
    expect_null(r$headers$`Content-Encoding`)
    expect_null(r$headers$Vary)
    expect_match(r$headers$ETag, '^"')
    r <- serve_file(get(), path, headers = c(`LAST-MODIFIED` = "Thu, 01 Jan 1970 00:00:00 GMT"))
    lower <- asNamespace("tavrik")$ascii_lower(names(r$headers))
    expect_identical(names(r$headers)[lower == "last-modified"], "LAST-MODIFIED")
  })
})

test_that("past the budget of copies, a body that needs a copy gets 503, saying why", {
  path <- local_file(3e6)
  all <- readBin(path, "raw", 3e6)
  Sys.setFileTime(path, Sys.time() - 60)
  withr::local_options(tavrik.copy_budget = 0)
  # Large ranges, one or several, and a media chunk larger than a piece.
  for (req in list(get(HTTP_RANGE = "bytes=1000-"),
                   get(HTTP_RANGE = "bytes=0-1500000,2000000-"))) {
    r <- serve_file(req, path, media_chunk = 8 * 2^20)
    expect_identical(r$status, 503L)
    expect_identical(r$headers$`Retry-After`, "5")
    expect_match(r$body, "^Service Unavailable: there is no room now to copy")
  }
  r <- serve_file(get(HTTP_RANGE = "bytes=1000-", HTTP_SEC_FETCH_DEST = "video"), path,
                  media_chunk = 8 * 2^20)
  expect_identical(r$status, 503L)
  # A media chunk of a piece, and small ranges, are read into memory; a
  # whole file that has settled goes from the disk: no copy.
  r <- serve_file(get(HTTP_RANGE = "bytes=1000-", HTTP_SEC_FETCH_DEST = "video"), path)
  expect_identical(r$headers$`Content-Range`, "bytes 1000-1049575/3000000")
  expect_identical(r$body, all[1001:1049576])
  expect_identical(serve_file(get(HTTP_RANGE = "bytes=5-9"), path)$body, all[6:10])
  r <- serve_file(get(), path)
  expect_identical(r$status, 200L)
  expect_identical(body_bytes(r), all)
  unlink(r$body$file)
  # A large file that may still be growing needs a copy: 503, and a HEAD
  # gets the same, without a body.
  Sys.setFileTime(path, Sys.time())
  r <- serve_file(get(), path)
  expect_identical(r$status, 503L)
  expect_identical(r$headers$`Retry-After`, "5")
  expect_identical(serve_file(list(REQUEST_METHOD = "HEAD"), path)$status, 200L)

  withr::local_options(tavrik.copy_budget = Inf)
  r <- settled(serve_file(get(HTTP_RANGE = "bytes=1000-"), path))
  expect_identical(r$status, 206L)
  unlink(r$body$file)
  withr::local_options(tavrik.copy_budget = -1)
  expect_errors(list(list(quote(serve_file(get(HTTP_RANGE = "bytes=1000-"), path)),
                          "The option tavrik.copy_budget must be a number of bytes from 0 up, or Inf, not -1.")))
})

# Accept-Encoding, precompressed siblings and gzip on the fly, as a handler
# sees them.  test-compression-server.R checks the bytes on the wire.

accepted <- function(x) asNamespace("tavrik")$accepted_codings(x)

test_that("Accept-Encoding is read by its grammar, without case", {
  cases <- list(
    list("gzip, deflate, br", c(gzip = 1, deflate = 1, br = 1)),
    list("gzip;q=0", c(gzip = 0)),
    list("GZIP;Q=0.5 , *;q=0.125", c(gzip = 0.5, `*` = 0.125)),
    list("br;q=1.000, identity;q=0", c(br = 1, identity = 0)),
    list(", ,gzip,", c(gzip = 1)),
    # Elements that break the grammar are skipped.
    list("gzip;q=2, br", c(br = 1)),
    list("gzip;q=0.1234, br;q=1.1, x;q=.5", stats::setNames(numeric(), character())),
    # Blanks around ";" and "=", parameters other than q, x-gzip.
    list("gzip ; q = 0.5 ,br\t;\tQ=0.25", c(gzip = 0.5, br = 0.25)),
    list("gzip;level=9, gzip br, br;q=0.5;q=0.5", c(gzip = 1)),
    list("x-gzip;q=0.3", c(gzip = 0.3)),
    list("", stats::setNames(numeric(), character())),
    list("g\xc3\xbczip, \x01", stats::setNames(numeric(), character()))
  )
  for (case in cases) {
    for_each_locale(expect_identical(accepted(case[[1]]), case[[2]], label = case[[1]]))
  }
  expect_null(accepted(NULL))
  expect_null(accepted(NA_character_))
  withr::local_options(warn = 2)
  for (x in list(1, list("gzip"), c("gzip", "br"), "\xff")) expect_no_error(accepted(x))
  expect_linear_time(function(n) {
    x <- paste(rep("gzip;q=0.5", n), collapse = ",")
    system.time(accepted(x))[["user.self"]]
  }, 2e4)
})

both <- c(br = ".br", gzip = ".gz")
ask <- function(path, ae = NULL, ...) {
  req <- list(REQUEST_METHOD = "GET", PATH_INFO = path, ...)
  if (!is.null(ae)) req$HTTP_ACCEPT_ENCODING <- ae
  req
}
body_of <- function(r) {
  if (is.raw(r$body)) return(r$body)
  readBin(r$body[[1]], "raw", 1e6)
}

test_that("the coding is the one the client weighs highest; an unnamed identity weighs least", {
  root <- local_site()
  bytes <- function(name) readBin(file.path(root, name), "raw", 1e4)
  # The file, Accept-Encoding, what is sent ("gzip" for the file gzipped
  # on the fly), its Content-Encoding field, and its entity-tag: strong,
  # with a coding, or weak.  app.js has .br and .gz siblings; style.css
  # only a stale .gz, and is gzipped on the fly where it may.
  cases <- list(
    list("app.js", "br;q=0.9, gzip;q=0.8", "app.js.br", "br", "br"),
    list("app.js", "gzip;q=0.9, br;q=0.1", "app.js.gz", "gzip", "gzip"),
    list("app.js", "Br;Q=0.9, GZip;Q=0.8", "app.js.br", "br", "br"),
    list("app.js", "gzip ; q = 0.5", "app.js.gz", "gzip", "gzip"),
    list("app.js", "br;q=0.001", "app.js.br", "br", "br"),
    list("app.js", "gzip;q=0.5;level=9", "app.js.gz", "gzip", "gzip"),
    list("app.js", "x-gzip;q=0.4, br;q=0.3", "app.js.gz", "gzip", "gzip"),
    list("app.js", "gzip;q=0.5, identity", "app.js", NULL, "strong"),
    list("app.js", "identity;q=0.5, br;q=0.4", "app.js", NULL, "strong"),
    list("app.js", "gzip;q=0", "app.js", NULL, "strong"),
    list("app.js", "deflate", "app.js", NULL, "strong"),
    # RFC 9110, section 12.5.3.
    list("app.js", "compress, gzip", "app.js.gz", "gzip", "gzip"),
    list("app.js", "", "app.js", NULL, "strong"),
    list("app.js", "*", "app.js.br", "br", "br"),
    list("app.js", "compress;q=0.5, gzip;q=1.0", "app.js.gz", "gzip", "gzip"),
    list("app.js", "gzip;q=1.0, identity; q=0.5, *;q=0", "app.js.gz", "gzip", "gzip"),
    # No coding acceptable: the file as it is.
    list("app.js", "*;q=0", "app.js", NULL, "strong"),
    list("style.css", "gzip;q=0.5", "gzip", "gzip", "weak"),
    list("style.css", "br;q=0.9, gzip;q=0.8", "gzip", "gzip", "weak"),
    list("style.css", "gzip;q=0.5, identity", "style.css", NULL, "strong"),
    list("style.css", "GZIP;q=0.5", "gzip", "gzip", "weak"),
    list("style.css", "*", "gzip", "gzip", "weak"),
    list("style.css", "*;q=0.5, identity", "style.css", NULL, "strong")
  )
  for (case in cases) {
    label <- paste(case[[1]], case[[2]])
    r <- serve_dir(ask(paste0("/", case[[1]]), case[[2]]), root, precompressed = both)
    expect_identical(r$status, 200L, label = label)
    expect_identical(r$headers$`Content-Encoding`, case[[4]], label = label)
    expect_identical(r$headers$Vary, "Accept-Encoding", label = label)
    if (case[[3]] == "gzip") {
      expect_identical(memDecompress(body_of(r), "gzip"), bytes(case[[1]]), label = label)
    } else {
      expect_identical(body_of(r), bytes(case[[3]]), label = label)
    }
    tag <- r$headers$ETag
    switch(case[[5]],
      strong = expect_match(tag, '^"[0-9]+-[0-9]+"$', label = label),
      weak = expect_match(tag, '^W/"[0-9]+-[0-9]+"$', label = label),
      expect_match(tag, sprintf('^"[0-9]+-[0-9]+-%s"$', case[[5]]), label = label)
    )
  }
  # On httpuv, which would gzip a body without Content-Encoding for an
  # Accept-Encoding that holds "gzip", whatever its weight, a body that
  # goes as it is says so, and only then.
  on_httpuv <- function(ae) {
    serve_dir(ask("/style.css", ae, httpuv.version = "1.6.17"), root)$headers$`Content-Encoding`
  }
  expect_identical(on_httpuv("gzip;q=0"), "identity")
  expect_identical(on_httpuv("gzip;q=0.5, identity"), "identity")
  expect_identical(on_httpuv("gzip"), "gzip")
  expect_null(on_httpuv("br, identity;q=0.5, *;q=0"))
})

test_that("the precompressed sibling that the client prefers is sent, with its own validators", {
  root <- local_site()
  js <- file.path(root, "app.js")
  bytes <- list(br = readBin(paste0(js, ".br"), "raw", 1e4),
                gzip = readBin(paste0(js, ".gz"), "raw", 1e4),
                identity = readBin(js, "raw", 1e4))
  # Accept-Encoding, the coding sent, and its Content-Encoding field.
  cases <- list(
    list("gzip, deflate, br", "br", "br"),
    list("gzip", "gzip", "gzip"),
    list("br;q=0.5, gzip", "gzip", "gzip"),
    list("*", "br", "br"),
    list("GZIP", "gzip", "gzip"),
    list("identity", "identity", NULL),
    list("gzip;q=0.5, identity", "identity", NULL),
    list("gzip;q=0, br;q=0", "identity", NULL),
    # No coding is acceptable: the file goes as it is.
    list("*;q=0", "identity", NULL),
    list("identity;q=0", "identity", NULL),
    list(NULL, "identity", NULL)
  )
  tags <- character()
  for (case in cases) {
    label <- if (is.null(case[[1]])) "no field" else case[[1]]
    r <- serve_dir(ask("/app.js", case[[1]]), root, precompressed = both, gzip = FALSE)
    expect_identical(r$status, 200L, label = label)
    expect_identical(r$headers$`Content-Type`, "text/javascript; charset=utf-8", label = label)
    expect_identical(r$headers$`Content-Encoding`, case[[3]], label = label)
    expect_identical(r$headers$Vary, "Accept-Encoding", label = label)
    expect_identical(body_of(r), bytes[[case[[2]]]], label = label)
    tags[[case[[2]]]] <- r$headers$ETag
  }
  # Three representations, three strong tags.
  expect_length(unique(tags), 3L)
  expect_match(tags[["gzip"]], '^"[0-9]+-[0-9]+-gzip"$')

  # A range counts the sibling's bytes; If-None-Match takes its tag.
  r <- serve_dir(ask("/app.js", "gzip", HTTP_RANGE = "bytes=0-9"), root, precompressed = both)
  expect_identical(r$status, 206L)
  expect_identical(r$headers$`Content-Encoding`, "gzip")
  expect_identical(r$headers$`Content-Range`, sprintf("bytes 0-9/%d", length(bytes$gzip)))
  expect_identical(r$body, bytes$gzip[1:10])
  r <- serve_dir(ask("/app.js", "gzip", HTTP_IF_NONE_MATCH = tags[["gzip"]]), root,
                 precompressed = both)
  expect_identical(r$status, 304L)
  expect_identical(r$headers[c("Vary", "ETag")], list(Vary = "Accept-Encoding", ETag = tags[["gzip"]]))
  r <- serve_dir(ask("/app.js", "gzip", HTTP_IF_NONE_MATCH = tags[["br"]]), root,
                 precompressed = both)
  expect_identical(r$status, 200L)
  # HEAD tells the sibling's length.
  r <- serve_dir(list(REQUEST_METHOD = "HEAD", PATH_INFO = "/app.js",
                      HTTP_ACCEPT_ENCODING = "gzip"), root, precompressed = both)
  expect_identical(r$headers$`Content-Length`, as.character(length(bytes$gzip)))
  expect_identical(r$headers$`Content-Encoding`, "gzip")
  expect_false("body" %in% names(r))

  # A sibling older than its file is stale; the sibling itself is a file
  # of its own type.
  r <- serve_dir(ask("/style.css", "gzip"), root, precompressed = both, gzip = FALSE)
  expect_identical(r$body[[1]] == file.path(normalizePath(root), "style.css"), FALSE)
  expect_identical(body_of(r), readBin(file.path(root, "style.css"), "raw", 1e4))
  expect_null(r$headers$`Content-Encoding`)
  r <- serve_dir(ask("/app.js.gz", "gzip"), root, precompressed = both)
  expect_identical(r$headers$`Content-Type`, "application/gzip")
  expect_null(r$headers$`Content-Encoding`)
  expect_identical(body_of(r), bytes$gzip)
  # serve_file() takes them too.
  r <- serve_file(ask("/", "br"), js, precompressed = c(gzip = ".gz", br = ".br"))
  expect_identical(body_of(r), bytes$br)
})

test_that("a sibling asked for by its own URL is a file of its own, whatever was sent before", {
  root <- local_served_site()
  both <- c(br = ".br", gzip = ".gz")
  js <- file.path(root, "assets", "app.js")
  ask <- function(path, coding = NULL) {
    list(REQUEST_METHOD = "GET", PATH_INFO = path, HTTP_ACCEPT_ENCODING = coding)
  }
  # The siblings' own answers, and the sibling that app.js sends for each
  # coding: with listings on, which link every one of these URLs.
  own <- list(
    "/assets/app.js.gz" = list(type = "application/gzip",
                               bytes = readBin(paste0(js, ".gz"), "raw", 1e4)),
    "/assets/app.js.br" = list(type = "application/octet-stream",
                               bytes = readBin(paste0(js, ".br"), "raw", 1e4))
  )
  coded <- c(gzip = "/assets/app.js.gz", br = "/assets/app.js.br")
  files <- file_server(root, precompressed = both, listing = TRUE)
  listing <- rawToChar(files(ask("/assets/"))$body)
  expect_match(listing, 'href="./app.js.gz"', fixed = TRUE)
  check_own <- function(label) {
    for (url in names(own)) {
      for (coding in list(NULL, "gzip", "br", "gzip, deflate, br")) {
        r <- files(ask(url, coding))
        what <- paste(label, url, coding)
        expect_identical(r$headers$`Content-Type`, own[[url]]$type, label = what)
        # httpuv would gzip a body without the field (Content-Encoding:
        # identity); tavrik adds no coding of its own.
        expect_true(is.null(r$headers$`Content-Encoding`) ||
                      identical(r$headers$`Content-Encoding`, "identity"), label = what)
        expect_identical(r$body, own[[url]]$bytes, label = what)
        expect_false(identical(r$headers$ETag, tags[[url]]), label = what)
      }
    }
  }
  tags <- list()
  check_own("before")
  # app.js sent in each coding, then the siblings' own URLs again.
  for (coding in names(coded)) {
    r <- files(ask("/assets/app.js", coding))
    expect_identical(r$headers$`Content-Encoding`, coding)
    expect_identical(r$headers$`Content-Type`, "text/javascript; charset=utf-8")
    expect_identical(r$body, own[[coded[[coding]]]]$bytes)
    tags[[coded[[coding]]]] <- r$headers$ETag
  }
  check_own("after")
  # Their tags never stand for each other: a 304 for each only by its own.
  for (url in names(own)) {
    r <- files(ask(url))
    expect_identical(files(c(ask(url), HTTP_IF_NONE_MATCH = r$headers$ETag))$status, 304L)
    expect_identical(files(c(ask(url), HTTP_IF_NONE_MATCH = tags[[url]]))$status, 200L)
  }
})

test_that("a sibling must obey every rule of the path in serve_dir()", {
  root <- local_site()
  outside <- withr::local_tempdir()
  file.copy(file.path(root, "app.js.gz"), file.path(outside, "secret.gz"))
  unlink(file.path(root, c("app.js.gz", "app.js.br")))
  need(file.symlink(file.path(outside, "secret.gz"), file.path(root, "app.js.gz")),
       "symbolic links")
  r <- serve_dir(ask("/app.js", "gzip"), root, precompressed = both, gzip = FALSE)
  expect_identical(body_of(r), readBin(file.path(root, "app.js"), "raw", 1e4))
  expect_null(r$headers$`Content-Encoding`)
})

test_that("a whole text file is gzipped on the fly, under a weak tag; never a range", {
  root <- local_site()
  js <- file.path(root, "app.js")
  all <- readBin(js, "raw", 1e4)
  r <- serve_file(ask("/", "gzip, deflate"), js)
  expect_identical(r$status, 200L)
  expect_identical(r$headers$`Content-Encoding`, "gzip")
  expect_identical(r$headers$Vary, "Accept-Encoding")
  expect_identical(memDecompress(r$body, "gzip"), all)
  expect_lt(length(r$body), length(all) / 5)
  gzipped <- r$body
  weak <- r$headers$ETag
  expect_match(weak, '^W/"[0-9]+-[0-9]+"$')
  strong <- sub("^W/", "", weak)

  # A range is never compressed, and keeps the strong tag.
  r <- serve_file(ask("/", "gzip", HTTP_RANGE = "bytes=0-9"), js)
  expect_identical(r$status, 206L)
  expect_null(r$headers$`Content-Encoding`)
  expect_identical(r$body, all[1:10])
  expect_identical(r$headers$ETag, strong)
  expect_identical(r$headers$Vary, "Accept-Encoding")
  # If-None-Match compares weakly, If-Range strongly.
  for (tag in c(weak, strong)) {
    r <- serve_file(ask("/", "gzip", HTTP_IF_NONE_MATCH = tag), js)
    expect_identical(r$status, 304L)
    expect_identical(r$headers$ETag, weak)
    expect_identical(r$headers$Vary, "Accept-Encoding")
  }
  r <- serve_file(ask("/", "gzip", HTTP_RANGE = "bytes=0-9", HTTP_IF_RANGE = weak), js)
  expect_identical(r$status, 200L)
  expect_identical(r$headers$ETag, weak)
  r <- serve_file(ask("/", "br;q=1, gzip;q=0.1", HTTP_RANGE = "bytes=0-9",
                      HTTP_IF_RANGE = strong), js)
  expect_identical(r$status, 206L)

  # A HEAD says what its GET sends: the gzip's length, in any case.
  for (coding in c("gzip", "GZIP", "x-gzip")) {
    r <- serve_file(list(REQUEST_METHOD = "HEAD", HTTP_ACCEPT_ENCODING = coding), js)
    expect_identical(r$headers$`Content-Encoding`, "gzip", label = coding)
    expect_identical(r$headers$`Content-Length`, as.character(length(gzipped)), label = coding)
    expect_false("body" %in% names(r))
  }
  r <- serve_file(list(REQUEST_METHOD = "HEAD", HTTP_ACCEPT_ENCODING = "identity"), js)
  expect_null(r$headers$`Content-Encoding`)
  expect_identical(r$headers$`Content-Length`, as.character(file.size(js)))

  # gzip, as a client reads it: a gzip member whose CRC-32 and length
  # gunzip checks, also for nothing and for bytes of every value.
  gzip_bytes <- asNamespace("tavrik")$gzip_bytes
  for (bytes in list(raw(0), as.raw(0:255), as.raw(sample(0:255, 1e5, replace = TRUE)), all)) {
    path <- withr::local_tempfile(fileext = ".gz")
    writeBin(gzip_bytes(bytes), path)
    con <- gzfile(path, "rb")
    expect_identical(readBin(con, "raw", 2e5), bytes)
    close(con)
    if (nzchar(Sys.which("gzip"))) {
      expect_identical(system2("gzip", c("-t", shQuote(path))), 0L)
    }
  }

  # Not compressed: no gzip accepted, a small file, media, images, a coding
  # of the caller's, or gzip = FALSE.
  small <- file.path(root, "small.js")
  writeLines("let x = 1;", small)
  png <- file.path(root, "big.png")
  file.copy(js, png)
  mp4 <- file.path(root, "big.mp4")
  file.copy(js, mp4)
  # File, Accept-Encoding, arguments, and the Content-Encoding sent.
  cases <- list(
    list(js, "gzip;q=0, br", list(), NULL), list(js, "identity", list(), NULL),
    list(small, "gzip", list(), NULL), list(png, "gzip", list(), NULL),
    list(mp4, "gzip", list(), NULL),
    list(js, "gzip", list(gzip = FALSE), NULL),
    list(js, "gzip", list(headers = list(`Content-Encoding` = "br")), "br")
  )
  for (case in cases) {
    r <- do.call(serve_file, c(list(ask("/", case[[2]]), case[[1]]), case[[3]]))
    label <- paste(basename(case[[1]]), case[[2]], names(case[[3]]))
    expect_identical(r$headers$`Content-Encoding`, case[[4]], label = label)
    expect_false(startsWith(r$headers$ETag, "W/"), label = label)
  }
  # The types that compress.
  is_compressible <- asNamespace("tavrik")$is_compressible
  expect_true(all(vapply(c("text/html", "text/css; charset=utf-8", "application/json",
                           "application/javascript", "application/xml", "image/svg+xml",
                           "application/manifest+json", "application/wasm", "TEXT/Plain"),
                         is_compressible, NA)))
  expect_false(any(vapply(c("image/png", "video/mp4", "audio/mpeg", "application/gzip",
                            "application/octet-stream", "font/woff2", "application/zip"),
                          is_compressible, NA)))
})

test_that("bad precompressed and compress arguments are errors of the function called", {
  req <- ask("/")
  root <- local_site()
  message <- "^`precompressed` must be NULL or a character vector of file suffixes"
  for (bad in list(".gz", c(gzip = NA), c(gzip = ""), c(gzip = "/x"), list(gzip = ".gz"),
                   c(gzip = ".gz", GZIP = ".z"), c(`g z` = ".gz"), 1)) {
    err <- expect_error(serve_file(req, file.path(root, "app.js"), precompressed = bad),
                        message, class = "tavrik_error")
    expect_identical(deparse(conditionCall(err)[[1]]), "serve_file")
    err <- expect_error(serve_dir(req, root, precompressed = bad), message,
                        class = "tavrik_error")
    expect_identical(deparse(conditionCall(err)[[1]]), "serve_dir")
  }
  expect_error(serve_dir(req, root, gzip = "yes"),
               "^`gzip` must be TRUE or FALSE, not a string\\.$", class = "tavrik_error")
})

test_that("precompress() writes the siblings that serve_dir() sends, once", {
  need_package("brotli")
  root <- withr::local_tempdir()
  dir.create(file.path(root, "js"))
  files <- file.path(root, c("index.html", "js/app.js", "small.css", "plot.png", ".hidden.js"))
  for (f in files) writeLines(rep("let answer = 42; // a line of a script", 100), f)
  writeLines("tiny", files[[3]])
  Sys.setFileTime(files, Sys.time() - 60)
  written <- precompress(root)
  want <- c(paste0(files[1:2], ".gz"), paste0(files[1:2], ".br"))
  expect_setequal(written, want)
  for (f in files[1:2]) {
    original <- readBin(f, "raw", 1e5)
    expect_identical(memDecompress(readBin(paste0(f, ".gz"), "raw", 1e5), "gzip"), original)
    expect_identical(brotli::brotli_decompress(readBin(paste0(f, ".br"), "raw", 1e5)), original)
    expect_identical(file.mtime(paste0(f, c(".gz", ".br"))), rep(file.mtime(f), 2))
  }
  # Up to date: nothing written again.  A file changed since: its siblings.
  expect_length(precompress(root), 0L)
  writeLines("<p>new</p>", files[[1]])
  writeLines(rep("<p>newer</p>", 200), files[[1]])
  expect_setequal(precompress(root, c(gzip = ".gz")), paste0(files[[1]], ".gz"))
  expect_length(precompress(root, recursive = FALSE), 1L)
  # serve_dir() sends them.
  for (coding in c("gzip", "br")) {
    r <- serve_dir(list(REQUEST_METHOD = "GET", PATH_INFO = "/js/app.js",
                        HTTP_ACCEPT_ENCODING = coding), root,
                   precompressed = c(br = ".br", gzip = ".gz"))
    expect_identical(r$headers$`Content-Encoding`, coding)
  }
  expect_false(any(grepl("^\\.tavrik-", list.files(root, all.files = TRUE, recursive = TRUE))))

  none <- file.path(root, "none")
  expect_errors(lapply(list(
    quote(precompress(1)), quote(precompress(none)),
    quote(precompress(root, c(zstd = ".zst"))), quote(precompress(root, NA)),
    quote(precompress(root, c(gzip = "a/b"))),
    quote(precompress(root, recursive = NA))
  ), list))
})

# file_server(): the handler of a server configured once, which answers as
# serve_dir() does, keeps records of the files it serves, and adds caching
# policy, fields by file and room for other routes.

# An answer in a form that can be compared: its status, its fields with
# the multipart boundary made one, and the bytes of its body.
comparable <- function(answer) {
  if (is.null(answer)) return(NULL)
  boundary <- sub(".*boundary=", "", answer$headers$`Content-Type` %||% "")
  body <- answer$body
  if (is.list(body) || (is.character(body) && identical(names(body), "file"))) {
    body <- readBin(body[[1]], "raw", 1e7)
  } else if (is.character(body)) {
    body <- charToRaw(body)
  }
  if (nzchar(boundary) && grepl("^multipart", answer$headers$`Content-Type`)) {
    body <- charToRaw(gsub(boundary, "B", rawToChar(body), fixed = TRUE))
    answer$headers$`Content-Type` <- "multipart/byteranges; boundary=B"
  }
  list(status = answer$status, headers = answer$headers, body = body)
}

test_that("file_server() answers every request as serve_dir() does, also from what it keeps", {
  root <- local_served_site()
  tag <- serve_dir(list(REQUEST_METHOD = "HEAD", PATH_INFO = "/data.bin"), root)$headers$ETag
  js_tag <- serve_dir(list(REQUEST_METHOD = "HEAD", PATH_INFO = "/assets/app.js",
                           HTTP_ACCEPT_ENCODING = "br"), root,
                      precompressed = c(br = ".br", gzip = ".gz"))$headers$ETag
  browser <- "gzip, deflate, br, zstd"
  requests <- list(
    list(PATH_INFO = "/"), list(PATH_INFO = "/index.html"), list(PATH_INFO = "/docs"),
    list(PATH_INFO = "/docs/", QUERY_STRING = "v=1"), list(PATH_INFO = "/docs?x"),
    list(PATH_INFO = "/empty/"), list(PATH_INFO = "/nothing"), list(PATH_INFO = "/%zz"),
    list(PATH_INFO = "/../x"), list(PATH_INFO = "/.env"), list(PATH_INFO = "//docs//"),
    list(PATH_INFO = "/assets/app.js", HTTP_ACCEPT_ENCODING = browser),
    list(PATH_INFO = "/assets/app.js", HTTP_ACCEPT_ENCODING = "gzip;q=0.5"),
    list(PATH_INFO = "/assets/app.js", HTTP_ACCEPT_ENCODING = "identity"),
    list(PATH_INFO = "/assets/app.js", HTTP_ACCEPT_ENCODING = "br", HTTP_IF_NONE_MATCH = js_tag),
    list(PATH_INFO = "/docs/index.html", HTTP_ACCEPT_ENCODING = browser),
    list(PATH_INFO = "/data.bin", HTTP_ACCEPT_ENCODING = browser),
    list(PATH_INFO = "/data.bin", HTTP_RANGE = "bytes=0-9"),
    list(PATH_INFO = "/data.bin", HTTP_RANGE = "bytes=0-1,5-6"),
    list(PATH_INFO = "/data.bin", HTTP_RANGE = "bytes=9000-"),
    list(PATH_INFO = "/data.bin", HTTP_RANGE = "bytes=100-", HTTP_SEC_FETCH_DEST = "video"),
    list(PATH_INFO = "/data.bin", HTTP_IF_NONE_MATCH = tag),
    list(PATH_INFO = "/data.bin", HTTP_IF_NONE_MATCH = '"other"'),
    list(PATH_INFO = "/data.bin", HTTP_IF_MATCH = '"other"'),
    list(PATH_INFO = "/data.bin", HTTP_IF_MODIFIED_SINCE = http_date(Sys.time())),
    list(PATH_INFO = "/data.bin", HTTP_RANGE = "bytes=0-9", HTTP_IF_RANGE = tag)
  )
  options <- list(
    list(),
    list(precompressed = c(br = ".br", gzip = ".gz")),
    list(gzip = FALSE, media_chunk = 50, headers = list(`X-Served` = "yes")),
    list(prefix = "/static", index = NULL, dotfiles = TRUE)
  )
  for (option in options) {
    files <- do.call(file_server, c(list(root), option))
    for (method in c("GET", "HEAD", "POST")) {
      for (request in requests) {
        req <- c(list(REQUEST_METHOD = method), request)
        if (!is.null(option$prefix)) req$PATH_INFO <- paste0(option$prefix, req$PATH_INFO)
        label <- paste(method, paste(unlist(request), collapse = " "), names(option))
        want <- comparable(do.call(serve_dir, c(list(req, root), option)))
        # The first answer makes the records, the second may be kept.
        for (round in 1:2) {
          expect_identical(comparable(files(req)), want, label = paste(label, round))
        }
      }
    }
  }
})

test_that("max_age, immutable and private give Cache-Control on 200, 206 and 304", {
  root <- local_served_site()
  cases <- list(
    list(list(max_age = 60), "public, max-age=60"),
    list(list(max_age = 31536000, immutable = TRUE), "public, max-age=31536000, immutable"),
    list(list(max_age = 0), "public, max-age=0"),
    # Answers that vary by user: only the user's browser may keep them.
    list(list(max_age = 600, private = TRUE), "private, max-age=600"),
    list(list(private = TRUE), "private"),
    # A field given by the caller replaces it.
    list(list(max_age = 60, headers = list(`cache-control` = "no-store")), NULL)
  )
  for (case in cases) {
    files <- do.call(file_server, c(list(root), case[[1]]))
    get <- function(...) files(list(REQUEST_METHOD = "GET", PATH_INFO = "/data.bin", ...))
    whole <- get()
    answers <- list(whole, get(HTTP_RANGE = "bytes=0-9"),
                    get(HTTP_IF_NONE_MATCH = whole$headers$ETag),
                    get(HTTP_IF_NONE_MATCH = whole$headers$ETag))
    expect_identical(vapply(answers, `[[`, 0L, "status"), c(200L, 206L, 304L, 304L))
    for (answer in answers) {
      expect_identical(answer$headers$`Cache-Control`, case[[2]])
    }
    # Refusals carry none.
    expect_null(files(list(REQUEST_METHOD = "GET", PATH_INFO = "/none"))$headers$`Cache-Control`)
  }
  expect_null(file_server(root)(list(REQUEST_METHOD = "GET",
                                     PATH_INFO = "/data.bin"))$headers$`Cache-Control`)
  expect_identical(serve_content(list(REQUEST_METHOD = "GET"), "x", max_age = 5,
                                 private = TRUE)$headers$`Cache-Control`, "private, max-age=5")
  expect_errors(list(
    list(quote(file_server(root, private = "yes")), "`private` must be TRUE or FALSE, not a string."),
    list(quote(serve_content(list(REQUEST_METHOD = "GET"), "x", private = NA)),
         "`private` must be TRUE or FALSE, not NA.")
  ))
})

test_that("headers may be a function of the path relative to the root", {
  root <- local_served_site()
  seen <- character()
  files <- file_server(root, max_age = 60, headers = function(path) {
    seen <<- c(seen, path)
    if (startsWith(path, "assets/")) {
      list(`Cache-Control` = "public, max-age=31536000, immutable")
    } else {
      c(`X-Path` = path)
    }
  })
  get <- function(path, ...) files(list(REQUEST_METHOD = "GET", PATH_INFO = path, ...))
  cases <- list(
    list("/", "index.html", "public, max-age=60"),
    list("/docs/", "docs/index.html", "public, max-age=60"),
    list("/caf%C3%A9/../index.html", NULL, NULL),
    list("/assets/app.js", "assets/app.js", "public, max-age=31536000, immutable"),
    list("/data.bin", "data.bin", "public, max-age=60")
  )
  for (case in cases) {
    seen <- character()
    r <- get(case[[1]])
    if (is.null(case[[2]])) {
      expect_identical(r$status, 404L)
      expect_length(seen, 0L)
      next
    }
    expect_identical(seen, case[[2]], label = case[[1]])
    expect_identical(r$headers$`Cache-Control`, case[[3]], label = case[[1]])
    # Called again for an answer that was kept, and for its 304.
    seen <- character()
    again <- get(case[[1]], HTTP_IF_NONE_MATCH = r$headers$ETag)
    expect_identical(again$status, 304L)
    expect_identical(again$headers$`Cache-Control`, case[[3]], label = case[[1]])
    expect_identical(seen, case[[2]])
  }
  # A function whose fields change gets them on the next request.
  value <- "one"
  files <- file_server(root, headers = function(path) list(`X-Value` = value))
  for (v in c("one", "two", "three")) {
    value <- v
    r <- files(list(REQUEST_METHOD = "GET", PATH_INFO = "/data.bin"))
    expect_identical(r$headers$`X-Value`, v)
  }
  # A function that fails, or gives what is no fields, is an error of
  # file_server().
  for (bad in list(function(path) stop("no such policy"), function(path) 42,
                   function() list(), function(path) list(`Content-Length` = "5"))) {
    files <- file_server(root, headers = bad)
    err <- expect_error(files(list(REQUEST_METHOD = "GET", PATH_INFO = "/data.bin")),
                        class = "tavrik_error")
    expect_identical(deparse(conditionCall(err)[[1]]), "file_server")
  }
})

test_that("a headers function is called once for each request", {
  root <- local_served_site()
  calls <- 0L
  policy <- function(path) {
    calls <<- calls + 1L
    list(`Cache-Control` = "no-cache")
  }
  files <- file_server(root, headers = policy)
  tag <- files(list(REQUEST_METHOD = "HEAD", PATH_INFO = "/data.bin"))$headers$ETag
  requests <- list(
    list(REQUEST_METHOD = "GET"), list(REQUEST_METHOD = "HEAD"),
    list(REQUEST_METHOD = "GET", HTTP_IF_NONE_MATCH = tag),
    list(REQUEST_METHOD = "HEAD", HTTP_IF_NONE_MATCH = tag),
    list(REQUEST_METHOD = "GET", HTTP_RANGE = "bytes=0-9"),
    list(REQUEST_METHOD = "GET", HTTP_ACCEPT_ENCODING = "gzip")
  )
  serve <- list(file_server = function(req) files(req),
                serve_dir = function(req) serve_dir(req, root, headers = policy))
  for (name in names(serve)) {
    for (request in requests) {
      # Twice: once as met first, once as kept.
      for (round in 1:2) {
        calls <- 0L
        r <- serve[[name]](c(request, list(PATH_INFO = "/data.bin")))
        label <- paste(name, paste(unlist(request), collapse = " "), round)
        expect_identical(r$headers$`Cache-Control`, "no-cache", label = label)
        expect_identical(calls, 1L, label = label)
      }
    }
  }
})

test_that("fallthrough lets other routes answer what names no file", {
  root <- local_served_site()
  files <- file_server(root, fallthrough = TRUE)
  api <- function(req) list(status = 200L, headers = list(), body = "api")
  app <- function(req) {
    answer <- files(req)
    if (is.null(answer)) api(req) else answer
  }
  ask <- function(method, path) app(list(REQUEST_METHOD = method, PATH_INFO = path))
  # Each request, and the status that the files answer it with.
  cases <- list(
    list("GET", "/nothing", NULL), list("POST", "/data.bin", NULL),
    list("DELETE", "/docs", NULL), list("GET", "/%zz", NULL), list("GET", "/.env", NULL),
    list("GET", "/../x", NULL), list("GET", "/docs", 301L), list("GET", "/data.bin", 200L),
    list("HEAD", "/", 200L)
  )
  for (case in cases) {
    r <- ask(case[[1]], case[[2]])
    label <- paste(case[[1]], case[[2]])
    if (is.null(case[[3]])) {
      expect_identical(r$body, "api", label = label)
    } else {
      expect_identical(r$status, case[[3]], label = label)
    }
  }
  # Under a prefix, paths outside it are the other routes'.
  files <- file_server(root, prefix = "/static", fallthrough = TRUE)
  expect_null(files(list(REQUEST_METHOD = "GET", PATH_INFO = "/api/items")))
  expect_identical(files(list(REQUEST_METHOD = "GET", PATH_INFO = "/static/data.bin"))$status,
                   200L)
})

test_that("bad options are errors of file_server() and run_file_server()", {
  root <- local_served_site()
  index <- file.path(root, "index.html")
  expect_errors(list(
    list(quote(file_server(index)), "`root` must name a directory that exists, not \".*\"\\.$"),
    list(quote(file_server(NULL)), "^`root` must name a directory that exists, not NULL\\.$"),
    list(quote(file_server(root, prefix = "static")), "^`prefix` must be"),
    list(quote(file_server(root, index = NA_character_)), "^`index` must be the names of files"),
    list(quote(file_server(root, dotfiles = "yes")), "^`dotfiles` must be TRUE or FALSE"),
    list(quote(file_server(root, headers = list(1))), "^`headers` must be a named list"),
    list(quote(file_server(root, headers = c(`Transfer-Encoding` = "chunked"))),
         "^`headers` must not give Transfer-Encoding"),
    list(quote(file_server(root, max_age = -1)),
         "^`max_age` must be a whole number of seconds from 0 up, or NULL, not -1\\.$"),
    list(quote(file_server(root, max_age = 1.5)), "^`max_age` must be"),
    list(quote(file_server(root, max_age = "60")), "^`max_age` must be"),
    list(quote(file_server(root, immutable = TRUE)), "^`immutable` needs `max_age`"),
    list(quote(file_server(root, immutable = NA, max_age = 1)),
         "^`immutable` must be TRUE or FALSE"),
    list(quote(file_server(root, fallthrough = 1)), "^`fallthrough` must be TRUE or FALSE"),
    list(quote(file_server(root, max_ranges = 0)), "^`max_ranges` must be"),
    list(quote(file_server(root, media_chunk = -5)), "^`media_chunk` must be"),
    list(quote(file_server(root, async = "yes")), "^`async` must be TRUE, FALSE or NULL, not a string\\.$"),
    list(quote(file_server(root, precompressed = ".gz")), "^`precompressed` must be"),
    list(quote(file_server(root, gzip = "no")), "^`gzip` must be TRUE or FALSE"),
    list(quote(run_file_server(index)), "^`root` must name a directory"),
    list(quote(run_file_server(root, port = 70000)),
         "^`port` must be a whole number from 1 to 65535, not 70000\\.$"),
    list(quote(run_file_server(root, host = "")), "^`host` must be an address"),
    list(quote(run_file_server(root, max_age = -1)), "^`max_age` must be"),
    list(quote(run_file_server(root, maxage = 60)),
         "^`\\.\\.\\.` must name options of file_server\\(\\), not \"maxage\"\\.$"),
    list(quote(run_file_server(root, "127.0.0.1", 8080, 60)), "^`\\.\\.\\.` must name options")
  ), pattern = TRUE)
})

test_that("a file that changes between two requests is seen at once", {
  root <- local_served_site()
  path <- file.path(root, "data.bin")
  files <- file_server(root)
  get <- function(...) files(list(REQUEST_METHOD = "GET", PATH_INFO = "/data.bin", ...))
  reads <- local_read_count()
  # The clock runs ahead, so that the file's change time has settled and
  # its bytes are kept.
  local_clock(Sys.time() + 60)
  first <- get()
  expect_identical(get(), first)
  expect_identical(reads(), 1L)
  # A new size; then the same size with the modification time put back,
  # which only the change time tells; then the same size with a time in
  # the same second, which the tag tells but Last-Modified does not.
  second <- .POSIXct(floor(unclass(Sys.time())) - 300)
  versions <- list(
    list(bytes = as.raw(rep(1L, 3000)), time = second + 0.2),
    list(bytes = as.raw(rep(2L, 3000)), time = second + 0.2),
    list(bytes = as.raw(rep(3L, 3000)), time = second + 0.7)
  )
  tags <- character()
  modified <- character()
  for (v in versions) {
    writeBin(v$bytes, path)
    Sys.setFileTime(path, v$time)
    r <- get()
    expect_identical(r$body, v$bytes)
    tags <- c(tags, r$headers$ETag)
    modified <- c(modified, r$headers$`Last-Modified`)
    # A 304 only for the tag of the version that is there.
    expect_identical(get(HTTP_IF_NONE_MATCH = r$headers$ETag)$status, 304L)
    expect_identical(get(HTTP_IF_NONE_MATCH = first$headers$ETag)$status, 200L)
  }
  expect_identical(tags[[2]], tags[[1]])
  expect_false(tags[[3]] == tags[[2]])
  expect_identical(modified[[3]], modified[[1]])
  # A file removed, and one made unreadable, are seen at once too.
  Sys.chmod(path, "000")
  if (file.access(path, 4L) != 0L) expect_identical(get()$status, 404L)
  Sys.chmod(path, "644")
  unlink(path)
  expect_identical(get()$status, 404L)
})

test_that("kept bodies are served, and only for the version whose bytes they are", {
  root <- withr::local_tempdir()
  path <- file.path(root, "notes.txt")
  then <- Sys.time() - 600
  writeLines(rep("a line of notes to keep", 100), path)
  Sys.setFileTime(path, then)
  # The clock runs ahead, past the time a change takes to settle, so that
  # bodies are kept and served from what is kept.
  local_clock(Sys.time() + 60)
  reads <- local_read_count()
  files <- file_server(root)
  codings <- list(NULL, "gzip", "gzip, deflate, br, zstd", "identity")
  get <- function(coding, ...) {
    files(list(REQUEST_METHOD = "GET", PATH_INFO = "/notes.txt",
               HTTP_ACCEPT_ENCODING = coding, ...))
  }
  check_version <- function(bytes) {
    before <- reads()
    for (coding in codings) {
      for (round in 1:3) {
        r <- get(coding)
        expect_identical(decoded_body(r), bytes, label = paste(coding, round))
        # A 304 for the tag it carries, kept too.
        expect_identical(get(coding, HTTP_IF_NONE_MATCH = r$headers$ETag)$status, 304L)
      }
    }
    # One read of each version: every other body was the one kept.
    expect_identical(reads() - before, 1L)
  }
  first <- readBin(path, "raw", 1e4)
  check_version(first)
  # The same size and modification time, new bytes, as cp -p, rsync -t and
  # tar x leave a file: only the change time tells.
  second <- first
  second[1:4] <- charToRaw("A LI")
  writeBin(second, path)
  Sys.setFileTime(path, then)
  check_version(second)
  # A new modification time, then a new size.
  Sys.setFileTime(path, then + 1)
  check_version(second)
  third <- c(second, charToRaw("more\n"))
  writeBin(third, path)
  Sys.setFileTime(path, then + 1)
  check_version(third)
})

test_that("a hot file stays kept across a scan of 10,000 cold files", {
  root <- withr::local_tempdir()
  cold <- sprintf("cold-%05d.txt", 1:10000)
  for (name in c("hot.txt", cold)) writeLines(name, file.path(root, name))
  Sys.setFileTime(file.path(root, c("hot.txt", cold)), Sys.time() - 600)
  local_clock(Sys.time() + 60)
  files <- file_server(root)
  get <- function(name) files(list(REQUEST_METHOD = "GET", PATH_INFO = paste0("/", name)))
  reads <- local_read_count()
  expect_identical(rawToChar(get("hot.txt")$body), "hot.txt\n")
  for (i in seq_along(cold)) {
    expect_identical(get(cold[[i]])$status, 200L)
    if (i %% 50L == 0L) get("hot.txt")
  }
  # The hot file was read once; every cold file once.
  expect_identical(reads(), 1L + length(cold))
  cache <- environment(files)$config$cache
  expect_lte(cache$count, 4096L)
  expect_identical(length(ls(cache$entries)), cache$count)
  # The coldest went first: the first cold files are gone, the last kept.
  expect_null(cache$entries[[file.path(normalizePath(root), cold[[1]])]])
  expect_false(is.null(cache$entries[[file.path(normalizePath(root), cold[[10000]])]]))
})

test_that("kept bytes stay within their bound, the least used going first", {
  root <- withr::local_tempdir()
  names <- sprintf("part-%d.bin", 1:8)
  for (name in names) writeBin(as.raw(sample(0:255, 300000, replace = TRUE)), file.path(root, name))
  Sys.setFileTime(file.path(root, names), Sys.time() - 600)
  local_clock(Sys.time() + 60)
  withr::local_options(tavrik.cache_mib = 1, tavrik.cache_files = 5)
  files <- file_server(root)
  cache <- environment(files)$config$cache
  get <- function(name) files(list(REQUEST_METHOD = "GET", PATH_INFO = paste0("/", name)))
  reads <- local_read_count()
  for (name in names) {
    get(name)
    get(names[[1]])
    expect_lte(cache$bytes, 2^20)
    expect_lte(cache$count, 5L)
  }
  # The file asked for all along was read once.
  expect_identical(reads(), length(names))
  # Bodies larger than a piece are never kept.
  writeBin(as.raw(rep(1L, 2e6)), file.path(root, "large.bin"))
  Sys.setFileTime(file.path(root, "large.bin"), Sys.time() - 600)
  get("large.bin")
  expect_null(cache$entries[[file.path(normalizePath(root), "large.bin")]]$bytes)

  for (bad in list(-1, 1.5, "64", NA)) {
    withr::local_options(tavrik.cache_files = bad)
    expect_error(file_server(root), "^The option tavrik.cache_files must be",
                 class = "tavrik_error")
  }
  withr::local_options(tavrik.cache_files = 10, tavrik.cache_mib = -1)
  expect_error(file_server(root), "^The option tavrik.cache_mib must be", class = "tavrik_error")
})

# Starts `Rscript -e code` in the background until the calling test ends,
# when it is stopped by its process id and checked to be gone.  Returns its
# process id, the file of what it writes, and the file that gets its exit
# status once it has ended.
local_rscript <- function(code, env = parent.frame()) {
  log <- tempfile()
  pid_file <- tempfile()
  status <- tempfile()
  system2("sh", c("-c", shQuote(paste(
    "(", shQuote(file.path(R.home("bin"), "Rscript")), "-e", shQuote(code), ">", shQuote(log),
    "2>&1 & echo $! >", shQuote(pid_file), "; wait $!; echo $? >", shQuote(status),
    ") 2>/dev/null &"
  ))))
  deadline <- Sys.time() + 10
  while (!file.exists(pid_file) && Sys.time() < deadline) Sys.sleep(0.05)
  pid <- as.integer(readLines(pid_file))
  withr::defer({
    if (dir.exists(sprintf("/proc/%d", pid))) tools::pskill(pid)
    deadline <- Sys.time() + 10
    while (dir.exists(sprintf("/proc/%d", pid)) && Sys.time() < deadline) Sys.sleep(0.05)
    expect_false(dir.exists(sprintf("/proc/%d", pid)), label = "the R process, stopped")
  }, envir = env)
  list(pid = pid, log = log, status = status)
}

test_that("run_file_server() serves a folder on either engine, lists folders, says where, and stops on Ctrl+C", {
  root <- local_served_site()
  need_package("httpuv")
  need_package("nanonext")
  need_package("curl")
  need(file.exists("/proc/self"), "Linux's /proc, to see a process end")
  for (engine in engines) {
    port <- httpuv::randomPort(host = "127.0.0.1")
    # The port as a user types it, in quotes, for one of them.
    given <- if (engine == "httpuv") deparse(as.character(port)) else port
    code <- sprintf("tavrik::run_file_server(%s, port = %s, max_age = 60, engine = %s)",
                    deparse(root), given, deparse(engine))
    server <- local_rscript(code)
    url <- sprintf("http://127.0.0.1:%d/", port)
    deadline <- Sys.time() + 30
    repeat {
      r <- tryCatch(curl::curl_fetch_memory(url), error = function(e) NULL)
      if (!is.null(r) || Sys.time() > deadline) break
      Sys.sleep(0.1)
    }
    expect_identical(r$status_code, 200L, label = engine)
    expect_identical(rawToChar(r$content), "<h1>Home</h1>\n")
    fields <- curl::parse_headers_list(r$headers)
    expect_identical(fields$`cache-control`, "public, max-age=60")
    expect_false(is.null(fields$date))
    # A folder without an index is listed, as python3 -m http.server does.
    listed <- curl::curl_fetch_memory(paste0(url, "empty/"))
    expect_identical(listed$status_code, 200L, label = engine)
    expect_match(rawToChar(listed$content), "<title>Index of /empty/</title>", fixed = TRUE)
    # Ctrl+C stops it quietly, with status 0, as python3 -m http.server.
    tools::pskill(server$pid, tools::SIGINT)
    deadline <- Sys.time() + 20
    while (!file.exists(server$status) && Sys.time() < deadline) Sys.sleep(0.1)
    expect_identical(readLines(server$status), "0", label = engine)
    # R writes a line break on an interrupt; nothing else follows.
    shown <- readLines(server$log)
    why <- c(httpuv = "which sends large files from the disk",
             nanonext = "holding bodies of up to 448 MiB in memory, within a budget of 1 GiB")
    expect_identical(shown[nzchar(shown)], sprintf(
      "Serving %s at http://127.0.0.1:%d/ with %s, %s (press Ctrl+C to stop)",
      normalizePath(root), port, engine, why[[engine]]))
  }
})

test_that("run_file_server() chooses nanonext for a folder whose files fit its memory, else httpuv", {
  need_package("httpuv")
  need_package("nanonext")
  need(file.exists("/proc/self"), "Linux's /proc, to see a process end")
  root <- local_served_site()
  big <- local_sparse_file(6e8)
  file.rename(big, file.path(root, "docs", "big.bin"))
  first_line <- function() {
    port <- httpuv::randomPort(host = "127.0.0.1")
    server <- local_rscript(sprintf("tavrik::run_file_server(%s, port = %d)",
                                    deparse(root), port))
    deadline <- Sys.time() + 30
    while (!(file.exists(server$log) && length(readLines(server$log, warn = FALSE))) &&
             Sys.time() < deadline) {
      Sys.sleep(0.1)
    }
    readLines(server$log, warn = FALSE)[[1]]
  }
  expect_match(first_line(), paste0(
    " with httpuv, as docs/big.bin \\(600 MB\\) is larger than the bodies that nanonext ",
    "sends within its memory budget \\(press Ctrl\\+C to stop\\)$"))
  unlink(file.path(root, "docs", "big.bin"))
  expect_match(first_line(), " with nanonext, holding bodies of up to 448 MiB in memory")
})

test_that("run_file_server() on a port that is taken says so, and announces nothing", {
  root <- local_served_site()
  need_package("httpuv")
  need_package("nanonext")
  port <- httpuv::randomPort(host = "127.0.0.1")
  taken <- httpuv::startServer("127.0.0.1", port, list(call = function(req) NULL))
  withr::defer(httpuv::stopServer(taken))
  for (engine in engines) {
    shown <- character()
    err <- withCallingHandlers(
      expect_error(run_file_server(root, port = port, engine = engine), class = "tavrik_error"),
      message = function(m) {
        shown <<- c(shown, conditionMessage(m))
        invokeRestart("muffleMessage")
      }
    )
    expect_match(conditionMessage(err),
                 sprintf("^run_file_server\\(\\) could not listen on 127[.]0[.]0[.]1 port %d: .+", port),
                 label = engine)
    expect_identical(deparse(conditionCall(err)[[1]]), "run_file_server")
    expect_identical(shown, character(), label = engine)
  }
  expect_errors(list(
    list(quote(run_file_server(root, engine = "apache")),
         "`engine` must be \"nanonext\", \"httpuv\" or NULL, not \"apache\"."),
    list(quote(run_file_server(root, port = "80x")),
         "`port` must be a whole number from 1 to 65535, not a string.")
  ))
})

test_that("a single-page app's routes get its page; missing assets and refused paths do not", {
  root <- local_served_site()
  writeLines("<div id=app></div>", file.path(root, "app.html"))
  files <- file_server(root, fallback = "app.html", index = c("start.html", "index.html"),
                       max_age = 60)
  ask <- function(path, method = "GET", ...) {
    files(list(REQUEST_METHOD = method, PATH_INFO = path, ...))
  }
  page <- readBin(file.path(root, "app.html"), "raw", 100)
  tag <- ask("/app.html")$headers$ETag
  # Each path, and what it gets: the page, a file of its own, or a status.
  cases <- list(
    list("/users/42", "page"), list("/settings/", "page"), list("/a/b/c", "page"),
    list("/empty/", "page"), list("/", "index"), list("/docs/", "docs"),
    list("/app.js", 404L), list("/assets/missing.css", 404L), list("/.env", 404L),
    list("/%2e%2e/users", 404L), list("/%zz", 400L), list("/docs", 301L)
  )
  for (case in cases) {
    r <- ask(case[[1]])
    want <- case[[2]]
    if (is.integer(want)) {
      expect_identical(r$status, want, label = case[[1]])
      next
    }
    expect_identical(r$status, 200L, label = case[[1]])
    if (want == "page") {
      expect_identical(r$body, page, label = case[[1]])
      # With the page's own validators, and its policy.
      expect_identical(r$headers$ETag, tag, label = case[[1]])
      expect_identical(r$headers$`Cache-Control`, "public, max-age=60", label = case[[1]])
    }
  }
  # The index files in the order given: index.html where there is no
  # start.html; start.html where there is.
  expect_identical(rawToChar(ask("/")$body), "<h1>Home</h1>\n")
  writeLines("start", file.path(root, "start.html"))
  expect_identical(rawToChar(ask("/")$body), "start\n")
  # HEAD, and a 304 for the page's tag.
  expect_identical(ask("/users/42", "HEAD")$headers$`Content-Length`, as.character(length(page)))
  expect_identical(ask("/users/42", HTTP_IF_NONE_MATCH = tag)$status, 304L)
  # A fallback that is gone gives 404.
  unlink(file.path(root, "app.html"))
  expect_identical(ask("/users/42")$status, 404L)
  expect_errors(list(
    list(quote(file_server(root, fallback = "/index.html")),
         "`fallback` must be NULL or the path of a file relative to `root`, such as \"index.html\", not \"/index.html\"."),
    list(quote(file_server(root, fallback = "../x.html")),
         "`fallback` must be NULL or the path of a file relative to `root`, such as \"index.html\", not \"../x.html\"."),
    list(quote(file_server(root, fallback = c("a", "b"))),
         "`fallback` must be NULL or the path of a file relative to `root`, such as \"index.html\", not a character vector."),
    list(quote(file_server(root, index = c("index.html", NA))),
         "`index` must be the names of files, tried in order, or NULL, not a character vector."),
    list(quote(file_server(root, etag = '"v1"')),
         "`etag` must be TRUE, FALSE or \"content\" for a folder: one tag would stand for every file in it.")
  ))
})

test_that("etag = \"content\" gives the tag of the bytes, once for each version, whatever the times", {
  make_replica <- function(mtime) {
    root <- withr::local_tempdir(.local_envir = parent.frame())
    set.seed(42)
    writeBin(as.raw(sample(0:255, 3e6, replace = TRUE)), file.path(root, "large.bin"))
    writeLines(rep("a line of a page", 200), file.path(root, "page.html"))
    Sys.setFileTime(list.files(root, full.names = TRUE), mtime)
    root
  }
  roots <- list(make_replica(Sys.time() - 7200), make_replica(Sys.time() - 3600))
  # The clock runs ahead, so that the files' change times have settled and
  # their bytes are kept.
  local_clock(Sys.time() + 60)
  servers <- lapply(roots, file_server, etag = "content")
  ask <- function(server, path, ...) {
    server(list(REQUEST_METHOD = "GET", PATH_INFO = path, ...))
  }
  reads <- local_read_count()
  # A small file's tag is ready at once: the same on both replicas, that
  # of serve_content(), and its gzip's the weak form of it.
  page <- lapply(servers, ask, "/page.html")
  expect_identical(page[[1]]$headers$ETag, page[[2]]$headers$ETag)
  expect_false(identical(page[[1]]$headers$`Last-Modified`, page[[2]]$headers$`Last-Modified`))
  expect_identical(page[[1]]$headers$ETag,
                   serve_content(list(REQUEST_METHOD = "GET"), page[[1]]$body)$headers$ETag)
  zipped <- lapply(servers, ask, "/page.html", HTTP_ACCEPT_ENCODING = "gzip")
  expect_identical(zipped[[1]]$headers$ETag, paste0("W/", page[[1]]$headers$ETag))
  expect_identical(zipped[[2]]$headers$ETag, zipped[[1]]$headers$ETag)
  # Each replica's tag gives 304 on the other, over If-Modified-Since.
  expect_identical(ask(servers[[2]], "/page.html", HTTP_IF_NONE_MATCH = page[[1]]$headers$ETag,
                       HTTP_IF_MODIFIED_SINCE = "Thu, 01 Jan 1970 00:00:00 GMT")$status, 304L)
  # A large file's tag is made in the background: the tag of its size and
  # time until it is ready, then the tag of its bytes, on both.
  first <- ask(servers[[1]], "/large.bin")$headers$ETag
  expect_match(first, '^"3000000-[0-9]+"$')
  deadline <- Sys.time() + 30
  tags <- function() vapply(servers, function(s) {
    s(list(REQUEST_METHOD = "HEAD", PATH_INFO = "/large.bin"))$headers$ETag
  }, "")
  while (length(unique(tags())) > 1L && Sys.time() < deadline) later::run_now(0.1)
  large <- tags()
  expect_identical(large[[1]], large[[2]])
  expect_match(large[[1]], '^"3000000-[0-9a-f]{16}"$')
  r <- ask(servers[[2]], "/large.bin", HTTP_RANGE = "bytes=10-19", HTTP_IF_RANGE = large[[1]])
  expect_identical(r$status, 206L)
  before <- reads()
  for (i in 1:5) lapply(servers, ask, "/page.html")
  # Kept: no read, no hash again.
  expect_identical(reads(), before)
  # A change on both: a new tag on both, and the old one gives no 304.
  for (root in roots) {
    writeLines(rep("another line of a page", 200), file.path(root, "page.html"))
  }
  again <- lapply(servers, ask, "/page.html", HTTP_IF_NONE_MATCH = page[[1]]$headers$ETag)
  expect_identical(vapply(again, `[[`, 0L, "status"), c(200L, 200L))
  expect_identical(again[[1]]$headers$ETag, again[[2]]$headers$ETag)
  expect_false(identical(again[[1]]$headers$ETag, page[[1]]$headers$ETag))
})

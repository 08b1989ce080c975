# The README's recipes for plumber, run with a real plumber: serve_file()
# in an endpoint, and file_server() mounted as a filter beside the
# endpoints, which answers what it has and lets the rest fall through.

test_that("file_server() as a plumber filter serves files beside the endpoints", {
  need_package("plumber")
  root <- tempfile("plumber-", tmpdir = "/tmp")
  dir.create(root)
  withr::defer(unlink(root, recursive = TRUE))
  writeLines("<h1>Home</h1>", file.path(root, "index.html"))
  video <- as.raw(sample(0:255, 3e6, replace = TRUE))
  writeBin(video, file.path(root, "video.mp4"))
  Sys.setFileTime(list.files(root, full.names = TRUE), Sys.time() - 60)
  url <- local_r_script(function(port) c(
    "library(plumber)",
    sprintf("setwd(%s)", deparse(root)),
    "files <- tavrik::file_server('.', fallthrough = TRUE, async = FALSE)",
    "pr() |>",
    "  pr_filter('files', function(req, res) {",
    "    answer <- files(req)",
    "    if (is.null(answer)) return(forward())",
    "    res$status <- answer$status",
    "    for (field in names(answer$headers)) res$setHeader(field, answer$headers[[field]])",
    "    res$body <- answer$body",
    "    res",
    "  }) |>",
    "  pr_get('/api/hello', function() list(hello = 'world')) |>",
    "  pr_get('/video', function(req, res) {",
    "    answer <- tavrik::serve_file(req, 'video.mp4', async = FALSE)",
    "    res$status <- answer$status",
    "    for (field in names(answer$headers)) res$setHeader(field, answer$headers[[field]])",
    "    res$body <- answer$body",
    "    res",
    "  }) |>",
    sprintf("  pr_run(port = %d, docs = FALSE, quiet = TRUE)", port)
  ))
  handle <- function(...) {
    h <- curl::new_handle(http_content_decoding = 0L)
    curl::handle_setheaders(h, ...)
    h
  }
  get <- function(path, ...) {
    r <- curl::curl_fetch_memory(paste0(sub("/$", "", url), path), handle(...))
    r$fields <- curl::parse_headers_list(r$headers)
    r
  }
  home <- get("/")
  expect_identical(home$status_code, 200L)
  expect_identical(rawToChar(home$content), "<h1>Home</h1>\n")
  expect_identical(get("/", `If-None-Match` = home$fields$etag)$status_code, 304L)
  expect_identical(rawToChar(get("/api/hello", `Accept-Encoding` = "identity")$content),
                   '{"hello":["world"]}')
  expect_identical(get("/nothing")$status_code, 404L)
  for (path in c("/video.mp4", "/video")) {
    r <- get(path, Range = "bytes=100-199")
    expect_identical(r$status_code, 206L, label = path)
    expect_identical(r$content, video[101:200], label = path)
    r <- get(path, Range = "bytes=1000-")
    expect_identical(r$content, video[1001:3e6], label = path)
  }
})

# An API whose /report is computed by a lazy body behind a tag, in at most
# three lines of the endpoint, and whose /calls tells how often the body
# was computed; run by `runner`, R code that serves the file `api` at `port`.
local_report_api <- function(endpoint, runner, env = parent.frame()) {
  api <- tempfile("api-", tmpdir = "/tmp", fileext = ".R")
  writeLines(c(
    "calls <- 0",
    "make_report <- function() { calls <<- calls + 1; strrep('a,b,c\\n', 500) }",
    "report_version <- function() '\"v1\"'",
    endpoint,
    "#* @get /calls",
    "#* @serializer text",
    "function() calls"
  ), api)
  Sys.chmod(api, "644")
  withr::defer(unlink(api), envir = env)
  local_r_script(function(port) sprintf(runner, deparse(api), port), env = env)
}

# Expects the report API at `url` to answer by tavrik's rules, and to
# compute the report only for the answers that send it.
expect_report_api <- function(url) {
  get <- function(path, ...) {
    h <- curl::new_handle(http_content_decoding = 0L)
    curl::handle_setheaders(h, `Accept-Encoding` = "", ...)
    r <- curl::curl_fetch_memory(paste0(sub("/$", "", url), path), h)
    r$fields <- curl::parse_headers_list(r$headers)
    r
  }
  calls <- function() as.numeric(rawToChar(get("/calls")$content))
  first <- get("/report")
  expect_identical(first$status_code, 200L)
  expect_identical(first$fields$etag, '"v1"')
  expect_identical(rawToChar(first$content), strrep("a,b,c\n", 500))
  expect_identical(calls(), 1)
  for (i in 1:3) {
    r <- get("/report", `If-None-Match` = '"v1"')
    expect_identical(r$status_code, 304L)
    expect_length(r$content, 0L)
  }
  expect_identical(get("/report", `If-Match` = '"v0"')$status_code, 412L)
  # Revalidation computed nothing.
  expect_identical(calls(), 1)
  # HEAD, by the endpoint's @head: the length of the GET, and no body.
  h <- curl::new_handle(nobody = TRUE)
  curl::handle_setheaders(h, `Accept-Encoding` = "")
  head <- curl::curl_fetch_memory(paste0(sub("/$", "", url), "/report"), h)
  expect_identical(head$status_code, 200L)
  expect_identical(curl::parse_headers_list(head$headers)$`content-length`, "3000")
  expect_length(head$content, 0L)
  # The length of a lazy body is known once it is made.
  expect_identical(calls(), 2)
  r <- get("/report", Range = "bytes=6-11")
  expect_identical(r$status_code, 206L)
  expect_identical(rawToChar(r$content), "a,b,c\n")
  expect_identical(r$fields$`content-range`, "bytes 6-11/3000")
  expect_identical(calls(), 3)
}

test_that("plumber 1.x answers with serve_content() in three lines, and a 304 computes nothing", {
  need_package("plumber")
  url <- local_report_api(c(
    "#* @get /report",
    "#* @head /report",
    "function(req, res) {",
    "  answer <- tavrik::serve_content(req, make_report, type = 'text/csv', etag = report_version())",
    "  tavrik::plumber_response(answer, res)",
    "}"
  ), "plumber::pr_run(plumber::pr(%s), port = %d, docs = FALSE, quiet = TRUE)")
  expect_report_api(url)
})

test_that("plumber2 answers with serve_content() in three lines, and a 304 computes nothing", {
  need_package("plumber2")
  url <- local_report_api(c(
    "#* @get /report",
    "#* @head /report",
    "#* @serializer none",
    "function(request, response) {",
    "  answer <- tavrik::serve_content(request$origin, make_report, type = 'text/csv', etag = report_version())",
    "  tavrik::plumber_response(answer, response)",
    "}"
  ), "plumber2::api_run(plumber2::api(%s, port = %d), block = TRUE, showcase = FALSE, silent = TRUE)")
  expect_report_api(url)
})

test_that("an httpuv app answers with serve_content(), and a 304 computes nothing", {
  calls <- 0L
  make_report <- function() {
    calls <<- calls + 1L
    strrep("a,b,c\n", 500)
  }
  url <- local_http_server(function(req) {
    if (req$PATH_INFO == "/calls") {
      return(list(status = 200L, headers = list(`Content-Type` = "text/plain"),
                  body = as.character(calls)))
    }
    serve_content(req, make_report, type = "text/csv", etag = '"v1"')
  })
  # The curl package's requests are served by this process as they wait.
  pool <- curl::new_pool()
  get <- function(path, ...) {
    h <- curl::new_handle(http_content_decoding = 0L)
    curl::handle_setheaders(h, `Accept-Encoding` = "", ...)
    fetch(paste0(url, sub("^/", "", path)), h, pool)
  }
  expect_identical(get("/report")$status_code, 200L)
  for (i in 1:3) expect_identical(get("/report", `If-None-Match` = '"v1"')$status_code, 304L)
  expect_identical(calls, 1L)
  # A client that takes gzip gets it from httpuv, under a weak tag.
  h <- curl::new_handle(http_content_decoding = 0L)
  curl::handle_setheaders(h, `Accept-Encoding` = "gzip")
  zipped <- fetch(paste0(url, "report"), h, pool)
  expect_identical(zipped$fields$`content-encoding`, "gzip")
  expect_identical(zipped$fields$etag, 'W/"v1"')
  expect_identical(calls, 2L)
})

test_that("plumber_response() says what it cannot copy", {
  expect_errors(list(
    list(quote(plumber_response("ok", new.env())),
         "`answer` must be a response of tavrik's, a list with `status` and `headers`, or a promise of one, not a string."),
    list(quote(plumber_response(list(status = 200L, headers = list()), list())),
         "`res` must be the response object that plumber gives an endpoint, not a list.")
  ))
})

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

# serve_dir(): from the URL to a file, safely, behind a real httpuv server
# driven by the curl package, which sends each path as it is written.

# The fixture: a root with an index, a subdirectory with one and one
# without, a dotfile, a symbolic link to a file outside, and secrets beside
# the root and in its parent.  Returns the root and the secret's text.
local_site <- function(env = parent.frame()) {
  top <- withr::local_tempdir(.local_envir = env)
  parent <- file.path(top, "parent")
  root <- file.path(parent, "www")
  dir.create(file.path(root, "docs"), recursive = TRUE)
  dir.create(file.path(root, "empty"))
  dir.create(file.path(root, "https:evil.com"))
  secret <- "the secret bytes 8f2c"
  writeLines(secret, file.path(parent, "secret.txt"))
  writeLines(secret, file.path(top, "secret.txt"))
  writeLines(secret, file.path(root, ".env"))
  writeLines("<h1>Home</h1>", file.path(root, "index.html"))
  writeLines("<h1>Docs</h1>", file.path(root, "docs", "index.html"))
  writeBin(as.raw(0:255), file.path(root, "docs", "data.bin"))
  writeLines("caf\u00e9", file.path(root, "caf\u00e9.txt"))
  linked <- file.symlink(file.path(parent, "secret.txt"), file.path(root, "link.txt"))
  list(root = root, secret = secret, linked = linked)
}

# Serves `root` with serve_dir(...) until the calling test ends; other
# routes answer "other".
dir_server <- function(root, env = parent.frame(), prefix = "", ...) {
  local_http_server(function(req) {
    if (nzchar(prefix) && !startsWith(req$PATH_INFO, prefix)) {
      return(list(status = 200L, headers = list(`Content-Type` = "text/plain"),
                  body = "other"))
    }
    serve_dir(req, root, prefix = prefix, ...)
  }, env)
}

# Fetches `path` from the server at `url` as it is written.
fetch_path <- function(url, path, pool, ...) {
  # As written, and without following redirects, which the tests check.
  handle <- curl::new_handle(path_as_is = TRUE, followlocation = FALSE)
  curl::handle_setheaders(handle, `Accept-Encoding` = "gzip", ...)
  fetch(paste0(sub("/$", "", url), path), handle, pool)
}

test_that("no traversal reaches a file outside the root, nor tells what exists", {
  site <- local_site()
  url <- dir_server(site$root)
  pool <- curl::new_pool()
  attempts <- c(
    "/../secret.txt", "/../../secret.txt", "/docs/../../secret.txt",
    "/%2e%2e/secret.txt", "/%2E%2E/secret.txt", "/%2e%2e/%2e%2e/secret.txt",
    "/.%2e/secret.txt", "/%252e%252e/secret.txt", "/..%2fsecret.txt",
    "/..%2Fsecret.txt", "/docs/..%2f..%2fsecret.txt", "/..%5csecret.txt",
    "/..\\secret.txt", "/%c0%ae%c0%ae/secret.txt", "/%c0%ae%c0%ae%c0%af/secret.txt",
    "/....//secret.txt", "/..../secret.txt", "/%00../secret.txt",
    "/secret.txt%00.html", "/link.txt", "/.env", "/%2eenv", "/docs/%2e%2e/.env",
    "//evil.com", "//evil.com/", "/%2f%2fevil.com", "/.", "/%2e",
    paste0("/", strrep("../", 50), "secret.txt")
  )
  for (path in attempts) {
    r <- fetch_path(url, path, pool)
    expect_true(r$status_code %in% c(400L, 404L), label = path)
    expect_false(grepl(site$secret, rawToChar(r$content), fixed = TRUE), label = path)
    expect_null(r$fields$location)
  }
  # Escapes that are not escapes are refused as such.
  for (path in c("/%zz", "/%", "/%4", "/docs/%g0")) {
    expect_identical(fetch_path(url, path, pool)$status_code, 400L, label = path)
  }
  # The symbolic link is there: the 404 comes from where it points.
  expect_true(site$linked)
})

test_that("files, indexes and redirects are answered as a browser needs", {
  site <- local_site()
  url <- dir_server(site$root)
  pool <- curl::new_pool()
  cases <- list(
    list("/", 200L, "<h1>Home</h1>\n"),
    list("/index.html", 200L, "<h1>Home</h1>\n"),
    list("/docs/", 200L, "<h1>Docs</h1>\n"),
    list("//docs//", 200L, "<h1>Docs</h1>\n"),
    list("/caf%C3%A9.txt", 200L, "caf\u00e9\n"),
    list("/empty/", 404L, NULL),
    list("/index.html/", 404L, NULL),
    list("/nothing.html", 404L, NULL),
    list("/%C3%A9", 404L, NULL)
  )
  for (case in cases) {
    r <- fetch_path(url, case[[1]], pool)
    expect_identical(r$status_code, case[[2]], label = case[[1]])
    if (!is.null(case[[3]])) {
      body <- rawToChar(r$content)
      Encoding(body) <- "UTF-8"
      expect_identical(body, case[[3]], label = case[[1]])
    }
  }
  redirects <- list(
    list("/docs", "./docs/"), list("/docs?q=1&x", "./docs/?q=1&x"),
    list("/a/../empty", NULL), list("/https:evil.com", "./https:evil.com/")
  )
  for (case in redirects) {
    r <- fetch_path(url, case[[1]], pool)
    if (is.null(case[[2]])) {
      expect_identical(r$status_code, 404L, label = case[[1]])
    } else {
      expect_identical(r$status_code, 301L, label = case[[1]])
      expect_identical(r$fields$location, case[[2]], label = case[[1]])
    }
  }
  # Dotfiles only when asked for.
  other <- dir_server(site$root, dotfiles = TRUE)
  expect_identical(rawToChar(fetch_path(other, "/.env", pool)$content),
                   paste0(site$secret, "\n"))
})

test_that("under a prefix, beside other routes, with HEAD and ranges", {
  site <- local_site()
  url <- dir_server(site$root, prefix = "/static")
  pool <- curl::new_pool()
  expect_identical(rawToChar(fetch_path(url, "/api", pool)$content), "other")
  expect_identical(fetch_path(url, "/staticx/index.html", pool)$status_code, 404L)
  r <- fetch_path(url, "/static", pool)
  expect_identical(r$status_code, 301L)
  expect_identical(r$fields$location, "./static/")
  expect_identical(rawToChar(fetch_path(url, "/static/", pool)$content), "<h1>Home</h1>\n")
  r <- fetch_path(url, "/static/docs?v=2", pool)
  expect_identical(r$fields$location, "./docs/?v=2")

  r <- fetch_path(url, "/static/docs/data.bin", pool, Range = "bytes=10-19")
  expect_identical(r$status_code, 206L)
  expect_identical(r$content, as.raw(10:19))
  expect_identical(r$fields$`content-range`, "bytes 10-19/256")
  handle <- curl::new_handle(path_as_is = TRUE, nobody = TRUE, followlocation = FALSE)
  r <- fetch(paste0(sub("/$", "", url), "/static/docs/data.bin"), handle, pool)
  expect_identical(r$status_code, 200L)
  expect_identical(r$fields$`content-length`, "256")
  expect_length(r$content, 0L)
  # The connection still serves after the HEAD, also after a HEAD that gets
  # a redirect or a 404, which carry no body then.
  expect_identical(fetch_path(url, "/static/docs/data.bin", pool)$content, as.raw(0:255))
  for (path in c("/static/docs", "/static/nothing", "/static/%zz")) {
    r <- fetch(paste0(sub("/$", "", url), path), handle, pool)
    expect_true(r$status_code %in% c(301L, 400L, 404L), label = path)
    expect_length(r$content, 0L)
    expect_identical(fetch_path(url, "/static/docs/data.bin", pool)$content, as.raw(0:255),
                     label = path)
  }
})

test_that("a method other than GET and HEAD gets 405 whatever the path", {
  site <- local_site()
  for (method in c("POST", "PUT", "PATCH", "DELETE")) {
    for (path in c("/docs", "/docs/", "/nothing", "/%zz", "/../secret.txt")) {
      r <- serve_dir(list(REQUEST_METHOD = method, PATH_INFO = path), site$root)
      expect_identical(r$status, 405L, label = paste(method, path))
      expect_identical(r$headers$Allow, "GET, HEAD")
    }
    r <- serve_dir(list(REQUEST_METHOD = method, PATH_INFO = "/p"), site$root, prefix = "/p")
    expect_identical(r$status, 405L, label = paste(method, "/p"))
  }
})

test_that("whatever the path, an answer without a warning, in time linear in its length", {
  site <- local_site()
  withr::local_options(warn = 2)
  req <- function(path) list(REQUEST_METHOD = "GET", PATH_INFO = path)
  junk <- c("", "/", "\xff\xfe", "/\xff/x", "/a\x01b", "/%00", "/%ff%fe",
            strrep("/a", 5000), paste0("/", strrep("b", 1e5)),
            paste0("/", strrep("%41", 3000)), paste0(strrep("/", 1e5), "x"),
            "/%", "/caf\u00e9.txt")
  for (i in seq_along(junk)) {
    status <- serve_dir(req(junk[[i]]), site$root)$status
    expect_true(status %in% c(200L, 301L, 400L, 404L), label = paste("path", i))
  }
  seconds <- function(n) {
    paths <- c(paste0("/", strrep("%2e%2e/", n / 7)), paste0(strrep("/", n), "x"),
               paste0("/", strrep("a/", n / 2)), paste0("/", strrep("%41", n / 3)))
    t0 <- cpu_seconds()
    for (p in paths) expect_identical(serve_dir(req(p), site$root)$status, 404L)
    cpu_seconds() - t0
  }
  # Within the bound on a path's length, which ends the work at once past it.
  expect_linear_time(seconds, 2400)
})

test_that("bad arguments are errors of serve_dir() that say what came", {
  site <- local_site()
  req <- list(REQUEST_METHOD = "GET", PATH_INFO = "/")
  cases <- list(
    list(quote(serve_dir(req, file.path(site$root, "index.html"))),
         "^`root` must name a directory that exists, not \".*index.html\"\\.$"),
    list(quote(serve_dir(req, 1)), "^`root` must name a directory that exists, not a number\\.$"),
    list(quote(serve_dir(req, site$root, prefix = "static")),
         "^`prefix` must be \"\" or a path that starts with \"/\", not \"static\"\\.$"),
    list(quote(serve_dir(req, site$root, index = "")), "^`index` must be the names of files"),
    list(quote(serve_dir(req, site$root, dotfiles = NA)),
         "^`dotfiles` must be TRUE or FALSE, not NA\\.$"),
    list(quote(serve_dir(req, site$root, headers = list(1))), "^`headers` must be"),
    list(quote(serve_dir(list(), site$root)), "^`req` must hold the request method")
  )
  expect_errors(cases, pattern = TRUE)
})

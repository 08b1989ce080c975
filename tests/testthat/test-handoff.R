# The answers that hand a file to a proxy in front (X-Accel-Redirect,
# X-Sendfile), as a handler sees them, and as a client that reaches R
# directly gets them.

local_handoff_root <- function(env = parent.frame()) {
  top <- withr::local_tempdir(.local_envir = env)
  root <- file.path(top, "data")
  dir.create(file.path(root, "docs"), recursive = TRUE)
  dir.create(file.path(top, "data-old"))
  writeLines("<h1>Docs</h1>", file.path(root, "docs", "index.html"))
  writeLines("old", file.path(top, "data-old", "file.txt"))
  writeLines("tail", file.path(root, "a b?#%\u00e9.txt"))
  writeLines("dot", file.path(root, ".env"))
  list(top = normalizePath(top), root = normalizePath(root))
}

ask <- function(method, path = "/", ...) {
  list(REQUEST_METHOD = method, PATH_INFO = path, ...)
}

test_that("a file that passes every rule of the path is handed off, escaped, with no validators", {
  site <- local_handoff_root()
  files <- file_server(site$root, handoff = handoff_nginx("/_files"), max_age = 60,
                       headers = list(`Content-Disposition` = "inline"))
  # Each request and the field it gets.
  cases <- list(
    list(ask("GET", "/docs/"), "/_files/docs/index.html", "text/html; charset=utf-8"),
    list(ask("GET", "/a%20b%3F%23%25%C3%A9.txt"), "/_files/a%20b%3F%23%25%C3%A9.txt",
         "text/plain; charset=utf-8"),
    # Preconditions and ranges are nginx's to evaluate.
    list(ask("GET", "/docs/index.html", HTTP_IF_NONE_MATCH = "*", HTTP_RANGE = "bytes=0-1"),
         "/_files/docs/index.html", "text/html; charset=utf-8")
  )
  for (case in cases) {
    r <- files(case[[1]])
    label <- case[[1]]$PATH_INFO
    expect_identical(r$status, 200L, label = label)
    expect_identical(r$headers$`X-Accel-Redirect`, case[[2]], label = label)
    expect_identical(r$headers$`Content-Type`, case[[3]], label = label)
    expect_identical(r$headers$`Cache-Control`, "public, max-age=60", label = label)
    expect_identical(r$headers$`Content-Disposition`, "inline", label = label)
    expect_identical(r$body, "")
    expect_null(r$headers$ETag)
    expect_null(r$headers$`Last-Modified`)
    expect_null(r$headers$`Content-Encoding`)
  }
  # Content-Encoding: identity where httpuv would gzip the empty body, and
  # the same fields for a HEAD, which gets no body.
  r <- files(ask("GET", "/docs/", HTTP_ACCEPT_ENCODING = "gzip, br", httpuv.version = "1.6.17"))
  expect_identical(r$headers$`Content-Encoding`, "identity")
  head <- files(ask("HEAD", "/docs/", HTTP_ACCEPT_ENCODING = "gzip, br",
                    httpuv.version = "1.6.17"))
  expect_false("body" %in% names(head))
  expect_identical(head$headers, r$headers)
  # Refused paths get the same refusal as without the handoff.
  for (path in c("/.env", "/../data-old/file.txt", "/%2e%2e/x", "/nothing", "/docs", "/%zz")) {
    expect_identical(files(ask("GET", path))[c("status", "headers")],
                     file_server(site$root)(ask("GET", path))[c("status", "headers")],
                     label = path)
  }
  expect_identical(files(ask("POST", "/docs/"))$status, 405L)
})

test_that("serve_file() hands off only the files under a folder mapped", {
  site <- local_handoff_root()
  map <- stats::setNames(c("/_data/", "/_other"), c(site$root, file.path(site$top, "docs-none")))
  dir.create(file.path(site$top, "docs-none"))
  inside <- file.path(site$root, "docs", "index.html")
  r <- serve_file(ask("GET"), inside, handoff = handoff_nginx(map))
  expect_identical(r$headers$`X-Accel-Redirect`, "/_data/docs/index.html")
  # A folder whose name starts like a mapped one is not under it.
  old <- file.path(site$top, "data-old", "file.txt")
  r <- serve_file(ask("GET"), old, handoff = handoff_nginx(map))
  expect_null(r$headers$`X-Accel-Redirect`)
  expect_identical(r$body, charToRaw("old\n"))
  # Its real path counts: a link from inside a folder to outside it is R's.
  link <- file.path(site$root, "old-link.txt")
  if (file.symlink(old, link)) {
    expect_null(serve_file(ask("GET"), link, handoff = handoff_nginx(map))$headers$`X-Accel-Redirect`)
  }
  expect_identical(serve_file(ask("GET"), file.path(site$root, "none"),
                              handoff = handoff_nginx(map))$status,
                   404L)
})

test_that("X-Sendfile carries the absolute real path, and R serves a name it cannot carry", {
  site <- local_handoff_root()
  r <- serve_file(ask("GET"), file.path(site$root, "docs", "..", "docs", "index.html"),
                  handoff = handoff_sendfile())
  expect_identical(r$headers$`X-Sendfile`, file.path(site$root, "docs", "index.html"))
  r <- file_server(site$root, handoff = handoff_sendfile())(ask("GET", "/docs/"))
  expect_identical(r$headers$`X-Sendfile`, file.path(site$root, "docs", "index.html"))
  odd <- file.path(site$root, "line\nbreak.txt")
  skip_if_not(file.create(odd), "this file system takes no line break in a name")
  writeLines("odd", odd)
  # serve_dir() refuses such a name in a URL; serve_file() sends it itself.
  r <- serve_file(ask("GET"), odd, handoff = handoff_sendfile())
  expect_null(r$headers$`X-Sendfile`)
  expect_identical(r$body, charToRaw("odd\n"))
})

test_that("bad handoff options are errors of the function called", {
  site <- local_handoff_root()
  req <- ask("GET")
  path <- file.path(site$root, "docs", "index.html")
  nginx <- handoff_nginx("/_files/")
  expect_errors(list(
    list(quote(handoff_nginx("_files/")), "^`location` must be NULL or the path"),
    list(quote(handoff_nginx("/_files?x")), "^`location` must be NULL or the path"),
    list(quote(handoff_nginx("/_files/%41")), "^`location` must be NULL or the path"),
    list(quote(handoff_nginx(c("/a/", "/b/"))), "^`location` must be the path of nginx's"),
    list(quote(handoff_nginx(NA_character_)), "^`location` must be NULL or the path"),
    list(quote(handoff_nginx(c("/no/such/folder" = "/_files/"))),
         "^`location` must be the path of nginx's"),
    list(quote(handoff_nginx(character())), "^`location` must be the path of nginx's"),
    list(quote(file_server(site$root, handoff = "/_files/")),
         "^`handoff` must be NULL, handoff_nginx\\(\\) or handoff_sendfile\\(\\), not a string"),
    list(quote(file_server(site$root, handoff = nginx, precompressed = c(gzip = ".gz"))),
         "^`precompressed` must be NULL when the proxy sends the files"),
    list(quote(serve_file(req, path, handoff = nginx)),
         "^`handoff` must name the folders that nginx's locations map")
  ), pattern = TRUE)

  # A folder mapped that holds no file served: beside the root, or an
  # other folder whose name the root's starts with.
  elsewhere <- withr::local_tempdir()
  twin <- file.path(dirname(site$root), "data-old")
  for (folder in c(elsewhere, twin)) {
    mapped <- handoff_nginx(stats::setNames("/_f/", folder))
    message <- sprintf(paste(
      "`handoff` maps the folder \"%s\", which lies outside `root` (\"%s\"): no file",
      "that the server sends can be under it. Map `root` or a folder inside it."
    ), normalizePath(folder), normalizePath(site$root))
    expect_errors(list(
      list(quote(file_server(site$root, handoff = mapped)), message),
      list(quote(serve_dir(req, site$root, handoff = mapped)), message)
    ))
  }
  # The root's own folder, one that holds it, and one inside it are mapped.
  for (folder in c(site$root, dirname(site$root), file.path(site$root, "docs"))) {
    files <- file_server(site$root, handoff = handoff_nginx(stats::setNames("/_f/", folder)))
    r <- files(ask("GET", "/docs/index.html"))
    expect_match(r$headers$`X-Accel-Redirect`, "^/_f/.*index[.]html$", label = folder)
  }
})

test_that("a client that reaches R directly gets a framed empty body, and the connection goes on", {
  site <- local_handoff_root()
  url <- local_http_server(file_server(site$root, handoff = handoff_nginx("/_files/")))
  pool <- curl::new_pool()
  handle <- curl::new_handle(http_content_decoding = 0L)
  curl::handle_setheaders(handle, `Accept-Encoding` = "gzip")
  for (i in 1:3) {
    r <- fetch(paste0(url, "docs/"), handle, pool)
    expect_identical(r$status_code, 200L)
    expect_identical(r$fields$`content-length`, "0")
    expect_identical(r$fields$`x-accel-redirect`, "/_files/docs/index.html")
    expect_length(r$content, 0L)
  }
})

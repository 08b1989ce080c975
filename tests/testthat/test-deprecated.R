# The spellings of 0.6 and 0.7 that later versions rename work for one
# minor version more, with a warning of class "deprecatedWarning", once in
# a session, that names the spelling that replaces them.

# Forgets which deprecations were shown, until the calling test ends.
local_fresh_deprecations <- function(env = parent.frame()) {
  shown <- asNamespace("tavrik")$deprecations_shown
  rm(list = ls(shown), envir = shown)
  withr::defer(rm(list = ls(shown), envir = shown), envir = env)
}

test_that("each old spelling works, and warns once, naming the new one", {
  root <- withr::local_tempdir()
  writeLines(rep("body { color: black; }", 100), file.path(root, "style.css"))
  path <- file.path(root, "style.css")
  get <- list(REQUEST_METHOD = "GET", PATH_INFO = "/style.css", HTTP_ACCEPT_ENCODING = "gzip")
  map <- stats::setNames("/_files/", root)
  # Each case: the call in the old spelling, the new spelling it names, and
  # a check of its answer.
  cases <- list(
    list(quote(file_server(root, compress = FALSE)(get)), "gzip",
         function(r) is.null(r$headers$`Content-Encoding`)),
    list(quote(serve_dir(get, root, compress = FALSE)), "gzip",
         function(r) is.null(r$headers$`Content-Encoding`)),
    list(quote(serve_file(get, path, compress = FALSE)), "gzip",
         function(r) is.null(r$headers$`Content-Encoding`)),
    list(quote(file_server(root, accel = "/_files")(get)), "handoff = handoff_nginx()",
         function(r) identical(r$headers$`X-Accel-Redirect`, "/_files/style.css")),
    list(quote(serve_dir(get, root, accel = "/_files/")), "handoff = handoff_nginx()",
         function(r) identical(r$headers$`X-Accel-Redirect`, "/_files/style.css")),
    list(quote(serve_file(get, path, accel = map)), "handoff = handoff_nginx()",
         function(r) identical(r$headers$`X-Accel-Redirect`, "/_files/style.css")),
    list(quote(file_server(root, sendfile = TRUE)(get)), "handoff = handoff_sendfile()",
         function(r) identical(r$headers$`X-Sendfile`, normalizePath(path))),
    list(quote(serve_file(get, path, sendfile = FALSE)), "handoff = handoff_sendfile()",
         function(r) is.raw(r$body)),
    list(quote(serve_file(get, path, etag = NULL)), "etag = TRUE",
         function(r) grepl('^W/"[0-9]+-[0-9]+"$', r$headers$ETag)),
    list(quote(http_precondition(list(REQUEST_METHOD = "GET", HTTP_IF_NONE_MATCH = "*"),
                                 etag = NULL)), "etag = FALSE",
         function(r) identical(r, 304L)),
    list(quote(precompress(dir = root)), "root",
         function(r) file.exists(paste0(path, ".gz"))),
    list(quote(precompress(root, codings = "gzip")), "precompressed",
         function(r) is.character(r)),
    list(quote(precompress(root, "gzip")), "precompressed",
         function(r) is.character(r)),
    list(quote(nanonext_handler(identity, path = "/static")), "prefix",
         function(r) identical(r$path, "/static"))
  )
  for (case in cases) {
    local_fresh_deprecations()
    label <- paste(deparse(case[[1]]), collapse = " ")
    warned <- expect_warning(r <- eval(case[[1]]), class = "deprecatedWarning", label = label)
    expect_s3_class(warned, "tavrik_deprecated")
    expect_match(conditionMessage(warned), paste0("use `", case[[2]], "`"), fixed = TRUE,
                 label = label)
    expect_true(case[[3]](r), label = label)
    # Once in a session.
    expect_no_warning(eval(case[[1]]))
  }
})

test_that("the 0.6 spellings are checked as 0.6 checked them", {
  local_fresh_deprecations()
  root <- withr::local_tempdir()
  path <- file.path(root, "a.txt")
  writeLines("a", path)
  req <- list(REQUEST_METHOD = "GET")
  expect_errors(list(
    list(quote(file_server(root, accel = "_files/")), "^`accel` must be NULL or the path"),
    list(quote(file_server(root, accel = "/_files?x")), "^`accel` must be NULL or the path"),
    list(quote(file_server(root, accel = c("/a/", "/b/"))), "^`accel` must be"),
    list(quote(serve_dir(req, root, accel = NA_character_)), "^`accel` must be"),
    list(quote(file_server(root, accel = "/_files/", sendfile = TRUE)),
         "^`accel` and `sendfile` name two ways"),
    list(quote(file_server(root, sendfile = "yes")), "^`sendfile` must be TRUE or FALSE"),
    list(quote(file_server(root, compress = "no")), "^`compress` must be TRUE or FALSE"),
    list(quote(file_server(root, accel = "/_f/", handoff = handoff_sendfile())),
         "^`handoff` replaces `accel` and `sendfile`"),
    list(quote(serve_file(req, path, accel = "/_files/")),
         "^`accel` must be NULL or a character vector of prefixes named by the folders"),
    list(quote(serve_file(req, path, accel = c("/no/such/folder" = "/_files/"))),
         "^`accel` must be NULL or a character vector"),
    list(quote(serve_file(req, path, accel = stats::setNames("files", root))),
         "^`accel` must be NULL or the path"),
    list(quote(precompress(root, codings = "zstd")), "^`codings` must be \"gzip\", \"br\" or both"),
    list(quote(precompress(root, dir = root)), "^`dir` is the old name of `root`")
  ), pattern = TRUE)
})

# Listings of folders that have no index file, with listing = TRUE: HTML or
# JSON, computed content with a tag of its own, and only what a request
# could be served.

get <- function(path, ...) list(REQUEST_METHOD = "GET", PATH_INFO = path, ...)

# A folder with a file whose name HTML must escape, a sub-folder, a dot
# file and a dot folder, a file that cannot be read, and links in and out
# of the root.
local_listed_site <- function(env = parent.frame()) {
  top <- withr::local_tempdir(.local_envir = env)
  root <- file.path(top, "www")
  dir.create(file.path(root, "sub", "deeper"), recursive = TRUE)
  dir.create(file.path(root, ".git"))
  writeLines("outside", file.path(top, "secret.txt"))
  writeBin(as.raw(1:10), file.path(root, "a <b> & 'c'.txt"))
  writeBin(as.raw(1:3), file.path(root, "z.bin"))
  writeLines("hidden", file.path(root, ".env"))
  writeLines("in sub", file.path(root, "sub", "note.txt"))
  file.symlink(file.path(top, "secret.txt"), file.path(root, "out.txt"))
  file.symlink(file.path(root, "z.bin"), file.path(root, "in.bin"))
  locked <- file.path(root, "locked.txt")
  writeLines("locked", locked)
  Sys.chmod(locked, "000")
  Sys.setFileTime(list.files(root, recursive = TRUE, all.files = TRUE, full.names = TRUE,
                             include.dirs = TRUE),
                  as.POSIXct("2026-03-01 10:00:00", tz = "UTC"))
  root
}

test_that("a folder without an index is listed in HTML, escaped, folders first", {
  root <- local_listed_site()
  files <- file_server(root, listing = TRUE)
  r <- files(get("/"))
  expect_identical(r$status, 200L)
  expect_identical(r$headers$`Content-Type`, "text/html; charset=utf-8")
  expect_identical(r$headers$Vary, "Accept")
  page <- rawToChar(r$body)
  links <- regmatches(page, gregexpr('<a href="[^"]*">[^<]*</a>', page))[[1]]
  # Root reads files as its own, whatever their modes.
  readable <- file.access(file.path(root, "locked.txt"), 4L) == 0L
  expect_identical(links, c(
    '<a href="./sub/">sub/</a>',
    '<a href="./a%20%3Cb%3E%20%26%20%27c%27.txt">a &lt;b&gt; &amp; &#39;c&#39;.txt</a>',
    '<a href="./in.bin">in.bin</a>',
    if (readable) '<a href="./locked.txt">locked.txt</a>',
    '<a href="./z.bin">z.bin</a>'
  ))
  expect_match(page, "<title>Index of /</title>", fixed = TRUE)
  expect_match(page, "<td>10</td><td>Sun, 01 Mar 2026 10:00:00 GMT</td>", fixed = TRUE)
  expect_no_match(page, "../", fixed = TRUE)
  # Each link is served.
  for (href in sub('^<a href="\\./([^"]*)".*', "\\1", links)) {
    expect_identical(files(get(paste0("/", href)))$status, 200L, label = href)
  }

  sub_page <- rawToChar(files(get("/sub/"))$body)
  expect_match(sub_page, '<a href="../">../</a>', fixed = TRUE)
  expect_match(sub_page, '<a href="./deeper/">deeper/</a>', fixed = TRUE)
  expect_match(sub_page, "<title>Index of /sub/</title>", fixed = TRUE)
  # Under a prefix, the title says where.
  prefixed <- file_server(root, prefix = "/static", listing = TRUE)
  expect_match(rawToChar(prefixed(get("/static/sub/"))$body),
               "<title>Index of /static/sub/</title>", fixed = TRUE)
})

test_that("a client that asks for JSON gets the entries as JSON", {
  root <- local_listed_site()
  files <- file_server(root, listing = TRUE, dotfiles = TRUE)
  r <- files(get("/", HTTP_ACCEPT = "application/json"))
  expect_identical(r$headers$`Content-Type`, "application/json")
  json <- rawToChar(r$body)
  readable <- file.access(file.path(root, "locked.txt"), 4L) == 0L
  when <- "Sun, 01 Mar 2026 10:00:00 GMT"
  entry <- function(name, size, folder) {
    sprintf('{"name":"%s","size":%s,"modified":"%s","folder":%s}', name, size, when, folder)
  }
  expect_identical(json, paste0("[", paste(c(
    entry(".git", "null", "true"), entry("sub", "null", "true"),
    entry(".env", 7, "false"), entry("a <b> & 'c'.txt", 10, "false"),
    entry("in.bin", 3, "false"), if (readable) entry("locked.txt", 7, "false"),
    entry("z.bin", 3, "false")
  ), collapse = ","), "]"))
  # Which form each Accept field gets.
  accepts <- list(
    list(NULL, "text/html"),
    list("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", "text/html"),
    list("*/*", "text/html"),
    list("application/json, text/plain, */*", "application/json"),
    list("application/json;q=0.5, text/html", "text/html"),
    list("APPLICATION/JSON", "application/json"),
    list("application/json;q=0", "text/html"),
    list("application/json;q=2", "text/html"),
    list(strrep("a,", 1e5), "text/html")
  )
  for (case in accepts) {
    type <- files(get("/", HTTP_ACCEPT = case[[1]]))$headers$`Content-Type`
    expect_identical(sub(";.*", "", type), case[[2]], label = case[[1]])
  }
})

test_that("a listing revalidates to 304, and changes when the folder does", {
  root <- local_listed_site()
  files <- file_server(root, listing = TRUE)
  first <- files(get("/sub/"))
  again <- files(get("/sub/", HTTP_IF_NONE_MATCH = first$headers$ETag))
  expect_identical(again$status, 304L)
  expect_null(again$body)
  expect_identical(again$headers$Vary, "Accept")
  head <- files(list(REQUEST_METHOD = "HEAD", PATH_INFO = "/sub/"))
  expect_identical(head$headers$`Content-Length`, as.character(length(first$body)))
  expect_false("body" %in% names(head))
  writeLines("new", file.path(root, "sub", "new.txt"))
  changed <- files(get("/sub/", HTTP_IF_NONE_MATCH = first$headers$ETag))
  expect_identical(changed$status, 200L)
  expect_match(rawToChar(changed$body), "new.txt", fixed = TRUE)
})

test_that("without listing, or with an index, a folder is not listed", {
  root <- local_listed_site()
  expect_identical(file_server(root)(get("/"))$status, 404L)
  expect_identical(serve_dir(get("/"), root)$status, 404L)
  expect_identical(serve_dir(get("/sub/"), root, listing = TRUE)$status, 200L)
  writeLines("<h1>Sub</h1>", file.path(root, "sub", "index.html"))
  r <- file_server(root, listing = TRUE)(get("/sub/"))
  expect_identical(rawToChar(r$body), "<h1>Sub</h1>\n")
  # index = NULL lists every folder.
  r <- file_server(root, listing = TRUE, index = NULL)(get("/sub/"))
  expect_match(rawToChar(r$body), "index.html", fixed = TRUE)
  # The rules of the path hold: no folder outside the root, no dot folder.
  files <- file_server(root, listing = TRUE)
  for (path in c("/../", "/%2e%2e/", "/.git/", "/sub", "/nothing/")) {
    expect_false(identical(files(get(path))$headers$`Content-Type`,
                           "text/html; charset=utf-8"), label = path)
  }
  expect_identical(files(get("/sub"))$status, 301L)
  expect_errors(list(list(quote(file_server(root, listing = "yes")),
                          "`listing` must be TRUE or FALSE, not a string.")))
})

# Behind nginx, with the handoff: R decides, and nginx sends the file from
# an internal location (X-Accel-Redirect).  nginx answers ranges, 304s and
# HEAD itself, from the client's request; R never sends the bytes.  The
# httpuv app runs in this process, which serves it while curl waits.

# A site with names that need escapes, a large file, a dotfile and a link
# out of the root, beside a secret.
local_handoff_site <- function(env = parent.frame()) {
  top <- withr::local_tempdir(.local_envir = env)
  root <- file.path(top, "www")
  dir.create(file.path(root, "docs"), recursive = TRUE)
  writeLines("the secret 91ac", file.path(top, "secret.txt"))
  writeLines("the secret 91ac", file.path(root, ".env"))
  file.symlink(file.path(top, "secret.txt"), file.path(root, "link.txt"))
  writeLines("<h1>Docs</h1>", file.path(root, "docs", "index.html"))
  names <- c("plain.txt", "a b.txt", "100%.txt", "q?.txt", "hash#.txt",
             "semi;colon.txt", "plus+.txt", "caf\u00e9.txt", "dots..txt")
  for (name in names) writeLines(paste("the file", name), file.path(root, name))
  big <- as.raw(sample(0:255, 3e6, replace = TRUE))
  writeBin(big, file.path(root, "big.bin"))
  list(root = root, names = names, big = big)
}

# Fetches `path` (as written) through the server at `url`, on the
# connections of `pool`, with the fields `...`, without decoding.
via <- function(url, path, pool, ..., nobody = FALSE) {
  handle <- curl::new_handle(path_as_is = TRUE, followlocation = FALSE,
                             http_content_decoding = 0L, nobody = nobody)
  curl::handle_setheaders(handle, `Accept-Encoding` = "gzip", ...)
  fetch(paste0(sub("/$", "", url), path), handle, pool)
}

# The text of a response's body, decoded where it came gzipped.
text_of <- function(r) {
  body <- r$content
  if (identical(r$fields$`content-encoding`, "gzip")) body <- memDecompress(body, "gzip")
  rawToChar(body)
}

test_that("files come from nginx, with its ranges, 304s and HEAD", {
  site <- local_handoff_site()
  app <- local_http_server(file_server(site$root, handoff = handoff_nginx("/_files/"), max_age = 60))
  url <- local_nginx(app, site$root)
  pool <- curl::new_pool()
  r <- via(url, "/big.bin", pool)
  expect_identical(r$status_code, 200L)
  expect_identical(r$content, site$big)
  expect_identical(r$fields$`content-length`, "3000000")
  expect_identical(r$fields$`cache-control`, "public, max-age=60")
  expect_null(r$fields$`x-accel-redirect`)
  etag <- r$fields$etag
  # nginx's own validators.
  expect_match(etag, '^"[0-9a-f]+-[0-9a-f]+"$')
  r <- via(url, "/big.bin", pool, Range = "bytes=100-199")
  expect_identical(r$status_code, 206L)
  expect_identical(r$content, site$big[101:200])
  expect_identical(r$fields$`content-range`, "bytes 100-199/3000000")
  r <- via(url, "/big.bin", pool, Range = "bytes=0-9,20-29")
  expect_identical(r$status_code, 206L)
  parts <- read_byteranges(r$content, sub(".*boundary=", "", r$fields$`content-type`))
  expect_identical(lapply(parts, `[[`, "bytes"), list(site$big[1:10], site$big[21:30]))
  expect_identical(via(url, "/big.bin", pool, `If-None-Match` = etag)$status_code, 304L)
  expect_identical(via(url, "/big.bin", pool, `If-Modified-Since` = r$fields$`last-modified`)$status_code,
                   304L)
  r <- via(url, "/big.bin", pool, Range = "bytes=0-9", `If-Range` = etag)
  expect_identical(r$content, site$big[1:10])
  r <- via(url, "/big.bin", pool, Range = "bytes=0-9", `If-Range` = '"stale"')
  expect_identical(r$status_code, 200L)
  r <- via(url, "/big.bin", pool, nobody = TRUE)
  expect_identical(r$status_code, 200L)
  expect_identical(r$fields$`content-length`, "3000000")
  expect_length(r$content, 0L)
  # A directory's index, and its redirect, which R answers itself.
  expect_identical(rawToChar(via(url, "/docs/", pool)$content), "<h1>Docs</h1>\n")
  r <- via(url, "/docs", pool)
  expect_identical(r$status_code, 301L)
  expect_identical(r$fields$location, "./docs/")
  # Every request above went on kept connections.
  expect_identical(via(url, "/plain.txt", pool)$status_code, 200L)
})

test_that("names that need escapes reach their own files", {
  site <- local_handoff_site()
  app <- local_http_server(file_server(site$root, handoff = handoff_nginx("/_files/")))
  url <- local_nginx(app, site$root)
  pool <- curl::new_pool()
  for (name in site$names) {
    path <- paste0("/", curl::curl_escape(name))
    r <- via(url, path, pool)
    expect_identical(r$status_code, 200L, label = name)
    body <- rawToChar(r$content)
    Encoding(body) <- "UTF-8"
    expect_identical(body, paste0("the file ", name, "\n"), label = name)
  }
})

test_that("the internal location refuses direct requests, and nothing outside the root is sent", {
  site <- local_handoff_site()
  app <- local_http_server(file_server(site$root, handoff = handoff_nginx("/_files/")))
  url <- local_nginx(app, site$root)
  pool <- curl::new_pool()
  for (path in c("/_files/plain.txt", "/_files/../secret.txt", "/_files/.env")) {
    r <- via(url, path, pool)
    expect_identical(r$status_code, 404L, label = path)
  }
  attempts <- c("/../secret.txt", "/%2e%2e/secret.txt", "/.env", "/%2eenv", "/link.txt",
                "/docs/..%2f..%2fsecret.txt", "/plain.txt%00", "/%252e%252e/secret.txt")
  for (path in attempts) {
    r <- via(url, path, pool)
    expect_true(r$status_code %in% c(400L, 404L), label = path)
    expect_false(grepl("secret 91ac", text_of(r), fixed = TRUE), label = path)
  }
  # A method other than GET and HEAD never reaches a file.
  handle <- curl::new_handle(customrequest = "DELETE")
  expect_identical(fetch(paste0(url, "plain.txt"), handle, pool)$status_code, 405L)
})

test_that("a protected download is handed off when allowed, refused without a body for HEAD", {
  site <- local_handoff_site()
  data <- site$root
  app <- local_http_server(function(req) {
    if (!identical(req$HTTP_AUTHORIZATION, "Bearer let-me-in")) {
      head <- req$REQUEST_METHOD == "HEAD"
      return(list(status = 403L,
                  headers = list(`Content-Type` = "text/plain", `Content-Length` = "9"),
                  body = if (!head) "Forbidden"))
    }
    serve_file(req, file.path(data, "big.bin"),
               handoff = handoff_nginx(stats::setNames("/_files/", data)),
               headers = list(`Content-Disposition` = "attachment"))
  })
  url <- local_nginx(app, site$root)
  pool <- curl::new_pool()
  r <- via(url, "/download", pool, Authorization = "Bearer let-me-in")
  expect_identical(r$status_code, 200L)
  expect_identical(r$content, site$big)
  expect_identical(r$fields$`content-disposition`, "attachment")
  r <- via(url, "/download", pool, Authorization = "Bearer let-me-in", Range = "bytes=5-9")
  expect_identical(r$content, site$big[6:10])
  for (i in 1:3) {
    r <- via(url, "/download", pool, nobody = TRUE)
    expect_identical(r$status_code, 403L)
    expect_length(r$content, 0L)
    r <- via(url, "/download", pool)
    expect_identical(r$status_code, 403L)
    expect_identical(text_of(r), "Forbidden")
  }
})

test_that("abandoned downloads through nginx leave R holding nothing", {
  need(file.exists("/proc/self/fd"), "Linux's /proc, to count descriptors")
  site <- local_handoff_site()
  app <- local_http_server(file_server(site$root, handoff = handoff_nginx("/_files/")))
  url <- local_nginx(app, site$root)
  open_files <- function() {
    links <- Sys.readlink(list.files("/proc/self/fd", full.names = TRUE))
    c(all = length(links), deleted = sum(grepl("(deleted)", links, fixed = TRUE)))
  }
  before <- open_files()
  for (i in 1:20) {
    run_in_background(paste(
      "curl -s -H 'Accept-Encoding: identity' -r 1000-", shQuote(paste0(url, "big.bin")),
      "| head -c 65536 >/dev/null; true"
    ))
  }
  for (i in 1:20) httpuv::service(10)
  after <- open_files()
  expect_lte(after[["all"]] - before[["all"]], 2)
  expect_identical(after[["deleted"]], before[["deleted"]])
})

test_that("two replicas behind nginx, with the same files an hour apart, agree on every tag", {
  make_replica <- function(mtime) {
    root <- withr::local_tempdir(tmpdir = "/tmp", .local_envir = parent.frame())
    set.seed(7)
    writeBin(as.raw(sample(0:255, 5e6, replace = TRUE)), file.path(root, "large.bin"))
    writeLines(rep("a line of a page", 300), file.path(root, "page.html"))
    Sys.setFileTime(list.files(root, full.names = TRUE), mtime)
    Sys.chmod(c(root, list.files(root, full.names = TRUE)), "755")
    root
  }
  roots <- list(make_replica(Sys.time() - 7200), make_replica(Sys.time() - 3600))
  replicas <- character()
  for (root in roots) {
    replicas <- c(replicas, local_r_server(sprintf("file_server(%s, etag = 'content')",
                                                   deparse(root))))
  }
  url <- local_nginx_balancer(replicas)
  ask <- function(path, ...) {
    h <- curl::new_handle(http_content_decoding = 0L)
    curl::handle_setheaders(h, .list = c(list(`Accept-Encoding` = ""), list(...)))
    r <- curl::curl_fetch_memory(paste0(url, path), h)
    r$fields <- curl::parse_headers_list(r$headers)
    r
  }
  tags_of <- function(path, ...) {
    vapply(1:20, function(i) ask(path, ...)$fields$etag, "")
  }
  # The large file's tag is made on each replica in the background.
  deadline <- Sys.time() + 60
  while (length(unique(tags_of("large.bin"))) > 1L && Sys.time() < deadline) Sys.sleep(0.2)
  for (case in list(list("page.html"), list("page.html", `Accept-Encoding` = "gzip"),
                    list("large.bin"))) {
    tags <- do.call(tags_of, case)
    label <- paste(unlist(case), collapse = " ")
    expect_length(unique(tags), 1L)
    tag <- tags[[1]]
    # If-None-Match gives 304 from both: twenty requests, round robin.
    statuses <- vapply(1:20, function(i) {
      do.call(ask, c(case, list(`If-None-Match` = tag)))$status_code
    }, 0L)
    expect_true(all(statuses == 304L), label = label)
  }
  # A resume with If-Range gets the 206 of those bytes from both.
  all <- readBin(file.path(roots[[1]], "large.bin"), "raw", 5e6)
  tag <- ask("large.bin")$fields$etag
  for (i in 1:4) {
    r <- ask("large.bin", Range = "bytes=4000000-4000099", `If-Range` = tag)
    expect_identical(r$status_code, 206L)
    expect_identical(r$content, all[4000001:4000100])
  }
  # A change on both: a new tag on both, and the old tag gives no 304.
  old <- ask("page.html")$fields$etag
  for (root in roots) writeLines(rep("a new line of a page", 300), file.path(root, "page.html"))
  new <- tags_of("page.html")
  expect_length(unique(new), 1L)
  expect_false(new[[1]] == old)
  expect_true(all(vapply(1:10, function(i) {
    ask("page.html", `If-None-Match` = old)$status_code
  }, 0L) == 200L))
})

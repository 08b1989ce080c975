# nanonext sends every body from memory: what it holds is bounded by the
# memory budget of nanonext_handler(), measured on a server in an R process
# of its own, whose resident memory and peak /proc tells.

# Runs a client in the background that asks for `url`, reads its first
# MB, and then stops reading, with the connection open, until the calling
# test ends; returns its process id.
local_staller <- function(url, env = parent.frame()) {
  parts <- regmatches(url, regexec("^http://([^:/]+):([0-9]+)(/.*)$", url))[[1]]
  code <- sprintf(paste(
    "con <- socketConnection(%s, %s, blocking = TRUE, open = 'r+b');",
    "writeLines(c('GET %s HTTP/1.1', 'Host: x', ''), con, sep = '\\r\\n');",
    # It stops at the end of the body too, which a refusal's is.
    "got <- 0; repeat { n <- length(readBin(con, 'raw', 65536));",
    "if (!n || (got <- got + n) >= 1048576) break };",
    "Sys.sleep(120)"
  ), deparse(parts[[2]]), parts[[3]], parts[[4]])
  pid <- system2("sh", c("-c", shQuote(paste(
    shQuote(file.path(R.home("bin"), "Rscript")), "-e", shQuote(code),
    ">/dev/null 2>&1 & echo $!"
  ))), stdout = TRUE)
  withr::defer(tools::pskill(as.integer(pid)), envir = env)
  as.integer(pid)
}

# Asks the server at `url` for `path` with the curl tool in the background,
# the bytes to `out`; returns a function that waits for it and gives its
# status, and its Retry-After where there is one.
download <- function(url, path, out) {
  head <- tempfile()
  done <- tempfile()
  system2("sh", c("-c", shQuote(paste(
    "curl -s -H 'Accept-Encoding: identity' -D", shQuote(head), "-o", shQuote(out),
    shQuote(paste0(url, path)), "; touch", shQuote(done)
  ))), wait = FALSE)
  function() {
    deadline <- Sys.time() + 120
    while (!file.exists(done) && Sys.time() < deadline) Sys.sleep(0.05)
    fields <- curl::parse_headers_list(readLines(head))
    list(status = as.integer(sub("^HTTP/[0-9.]+ ([0-9]+).*", "\\1", readLines(head, 1))),
         retry = fields$`retry-after`)
  }
}

test_that("on nanonext, a body that NNG cannot frame, or that the budget cannot take, is never read: 503, never a short 200", {
  need(file.exists("/proc/self/status"), "Linux's /proc, to measure memory")
  need(nzchar(Sys.which("curl")), "the curl tool (Debian package curl)")
  huge <- local_sparse_file(4.5 * 2^30)
  big <- local_sparse_file(3e9)
  url <- local_r_nanonext(sprintf(
    "function(req) serve_file(req, if (req$PATH_INFO == '/huge') %s else %s)",
    deparse(huge), deparse(big)))
  start <- server_memory(url)
  # Each: the path, the method, and what the text names.
  cases <- list(list("huge", "GET", "more than nanonext can send"),
                list("huge", "HEAD", NULL),
                list("big", "GET", "memory budget of nanonext_handler\\(\\) \\(max_memory = 1 GiB\\)"),
                list("big", "HEAD", NULL))
  for (case in cases) {
    handle <- curl::new_handle(customrequest = case[[2]], nobody = case[[2]] == "HEAD")
    r <- curl::curl_fetch_memory(paste0(url, case[[1]]), handle)
    fields <- curl::parse_headers_list(r$headers)
    label <- paste(case[[2]], case[[1]])
    expect_identical(r$status_code, 503L, label = label)
    expect_false(is.null(fields$`retry-after`), label = label)
    if (!is.null(case[[3]])) {
      expect_match(rawToChar(r$content), case[[3]], label = label)
      expect_match(rawToChar(r$content), "httpuv", label = label)
    }
  }
  # Nothing was read, nor zeros made for a HEAD.
  expect_lt(server_memory(url, "peak") - start, 100e6)
})

test_that("on nanonext, a HEAD of 300 MB has its GET's length, in the budget, and the memory comes back", {
  need(file.exists("/proc/self/status"), "Linux's /proc, to measure memory")
  path <- local_sparse_file(3e8)
  handler <- sprintf("function(req) serve_file(req, %s)", deparse(path))
  url <- local_r_nanonext(handler)
  start <- server_memory(url)
  head <- function(r) c(status = r$status_code, r$fields[c("content-length", "etag")])
  r <- curl::curl_fetch_memory(paste0(url, "file"), curl::new_handle(nobody = TRUE))
  r$fields <- curl::parse_headers_list(r$headers)
  on_nanonext <- head(r)
  expect_identical(on_nanonext$`content-length`, "300000000")
  # httpuv, in this process, is asked as it serves.
  on_httpuv <- fetch(paste0(local_http_server(function(req) serve_file(req, path)), "file"),
                     curl::new_handle(nobody = TRUE), curl::new_pool())
  expect_identical(on_nanonext, head(on_httpuv))
  # NNG is handed zeros of the length, which it lets go of at once.
  expect_lt(server_memory(url) - start, 50e6)
})

test_that("on nanonext, six downloads of 300 MB at once, two stalled, stay within the budget", {
  need(file.exists("/proc/self/status"), "Linux's /proc, to measure memory")
  need(nzchar(Sys.which("curl")), "the curl tool (Debian package curl)")
  need(nzchar(Sys.which("cmp")), "cmp (Debian package diffutils)")
  root <- withr::local_tempdir()
  big <- local_sparse_file(3e8)
  file.rename(big, file.path(root, "big.bin"))
  writeLines(strrep("a", 1000), file.path(root, "small.css"))
  url <- local_r_nanonext(sprintf("file_server(%s)", deparse(root)), max_memory = 700e6)
  start <- server_memory(url)
  outs <- replicate(4, withr::local_tempfile())
  readers <- lapply(outs, function(out) download(url, "big.bin", out))
  Sys.sleep(0.2)
  for (i in 1:2) local_staller(paste0(url, "big.bin"))
  # A small request is answered meanwhile.
  small <- curl::curl_fetch_memory(paste0(url, "small.css"))
  expect_identical(small$status_code, 200L)
  got <- lapply(readers, function(wait) wait())
  statuses <- vapply(got, `[[`, 0L, "status")
  expect_true(all(statuses %in% c(200L, 503L)))
  expect_gte(sum(statuses == 200L), 1L)
  for (i in seq_along(got)) {
    if (statuses[[i]] == 200L) {
      expect_identical(system2("cmp", shQuote(c(outs[[i]], file.path(root, "big.bin")))), 0L)
    } else {
      expect_false(is.null(got[[i]]$retry))
    }
  }
  expect_lt(server_memory(url, "peak") - start, 900e6)
})

test_that("on nanonext, a client that stops reading cannot lock out the smaller bodies", {
  need(file.exists("/proc/self/status"), "Linux's /proc, to measure memory")
  need(nzchar(Sys.which("curl")), "the curl tool (Debian package curl)")
  root <- withr::local_tempdir()
  file.rename(local_sparse_file(3e8), file.path(root, "big.bin"))
  file.rename(local_sparse_file(4e7), file.path(root, "smaller.bin"))
  url <- local_r_nanonext(sprintf("file_server(%s)", deparse(root)), max_memory = 700e6)
  staller <- local_staller(paste0(url, "big.bin"))
  # The staller holds its 300 MB: another of them does not fit, a body of
  # less than a sixteenth of the budget does.
  deadline <- Sys.time() + 30
  while (server_memory(url) < 3e8 && Sys.time() < deadline) Sys.sleep(0.1)
  expect_identical(download(url, "big.bin", tempfile())()$status, 503L)
  expect_identical(download(url, "smaller.bin", tempfile())()$status, 200L)
  # Once it goes, the memory is free again.
  tools::pskill(staller)
  deadline <- Sys.time() + 10
  while (server_memory(url) > 2e8 && Sys.time() < deadline) Sys.sleep(0.1)
  expect_identical(download(url, "big.bin", tempfile())()$status, 200L)
})

test_that("on nanonext, twenty downloads of 300 MB abandoned after 1 MB leave nothing behind", {
  need(file.exists("/proc/self/fd"), "Linux's /proc, to count what is held")
  need(nzchar(Sys.which("curl")), "the curl tool (Debian package curl)")
  path <- local_sparse_file(3e8)
  url <- local_r_nanonext(sprintf("function(req) serve_file(req, %s)", deparse(path)))
  pid <- attr(url, "pid")
  # One download first, so that what R keeps for good is in the baseline.
  curl::curl_fetch_memory(paste0(url, "file"))
  before <- c(fds = descriptors_of(pid), bytes = server_memory(url))
  for (i in 1:20) {
    system2("sh", c("-c", shQuote(paste(
      "curl -s -H 'Accept-Encoding: identity'", shQuote(paste0(url, "file")),
      "| head -c 1048576 >/dev/null; true"
    ))))
  }
  Sys.sleep(5)
  expect_lte(descriptors_of(pid), before[["fds"]])
  expect_lt(server_memory(url) - before[["bytes"]], 96e6)
})

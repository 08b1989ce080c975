# What abandoned downloads leave in the server.  httpuv never releases a
# response whose client left mid-body, so every copied range of a large
# file that a client abandons stays on disk until R exits.  The copies that
# may be held are kept within a budget; past it, a large range that is not
# for a media element gets the whole file, which needs no copy.

test_that("twenty abandoned resumed downloads hold at most the default budget", {
  need(file.exists("/proc/self/fd"), "Linux's /proc, to count what is held")
  need(nzchar(Sys.which("curl")), "the curl tool (Debian package curl)")
  path <- local_sparse_file(4e8)
  # A server of its own, whose held copies end with it.
  url <- local_r_server(sprintf("function(req) serve_file(req, %s)", deparse(path)))
  pid <- attr(url, "pid")
  before <- held_copy_bytes(pid)
  curl <- function(...) {
    system2("curl", c("-s", "-H", shQuote("Accept-Encoding: identity"), ...),
            stdout = TRUE)
  }
  for (i in 1:20) {
    # Reads 64 kB of the answer, then leaves.
    system2("sh", c("-c", shQuote(paste(
      "curl -s -H 'Accept-Encoding: identity' -r 1000-", url,
      "| head -c 65536 >/dev/null; true"
    ))))
  }
  held <- held_copy_bytes(pid) - before
  expect_lte(held, 2^30)
  # Copies were made, up to the budget.
  expect_gte(held, 4e8)

  # A resumed download after them gets the whole file, honestly.
  head <- curl("-r", "1000-", "-D", "-", "-o", "/dev/null", url)
  expect_match(head[[1]], "^HTTP/1.1 200")
  expect_true("Content-Length: 400000000\r" %in% head)
  expect_false(any(startsWith(head, "Content-Range")))
  got <- curl("-r", "1000-", "-o", "/dev/null", "-w", "%{size_download}", url)
  expect_identical(got, "400000000")
  # A media element still gets a chunk, and a small range its bytes.
  head <- curl("-r", "1000-", "-H", shQuote("Sec-Fetch-Dest: video"), "-D", "-",
               "-o", "/dev/null", url)
  expect_true("Content-Range: bytes 1000-1049575/400000000\r" %in% head)
  expect_identical(curl("-r", "399999996-", url), "tail")
})

# Large ranges on httpuv, which cannot send part of a file: each is copied
# to a temporary file that httpuv deletes once it has opened it.  A resume
# of any size gets exactly its range, and what abandoned downloads leave
# is emptied once their clients have read nothing for a while.

test_that("curl -C - resumes a download of more than 1 GiB with exactly its range", {
  need(nzchar(Sys.which("curl")), "the curl tool (Debian package curl)")
  need(nzchar(Sys.which("cmp")), "cmp (Debian package diffutils)")
  path <- local_sparse_file(1.5e9)
  url <- local_r_server(sprintf("function(req) serve_file(req, %s)", deparse(path)))
  # A download cut at 107 MB, resumed with defaults.
  part <- withr::local_tempfile()
  con <- file(part, "wb")
  seek(con, 107e6 - 1, rw = "write")
  writeBin(as.raw(0), con)
  close(con)
  status <- system2("curl", c("-s", "-S", "-C", "-", "-o", shQuote(part), "-w", "'%{http_code}'",
                              shQuote(url)), stdout = TRUE, stderr = TRUE)
  expect_identical(status, "206")
  expect_identical(file.size(part), 1.5e9)
  expect_identical(system2("cmp", c(shQuote(part), shQuote(path))), 0L)
})

test_that("twenty abandoned resumes leave nothing held 30 s after their clients leave", {
  need(file.exists("/proc/self/fdinfo"), "Linux's /proc, to see what httpuv reads")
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
  left <- Sys.time()
  # Every resume got its copy: more than the 1 GiB that 0.6 allowed.
  expect_gt(held_copy_bytes(pid) - before, 2^30)
  # The copies take only the blocks of the file's data, which is sparse.
  space <- asNamespace("tavrik")$temp_space()
  expect_gt(space$free, 2^30)
  # The server answers meanwhile, and empties what its clients left.
  deadline <- left + 30
  while (Sys.time() < deadline) {
    expect_identical(curl("-r", "399999996-", url), "tail")
    Sys.sleep(2)
  }
  expect_lte(held_copy_bytes(pid) - before, 2^30)
  expect_identical(held_copy_bytes(pid) - before, 0)

  # A resume after them gets its range, exactly.
  head <- curl("-r", "1000-", "-D", "-", "-o", "/dev/null", url)
  expect_match(head[[1]], "^HTTP/1.1 206")
  expect_true("Content-Range: bytes 1000-399999999/400000000\r" %in% head)
  got <- curl("-r", "1000-", "-o", "/dev/null", "-w", "%{size_download}", url)
  expect_identical(got, "399999000")
  # A media element still gets a chunk.
  head <- curl("-r", "1000-", "-H", shQuote("Sec-Fetch-Dest: video"), "-D", "-",
               "-o", "/dev/null", url)
  expect_true("Content-Range: bytes 1000-1049575/400000000\r" %in% head)
})

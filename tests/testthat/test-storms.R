# file_server() as servers are deployed: in an R process of its own, run as a
# user that owns none of the files it serves (nobody), so that Linux
# refuses it hard links to them (fs.protected_hardlinks), while their owner
# renames, removes and rewrites, chmods and swaps them in a shell loop.  No
# answer is a 5xx, and every body is exactly one version of the file: the
# one whose size its entity-tag, or its Content-Range, names.  The versions
# have sizes of their own, all under 1 MiB, which are read in R.  The server
# keeps records of the versions it has seen, which must never answer for
# another.

storm <- new.env()

# The site, the versions beside it, and the server, once for these tests.
storm_setup <- function() {
  if (!is.null(storm$url)) return(invisible())
  top <- tempfile("storm-", tmpdir = "/tmp")
  root <- file.path(top, "www")
  versions <- file.path(top, "versions")
  dir.create(root, recursive = TRUE)
  dir.create(versions)
  Sys.chmod(c(top, root, versions), "755")
  # Versions of the file, v1 to v3, and of its gzip sibling, g1 to g3,
  # which are newer than any version of the file.
  sizes <- c(v1 = 3000, v2 = 200000, v3 = 900000, g1 = 5000, g2 = 100000,
             g3 = 500000)
  storm$bytes <- lapply(sizes, function(n) as.raw(sample(0:255, n, replace = TRUE)))
  storm$files <- file.path(versions, names(sizes))
  for (i in seq_along(sizes)) writeBin(storm$bytes[[i]], storm$files[[i]])
  Sys.chmod(storm$files, "644")
  Sys.setFileTime(storm$files, Sys.time() - ifelse(startsWith(names(sizes), "g"), 1800, 3600))
  storm$root <- root
  storm$versions <- versions
  storm$url <- local_r_server(sprintf(
    "file_server(%s, precompressed = c(gzip = '.gz'))", deparse(root)
  ), user = "nobody", env = testthat::teardown_env())
  withr::defer(unlink(top, recursive = TRUE), envir = testthat::teardown_env())
}

# Restores the served file as the first version, without a sibling.
storm_reset <- function() {
  served <- file.path(storm$root, "served.bin")
  unlink(c(served, paste0(served, ".gz")), recursive = TRUE)
  file.copy(storm$files[[1]], served, copy.date = TRUE, copy.mode = TRUE)
}

# Requests the served file `n` times on one connection while `script` runs
# (with $R the root and $V the versions' folder), as a whole, ranges, a
# suffix, and a range with If-Range naming the last tag seen; expects no
# 5xx and exactly one version in every body.
expect_storm <- function(script, n = 240) {
  storm_setup()
  storm_reset()
  withr::defer(storm_reset())
  local_shell_loop(paste0("R=", shQuote(storm$root), "; V=", shQuote(storm$versions),
                          "; ", script))
  handle <- curl::new_handle(http_content_decoding = 0L, followlocation = FALSE)
  url <- paste0(storm$url, "served.bin")
  statuses <- integer()
  last_tag <- '"none"'
  for (i in seq_len(n)) {
    range <- c(NA, "bytes=100-2099", "bytes=-2500", "bytes=0-", "bytes=4429-7801")[[i %% 5 + 1]]
    curl::handle_setheaders(handle, `Accept-Encoding` = "gzip",
                            Range = if (is.na(range)) "" else range,
                            `If-Range` = if (i %% 5 == 4) last_tag else "")
    r <- curl::curl_fetch_memory(url, handle)
    statuses <- c(statuses, r$status_code)
    fields <- curl::parse_headers_list(r$headers)
    if (!is.null(fields$etag)) last_tag <- fields$etag
    label <- paste(r$status_code, range, fields$etag, fields$`content-range`,
                   fields$`content-encoding`, length(r$content))
    expect_lt(r$status_code, 500L, label = label)
    if (!r$status_code %in% c(200L, 206L)) next
    # The size that the entity-tag names; a body read while the file kept
    # changing has no validators, as nothing measured by the path could be
    # said to be its version's, and is one version's all the same.
    size <- if (is.null(fields$etag)) {
      expect_null(fields$`last-modified`, label = label)
      NA
    } else {
      # A sibling's body says so, and its tag names its coding.
      expect_identical(identical(fields$`content-encoding`, "gzip"),
                       endsWith(fields$etag, '-gzip"'), label = label)
      as.numeric(sub('^"([0-9]+)-.*', "\\1", fields$etag))
    }
    if (r$status_code == 200L) {
      expect_identical(as.numeric(fields$`content-length`), as.numeric(length(r$content)),
                       label = label)
      if (!is.na(size)) expect_identical(size, as.numeric(length(r$content)), label = label)
      expect_true(is_version(r$content, 0, length(r$content)), label = label)
    } else {
      bounds <- as.numeric(strsplit(sub("bytes ", "", fields$`content-range`), "[-/]")[[1]])
      if (!is.na(size)) expect_identical(bounds[[3]], size, label = label)
      expect_true(is_version(r$content, bounds[[1]], bounds[[3]]), label = label)
    }
  }
  statuses
}

# Whether `bytes`, from `from` on, are those of the version of `size` bytes,
# or of one that was being written and had reached that size.
is_version <- function(bytes, from, size) {
  at <- from + seq_along(bytes)
  for (version in c(list(raw()), storm$bytes)) {
    if (length(version) == size && identical(version[at], bytes)) return(TRUE)
  }
  any(vapply(storm$bytes, function(v) {
    length(v) > size && identical(v[at], bytes)
  }, NA))
}

test_that("a rename storm sends each version under its own validators, or none", {
  # Several runs: in 0.6 a few requests in a thousand got 503.
  for (run in 1:4) {
    statuses <- expect_storm(
      'for v in v1 v2 v3; do ln -f "$V/$v" "$R/next" && mv -f "$R/next" "$R/served.bin"; done'
    )
    # v1 is shorter than the range that starts at 4429.
    expect_true(all(statuses %in% c(200L, 206L, 416L)), label = toString(unique(statuses)))
  }
})

test_that("a remove-and-rewrite storm gives versions or 404, never a 5xx", {
  statuses <- expect_storm(
    'for v in v2 v3 v1; do rm -f "$R/served.bin"; cp -p "$V/$v" "$R/served.bin"; done'
  )
  expect_true(all(statuses %in% c(200L, 206L, 404L, 416L)))
})

test_that("a chmod storm gives the file or 404, never a 5xx", {
  statuses <- expect_storm('chmod 000 "$R/served.bin"; chmod 644 "$R/served.bin"')
  expect_true(all(statuses %in% c(200L, 206L, 404L, 416L)), label = toString(unique(statuses)))
  expect_true(any(statuses %in% c(200L, 206L)))
})

test_that("a file swapped for a directory gives a version, 301 or 404, never a 5xx", {
  statuses <- expect_storm(paste(
    'rm -f "$R/served.bin"; mkdir "$R/served.bin"; rmdir "$R/served.bin";',
    'ln "$V/v2" "$R/served.bin"'
  ))
  expect_true(all(statuses %in% c(200L, 206L, 301L, 404L, 416L)))
})

test_that("a sibling renamed over goes out under the tag of its own version", {
  statuses <- expect_storm(paste(
    'for g in g1 g2 g3; do ln -f "$V/$g" "$R/next.gz" &&',
    'mv -f "$R/next.gz" "$R/served.bin.gz"; done'
  ))
  expect_true(all(statuses %in% c(200L, 206L, 416L)), label = toString(unique(statuses)))
})

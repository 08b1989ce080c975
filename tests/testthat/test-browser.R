# file_server() on httpuv with headless Chromium as the client: a page with
# CSS, a script and an image, and a video that is sought in and played.
# The page (fixtures/page) reports what it saw with a POST to /report.

# Serves fixtures/page with file_server(`...`) and logs each request's
# path, Sec-Fetch-Dest, status and Content-Range.
page_server <- function(env = parent.frame(), ...) {
  log <- new.env()
  log$rows <- list()
  files <- file_server(test_path("fixtures", "page"), ...)
  app <- report_handler(function(req) {
    r <- files(req)
    log$rows[[length(log$rows) + 1L]] <- list(
      path = req$PATH_INFO, dest = req$HTTP_SEC_FETCH_DEST %||% "",
      status = r$status, range = r$headers$`Content-Range` %||% "",
      etag = r$headers$ETag %||% "", encoding = r$headers$`Content-Encoding` %||% ""
    )
    r
  })
  url <- local_http_server(app$call, env)
  list(url = url, inbox = app$inbox, log = log)
}

test_that("a page renders, and its video seeks and plays through media chunks", {
  server <- page_server(media_chunk = 32768)
  report <- visit_in_chromium(paste0(server$url, "index.html?seeks=3,9,6,1,11"),
                              server$inbox)
  expect_identical(report$error, "")
  expect_identical(report$css, "rgb(12, 34, 56)")
  expect_identical(report$image, "64")
  seeks <- do.call(rbind, lapply(strsplit(strsplit(report$seeks, ",")[[1]], ":"),
                                 as.numeric))
  expect_identical(seeks[, 1], c(3, 9, 6, 1, 11))
  # Each seek lands where it was sent, and playback goes on from there.
  expect_equal(seeks[, 2], seeks[, 1], tolerance = 0.05)
  expect_gt(as.numeric(report$played), 0.3)

  rows <- do.call(rbind.data.frame, server$log$rows)
  video <- rows[rows$path == "/clip.webm", ]
  expect_true(all(video$dest == "video"))
  expect_true(all(video$status == 206L))
  # Every answer was a chunk at most, and the player asked again for the
  # rest: more requests than the clip has chunks from its start.
  from <- as.numeric(sub("bytes ([0-9]+)-.*", "\\1", video$range))
  to <- as.numeric(sub("bytes [0-9]+-([0-9]+)/.*", "\\1", video$range))
  expect_true(all(to - from + 1 <= 32768))
  expect_gt(nrow(video), 253025 / 32768)
  for (file in c("/index.html", "/style.css", "/app.js", "/logo.png")) {
    expect_identical(rows$status[rows$path == file], 200L, label = file)
  }
  # The page rendered with compression on: the script went gzipped, under
  # a weak tag; the small files and the image went as they are.
  expect_match(rows$etag[rows$path == "/app.js"], "^W/")
  expect_identical(rows$encoding[rows$path == "/app.js"], "gzip")
  expect_identical(rows$encoding[rows$path == "/logo.png"], "identity")
})

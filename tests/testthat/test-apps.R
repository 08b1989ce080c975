# Where R apps live: a folder served from a Shiny app, a plumber2 API and
# an ambiorix app, each on a real server in an R process of its own, and a
# single-page app over a plumber2 API in Chromium.

# A folder of media: a 300 MB file, sparse, and a video of 60 s and about
# 75 MB, made once for the run by ffmpeg (Debian package ffmpeg).
media_folder <- local({
  folder <- NULL
  function() {
    if (!is.null(folder)) return(folder)
    need(nzchar(Sys.which("ffmpeg")), "ffmpeg (Debian package ffmpeg), to make a video")
    dir <- tempfile("media-", tmpdir = "/tmp")
    dir.create(dir)
    withr::defer(unlink(dir, recursive = TRUE), envir = testthat::teardown_env())
    video <- file.path(dir, "clip.webm")
    status <- system2("ffmpeg", c(
      "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25",
      "-t", "60", "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "16",
      "-b:v", "10M", "-minrate", "10M", "-maxrate", "10M", "-g", "50", "-an",
      shQuote(video)
    ))
    need(status == 0L && file.exists(video), "ffmpeg to make a video")
    con <- file(file.path(dir, "big.bin"), "wb")
    seek(con, 3e8 - 4, rw = "write")
    writeBin(charToRaw("tail"), con)
    close(con)
    writeLines("a note", file.path(dir, "note.txt"))
    Sys.setFileTime(list.files(dir, full.names = TRUE), Sys.time() - 60)
    system2("chmod", c("-R", "a+rX", shQuote(dir)))
    folder <<- dir
    dir
  }
})

# Asks `url` with the request fields `...`, not decoding what comes: the
# response with its fields parsed.
ask_url <- function(url, ..., nobody = FALSE) {
  h <- curl::new_handle(http_content_decoding = 0L, followlocation = FALSE, nobody = nobody)
  curl::handle_setheaders(h, .list = c(list(`Accept-Encoding` = ""), list(...)))
  r <- curl::curl_fetch_memory(url, h)
  r$fields <- curl::parse_headers_list(r$headers)
  r
}

# Expects the folder of media_folder() served under `base` (a URL that
# ends with "/") to answer by tavrik's rules.
expect_media_served <- function(base, max_age = NULL) {
  media <- media_folder()
  clip <- paste0(base, "clip.webm")
  r <- ask_url(clip, Range = "bytes=0-99")
  expect_identical(r$status_code, 206L)
  expect_identical(r$content, readBin(file.path(media, "clip.webm"), "raw", 100))
  tag <- r$fields$etag
  expect_match(tag, '^"')
  expect_false(is.null(r$fields$`last-modified`))
  if (!is.null(max_age)) {
    expect_identical(r$fields$`cache-control`, sprintf("public, max-age=%d", max_age))
  }
  expect_identical(ask_url(clip, `If-None-Match` = tag)$status_code, 304L)
  head <- ask_url(clip, nobody = TRUE)
  expect_identical(head$status_code, 200L)
  expect_identical(head$fields$`content-length`,
                   format(file.size(file.path(media, "clip.webm")), scientific = FALSE))
  expect_identical(ask_url(paste0(base, "missing.webm"))$status_code, 404L)
  expect_identical(ask_url(paste0(base, "%2e%2e/%2e%2e/etc/passwd"))$status_code, 404L)
  # A MB from the middle of 300 MB, exact.
  r <- ask_url(paste0(base, "big.bin"), Range = "bytes=150000000-151048575")
  expect_identical(r$status_code, 206L)
  expect_identical(length(r$content), 1048576L)
  expect_true(all(r$content == as.raw(0)))
  r <- ask_url(paste0(base, "big.bin"), Range = "bytes=-4")
  expect_identical(rawToChar(r$content), "tail")
}

test_that("a Shiny app serves a folder with shiny_files(), and its video seeks in Chromium", {
  need_package("shiny")
  media <- media_folder()
  app <- withr::local_tempdir(tmpdir = "/tmp")
  report <- file.path(app, "report.txt")
  statuses <- file.path(app, "statuses.txt")
  writeLines(c(
    "library(shiny)",
    "ui <- fluidPage(",
    "  tags$video(id = 'clip', src = 'media/clip.webm', preload = 'metadata', muted = NA),",
    "  tags$script(HTML(\"",
    "    $(document).on('shiny:connected', function() {",
    "      var v = document.getElementById('clip'), start;",
    "      var done = function(what) { Shiny.setInputValue('report', what); };",
    "      var seek = function() {",
    "        start = performance.now();",
    "        v.addEventListener('seeked', function() {",
    "          var ready = function() {",
    "            done('seeked ' + v.currentTime.toFixed(1) + ' of ' + v.duration.toFixed(1) +",
    "                 ' in ' + Math.round(performance.now() - start) + ' ms');",
    "          };",
    "          if (v.readyState >= 3) ready(); else v.addEventListener('canplay', ready, { once: true });",
    "        }, { once: true });",
    "        v.currentTime = 0.8 * v.duration;",
    "      };",
    "      if (v.readyState >= 1) seek(); else v.addEventListener('loadedmetadata', seek, { once: true });",
    "      v.addEventListener('error', function() { done('error ' + v.error.code); });",
    "    });\"))",
    ")",
    sprintf("server <- function(input, output, session) observeEvent(input$report, writeLines(input$report, %s))",
            deparse(report)),
    sprintf("files <- tavrik::file_server(%s, max_age = 600)", deparse(media)),
    "logged <- function(req) {",
    "  r <- files(req)",
    sprintf("  if (is.list(r)) cat(r$status, req$HTTP_SEC_FETCH_DEST, '\\n', file = %s, append = TRUE)",
            deparse(statuses)),
    "  r",
    "}",
    "shinyApp(ui, server) |> tavrik::shiny_files('/media/', logged)"
  ), file.path(app, "app.R"))
  url <- local_r_script(function(port) {
    sprintf("shiny::runApp(%s, port = %d, launch.browser = FALSE)", deparse(app), port)
  })
  # Shiny's own page and scripts, and the folder by tavrik's rules.
  page <- ask_url(url)
  expect_identical(page$status_code, 200L)
  expect_match(rawToChar(page$content), "shiny", fixed = TRUE)
  expect_identical(ask_url(paste0(url, "shared/shiny.min.js"))$status_code, 200L)
  expect_media_served(paste0(url, "media/"), max_age = 600)
  # The session connects, and the video seeks to 80%, over 206 answers.
  browser <- local_chromium(url)
  deadline <- Sys.time() + 60
  while (!file.exists(report) && Sys.time() < deadline) Sys.sleep(0.2)
  expect_true(file.exists(report))
  expect_match(readLines(report), "^seeked 48\\.[0-9] of 60\\.[0-9] in [0-9]+ ms$")
  # The video's answers were media chunks, 206s, and 304s where Chromium
  # asked again for what it had.
  video <- sub(" .*", "", grep("video", readLines(statuses), value = TRUE))
  expect_gt(sum(video == "206"), 0L)
  expect_true(all(video %in% c("206", "304")))
})

test_that("a plumber2 API serves a folder with plumber2_files(), and a single-page app beside its endpoints", {
  need_package("plumber2")
  media <- media_folder()
  site <- withr::local_tempdir(tmpdir = "/tmp")
  writeLines(c("<!doctype html><html><head><script src='/app/app.js'></script></head>",
               "<body><div id=view></div></body></html>"), file.path(site, "index.html"))
  writeLines(c("fetch('/api/greeting').then(r => r.json()).then(g => {",
               "  document.getElementById('view').textContent = location.pathname + ': ' + g.text;",
               "  document.title = 'done';",
               "});"), file.path(site, "app.js"))
  system2("chmod", c("-R", "a+rX", shQuote(site)))
  api <- withr::local_tempfile(tmpdir = "/tmp", fileext = ".R")
  writeLines(c(
    "#* @get /api/greeting",
    "#* @serializer json",
    "function() list(text = 'hello')"
  ), api)
  Sys.chmod(api, "644")
  url <- local_r_script(function(port) c(
    "library(tavrik)",
    sprintf("api <- plumber2::api(%s, port = %d)", deparse(api), port),
    sprintf("api <- plumber2_files(api, '/media/', file_server(%s, max_age = 600))",
            deparse(media)),
    sprintf("api <- plumber2_files(api, '/app/', file_server(%s, fallback = 'index.html'))",
            deparse(site)),
    "plumber2::api_run(api, block = TRUE, showcase = FALSE, silent = TRUE)"
  ))
  expect_media_served(paste0(url, "media/"), max_age = 600)
  # The app's routes get its page, a missing asset 404, the API its JSON.
  expect_match(rawToChar(ask_url(paste0(url, "app/users/42"))$content), "id=view", fixed = TRUE)
  expect_identical(ask_url(paste0(url, "app/missing.js"))$status_code, 404L)
  expect_match(rawToChar(ask_url(paste0(url, "api/greeting"))$content), "hello")
  # In Chromium, a deep link renders its view from the API.
  expect_identical(dom_of(paste0(url, "app/users/42")),
                   "/app/users/42: hello")
})

test_that("an ambiorix app serves a folder with ambiorix_files()", {
  need_package("ambiorix")
  media <- media_folder()
  url <- local_r_script(function(port) c(
    "library(tavrik)",
    "app <- ambiorix::Ambiorix$new()",
    sprintf("ambiorix_files(app, '/files/', file_server(%s, max_age = 60))",
            deparse(media)),
    "app$get('/', function(req, res) res$send('home'))",
    sprintf("app$start(port = %d, open = FALSE)", port)
  ))
  expect_identical(rawToChar(ask_url(url)$content), "home")
  expect_media_served(paste0(url, "files/"), max_age = 60)
  # A download name as the RFC writes it, quoted, without a charset.
  named <- local_r_script(function(port) c(
    "library(tavrik)",
    "app <- ambiorix::Ambiorix$new()",
    sprintf(paste("ambiorix_files(app, '/files/', file_server(%s,",
                  "download = TRUE))"), deparse(media)),
    sprintf("app$start(port = %d, open = FALSE)", port)
  ))
  r <- ask_url(paste0(named, "files/note.txt"))
  expect_identical(r$fields$`content-disposition`, 'attachment; filename="note.txt"')
})

test_that("the app adapters say what they cannot mount", {
  need_package("shiny")
  app <- shiny::shinyApp(shiny::fluidPage(), function(input, output) NULL)
  files <- function(req) NULL
  expect_errors(list(
    list(quote(shiny_files(list(), "/media/", files)),
         "`app` must be a Shiny app object, as shiny::shinyApp() makes it, not a list."),
    list(quote(shiny_files(app, "/media", files)),
         "`prefix` must be a path with a \"/\" at its start and its end, such as \"/media/\", not \"/media\"."),
    list(quote(shiny_files(app, "/shared/", files)),
         "`prefix` must not be \"/shared/\" or under it, which Shiny answers itself."),
    list(quote(shiny_files(app, "/session/x/", files)),
         "`prefix` must not be \"/session/\" or under it, which Shiny answers itself."),
    list(quote(shiny_files(app, "/media/", "www")),
         "`handler` must be a function of the request, such as file_server(\"www\"), not a string."),
    list(quote(plumber2_files(list(), "/files/", files)),
         "`api` must be a plumber2 API, as plumber2::api() makes it, not a list."),
    list(quote(ambiorix_files(list(), "/files/", files)),
         "`app` must be an ambiorix app, as ambiorix::Ambiorix$new() makes it, not a list.")
  ))
  # Several prefixes: each answers its own, and the rest goes to the app.
  notes <- withr::local_tempdir()
  writeLines("n", file.path(notes, "n.txt"))
  app <- shiny_files(app, "/a/", function(req) list(status = 200L, headers = list(), body = "a"))
  app <- shiny_files(app, "/b/", file_server(notes))
  ask <- function(path) app$httpHandler(list(REQUEST_METHOD = "GET", PATH_INFO = path))
  expect_identical(ask("/a/x")$content, "a")
  expect_identical(ask("/b/n.txt")$content, charToRaw("n\n"))
  expect_identical(ask("/b/nothing")$status, 404L)
  expect_s3_class(ask("/"), "httpResponse")
  # A handler mounted at its prefix, as Rook mounts an application.
  seen <- NULL
  app <- shiny_files(app, "/c/", function(req) {
    seen <<- req[c("SCRIPT_NAME", "PATH_INFO")]
    NULL
  })
  expect_null(ask("/c/d/e.txt"))
  expect_identical(seen, list(SCRIPT_NAME = "/c", PATH_INFO = "/d/e.txt"))
})

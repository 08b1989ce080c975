# Large files and video, against nginx: seeks in a video of about 1 GB in
# headless Chromium, the first byte of a seek, a small request sent while a
# large range is being prepared, and what 100 aborted seeks leave behind in
# the server.
#
#   Rscript bench/video.R
#
# Needs the installed package, httpuv, and Debian's ffmpeg, chromium, nginx
# and curl.  Makes a 1 GB H.264 video in the session's temporary folder
# (about a minute), or takes the MP4 file named by TAVRIK_BENCH_VIDEO.
# Both servers run in processes of their own on 127.0.0.1: serve_dir() on
# httpuv with its defaults, and nginx with sendfile on.  Chromium loads the
# page of tests/testthat/fixtures/page with the video in place of its clip;
# the page seeks, times each seek from setting currentTime to "seeked", and
# posts the times to the R server.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- if (length(script)) dirname(script[[1]]) else "bench"
source(file.path(here, "harness.R"))
for (tool in c("ffmpeg", "chromium", "nginx", "curl")) {
  if (!nzchar(Sys.which(tool))) stop("bench/video.R needs ", tool)
}

work <- tempfile("video-bench-")
site <- file.path(work, "site")
dir.create(site, recursive = TRUE)
page <- file.path(here, "..", "tests", "testthat", "fixtures", "page")
invisible(file.copy(file.path(page, c("app.js", "style.css", "logo.png")), site))
writeLines(sub("clip.webm", "video.mp4", readLines(file.path(page, "index.html")),
               fixed = TRUE), file.path(site, "index.html"))
video <- file.path(site, "video.mp4")
given <- Sys.getenv("TAVRIK_BENCH_VIDEO")
if (nzchar(given)) {
  # serve_dir() refuses a symbolic link that leads out of its root.
  if (!file.link(normalizePath(given), video)) file.copy(given, video)
} else {
  # 450 s of 720p at a high quality: about 1 GB, encoded in about a minute.
  message("Making a video of about 1 GB ...")
  status <- system2("ffmpeg", c(
    "-loglevel", "error", "-y", "-f", "lavfi",
    "-i", "testsrc2=size=1280x720:rate=30:duration=450",
    "-c:v", "libx264", "-preset", "ultrafast", "-crf", "4", "-pix_fmt", "yuv420p",
    "-g", "30", "-movflags", "+faststart", shQuote(video)
  ))
  if (status != 0) stop("ffmpeg failed")
}
size <- file.size(normalizePath(video))
duration <- as.numeric(system2("ffprobe", c(
  "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
  shQuote(video)
), stdout = TRUE))

# The R server, in a process of its own, so that this one can drive
# clients that block: serve_dir() with its defaults on one port, and with
# each media chunk of `chunks` on others.  Each request for the video is
# counted in a file per port, and a POST to /report is written to
# `reports`.
chunks <- c("256 KiB" = 262144, "512 KiB" = 524288, "1 MiB" = 1048576,
            "2 MiB" = 2097152, "4 MiB" = 4194304, "8 MiB" = 8388608)
reports <- file.path(work, "reports")
counts <- file.path(work, "counts")
dir.create(reports)
dir.create(counts)
r_ports <- vapply(c("default", names(chunks)), function(x) {
  httpuv::randomPort(host = "127.0.0.1")
}, 0L)
r_code <- sprintf('
  library(tavrik)
  site <- %s
  reports <- %s
  counts <- %s
  n <- 0L
  serve <- function(port, chunk) {
    force(chunk)
    count <- file.path(counts, port)
    httpuv::startServer("127.0.0.1", port, list(call = function(req) {
      if (req$PATH_INFO == "/report") {
        n <<- n + 1L
        writeBin(req$rook.input$read(), file.path(reports, n))
        return(list(status = 204L, headers = list()))
      }
      if (req$PATH_INFO == "/video.mp4") cat("\n", file = count, append = TRUE)
      if (is.null(chunk)) serve_dir(req, site)
      else serve_dir(req, site, media_chunk = chunk)
    }))
  }
  serve(%d, NULL)
  chunks <- %s
  ports <- %s
  for (i in seq_along(chunks)) serve(ports[[i]], chunks[[i]])
  repeat httpuv::service(100)', deparse(site), deparse(reports), deparse(counts),
  r_ports[["default"]], deparse(unname(chunks)), deparse(unname(r_ports[-1L])))
r_pid <- start_r_process(r_code, work)
nginx_port <- httpuv::randomPort(host = "127.0.0.1")
stop_nginx <- start_nginx(nginx_port, site, work, "tcp_nopush on;")

on.exit_all <- function() {
  tools::pskill(r_pid)
  stop_nginx()
  unlink(work, recursive = TRUE)
}
invisible(reg.finalizer(environment(), function(e) on.exit_all(), onexit = TRUE))

servers <- c(tavrik = sprintf("http://127.0.0.1:%d/", r_ports[["default"]]),
             nginx = sprintf("http://127.0.0.1:%d/", nginx_port))
chunk_servers <- sprintf("http://127.0.0.1:%d/", r_ports[-1L])
names(chunk_servers) <- names(chunks)
for (url in c(servers, chunk_servers)) wait_until_up(url)

# Runs the curl tool with `args`, returning what it writes; system2() hands
# its arguments to a shell.
curl_tool <- function(args) {
  suppressWarnings(system2("curl", shQuote(args), stdout = TRUE, stderr = FALSE))
}

# Opens the page of `server` in headless Chromium with the seeks `seeks`,
# then plays for `play` seconds, and returns the milliseconds of each seek,
# NA where it failed, with the seconds played as an attribute.
chromium_seeks <- function(server, seeks, play = 1) {
  before <- length(list.files(reports))
  profile <- tempfile("chromium-", tmpdir = work)
  url <- sprintf("%sindex.html?seeks=%s&play=%d&timeout=60000&report=%sreport",
                 server, paste(seeks, collapse = ","), play * 1000,
                 servers[["tavrik"]])
  pid_file <- tempfile(tmpdir = work)
  flags <- c("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync",
             "--autoplay-policy=no-user-gesture-required",
             paste0("--user-data-dir=", profile))
  system2("sh", c("-c", shQuote(paste(
    "chromium", paste(shQuote(c(flags, url)), collapse = " "),
    ">/dev/null 2>&1 & echo $! >", shQuote(pid_file)
  ))))
  deadline <- Sys.time() + 90
  while (length(list.files(reports)) == before && Sys.time() < deadline) {
    Sys.sleep(0.05)
  }
  tools::pskill(as.integer(readLines(pid_file)))
  Sys.sleep(0.5)
  unlink(profile, recursive = TRUE)
  if (length(list.files(reports)) == before) return(rep(NA, length(seeks)))
  form <- readLines(file.path(reports, before + 1L), warn = FALSE)
  fields <- strsplit(strsplit(form, "&", fixed = TRUE)[[1]], "=", fixed = TRUE)
  fields <- stats::setNames(vapply(fields, function(f) {
    if (length(f) > 1) utils::URLdecode(f[[2]]) else ""
  }, ""), vapply(fields, `[[`, "", 1L))
  if (nzchar(fields[["error"]])) message("  ", fields[["error"]])
  got <- strsplit(strsplit(fields[["seeks"]], ",")[[1]], ":")
  ms <- rep(NA_real_, length(seeks))
  ms[seq_along(got)] <- vapply(got, function(s) as.numeric(s[[3]]), 0)
  structure(ms, played = suppressWarnings(as.numeric(fields[["played"]])))
}

# The requests for the video that the R server on `server` has had.
video_requests <- function(server) {
  count <- file.path(counts, sub(".*:([0-9]+)/$", "\\1", server))
  if (file.exists(count)) length(readLines(count)) else 0L
}

# The time to the first byte of a media seek from `start`: the client
# leaves once the header has come.
first_byte <- function(server, start) {
  out <- curl_tool(c("-s", "-o", "/dev/null", "-H", "Sec-Fetch-Dest: video",
                     "-H", "Accept-Encoding: identity", "-r", paste0(start, "-"),
                     "--max-filesize", "1", "-w", "%{time_starttransfer}",
                     paste0(server, "video.mp4")))
  as.numeric(out[[length(out)]])
}

# The time that a 1 kB request takes when it is sent 0.2 s after a
# download resumed from byte 1000, which is no media request.
behind_large <- function(server) {
  large <- file.path(work, "large.done")
  unlink(large)
  system2("sh", c("-c", shQuote(paste(
    "curl -s -o /dev/null -H 'Accept-Encoding: identity' -r 1000-",
    shQuote(paste0(server, "video.mp4")), "; touch", shQuote(large)
  ))), wait = FALSE)
  Sys.sleep(0.2)
  small <- as.numeric(curl_tool(c("-s", "-o", "/dev/null", "-w", "%{time_total}",
                                  paste0(server, "style.css"))))
  while (!file.exists(large)) Sys.sleep(0.05)
  small
}

# Resident memory, descriptors, and the bytes of deleted files held open,
# of the process `pid`.
holdings <- function(pid) {
  status <- readLines(sprintf("/proc/%d/status", pid))
  rss <- as.numeric(gsub("[^0-9]", "", grep("^VmRSS", status, value = TRUE))) * 1024
  fds <- list.files(sprintf("/proc/%d/fd", pid), full.names = TRUE)
  links <- Sys.readlink(fds)
  deleted <- grepl("(deleted)", links, fixed = TRUE)
  c(rss = rss, fds = length(fds),
    deleted = sum(file.size(fds[deleted]), na.rm = TRUE))
}

# `n` clients that each seek to a random place as a media element would,
# read 64 kB and leave.
abort_seeks <- function(server, n, media = TRUE) {
  for (start in sprintf("%.0f", runif(n, 0, size - 1))) {
    system2("sh", c("-c", shQuote(paste(
      "curl -s -H 'Accept-Encoding: identity'",
      if (media) "-H 'Sec-Fetch-Dest: video' -r" else "-r", paste0(start, "-"),
      shQuote(paste0(server, "video.mp4")), "| head -c 65536 >/dev/null"
    ))))
  }
  Sys.sleep(2)
}

cat(R.version.string, "; ", machine_name(), "\n", sep = "")
cat(sprintf("video: %.2f GB, %.0f s of H.264 at 720p; %d rounds\n\n",
            size / 1e9, duration, 3L))

# Six seeks spread over the video, in an order that jumps both ways.
seeks <- round(duration * c(0.1, 0.7, 0.3, 0.9, 0.05, 0.5))
seek_ms <- list(tavrik = numeric(), nginx = numeric())
ttfb <- list(tavrik = numeric(), nginx = numeric())
wait <- list(tavrik = numeric(), nginx = numeric())
for (round in 1:3) {
  for (name in sample(names(servers))) {
    seek_ms[[name]] <- c(seek_ms[[name]], chromium_seeks(servers[[name]], seeks))
    ttfb[[name]] <- c(ttfb[[name]], vapply(runif(10, 0, size - 1), function(s) {
      first_byte(servers[[name]], sprintf("%.0f", s))
    }, 0))
    wait[[name]] <- c(wait[[name]], behind_large(servers[[name]]))
  }
}

# The media chunk: seeks, and requests per second of playback while the
# video plays for 10 s after them.
chunk_seek <- chunk_rate <- chunk_requests <- chunk_played <-
  lapply(chunks, function(x) numeric())
for (round in 1:3) {
  for (i in sample(seq_along(chunks))) {
    before <- video_requests(chunk_servers[[i]])
    ms <- chromium_seeks(chunk_servers[[i]], seeks, play = 10)
    requests <- video_requests(chunk_servers[[i]]) - before
    chunk_seek[[i]] <- c(chunk_seek[[i]], ms)
    chunk_requests[[i]] <- c(chunk_requests[[i]], requests)
    chunk_played[[i]] <- c(chunk_played[[i]], attr(ms, "played"))
    chunk_rate[[i]] <- c(chunk_rate[[i]],
                         requests / (attr(ms, "played") + sum(ms) / 1000))
  }
}
by_chunk <- data.frame(chunk = names(chunks),
                       seek = vapply(chunk_seek, median, 0, na.rm = TRUE),
                       rate = vapply(chunk_rate, median, 0, na.rm = TRUE),
                       requests = vapply(chunk_requests, median, 0),
                       played = vapply(chunk_played, median, 0, na.rm = TRUE))

show <- function(what, x, unit = "ms", scale = 1) {
  cat(sprintf(" %-44s %10s %10s %8s\n", what,
              sprintf("%.1f %s", median(x$tavrik, na.rm = TRUE) * scale, unit),
              sprintf("%.1f %s", median(x$nginx, na.rm = TRUE) * scale, unit),
              sprintf("%.2fx", median(x$tavrik, na.rm = TRUE) /
                        median(x$nginx, na.rm = TRUE))))
}
cat(sprintf(" %-44s %10s %10s %8s\n", "median of", "serve_dir", "nginx", "ratio"))
show("Chromium seek, currentTime to seeked", seek_ms)
show("first byte of a media seek (curl)", ttfb, scale = 1000)
show("1 kB request 0.2 s after a resumed download", wait, scale = 1000)
failed <- vapply(seek_ms, function(x) sum(is.na(x)), 0)
cat(sprintf("\nseeks that did not land: serve_dir %d, nginx %d of %d each\n",
            failed[["tavrik"]], failed[["nginx"]], length(seek_ms$tavrik)))
cat(" each seek, serve_dir:", paste(round(seek_ms$tavrik), collapse = " "), "ms\n")
cat(" each seek, nginx:    ", paste(round(seek_ms$nginx), collapse = " "), "ms\n")

cat("\nmedia_chunk: Chromium seek, and video requests per second of a visit",
    "that seeks six times then plays 10 s\n")
cat(sprintf(" %-8s %8.1f ms %6.2f requests/s (%.0f requests, %.1f s played)\n",
            by_chunk$chunk, by_chunk$seek, by_chunk$rate, by_chunk$requests,
            by_chunk$played), sep = "")

# What aborted clients leave in the R server, which httpuv never releases.
cat("\nheld by the R server after aborted clients (more than before):\n")
before <- holdings(r_pid)
abort_seeks(servers[["tavrik"]], 100)
after_media <- holdings(r_pid)
abort_seeks(servers[["tavrik"]], 10, media = FALSE)
after_download <- holdings(r_pid)
row <- function(what, a, b) {
  d <- b - a
  cat(sprintf(" %-44s %7.1f MB RSS %4.0f descriptors %7.1f MB deleted files\n",
              what, d[["rss"]] / 1e6, d[["fds"]], d[["deleted"]] / 1e6))
}
row("100 media seeks, 64 kB read, then gone", before, after_media)
row("10 resumed downloads, 64 kB read, then gone", after_media, after_download)
on.exit_all()

# tavrik on its two engines, side by side: file_server() behind httpuv and
# behind nanonext's HTTP server (nanonext_handler()), the empty handler of
# each, and nginx serving the same folder.
#
#   Rscript bench/engines.R
#
# Needs the installed package, httpuv, nanonext, wrk, nginx and chromium
# (Debian packages wrk, nginx and chromium; nanonext from CRAN).  Each R
# server runs in a process of its own on 127.0.0.1.  wrk runs 4
# connections on one thread for 3 s at each point, kept alive and with
# Connection: close, the servers in a new random order in each of 3
# rounds; times are shown as ratios to the time per request of the empty
# handler of the same engine in the same round, and the median of the
# rounds is shown.  Then headless Chromium loads a page of 40 small
# scripts from each server, with a new profile each time, 5 times, and the
# median time until the last script has run is shown.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- if (length(script)) dirname(script[[1]]) else "bench"
source(file.path(here, "harness.R"))
suppressPackageStartupMessages(library(tavrik))
need_tools(c("wrk", "nginx", "curl", "chromium"), "bench/engines.R")

work <- tempfile("engines-bench-")
root <- file.path(work, "site")
write_small_site(root)
# The page of 40 scripts: its title is set, once the last has run, to the
# milliseconds since the navigation began.
for (i in 1:40) {
  writeLines(c(sprintf("// script %d", i), rep("window.n = (window.n || 0) + 1;", 30)),
             file.path(root, sprintf("s%d.js", i)))
}
writeLines(c("<!doctype html><html><head><title>loading</title>",
             sprintf('<script src="s%d.js"></script>', 1:40), "</head><body>",
             "<script>document.title = 'ms ' + performance.now().toFixed(1);</script>",
             "</body></html>"), file.path(root, "assets.html"))
Sys.setFileTime(list.files(root, full.names = TRUE), Sys.time() - 3600)

empty <- 'function(req) list(status = 200L, headers = list(`Content-Type` = "text/plain"), body = "hi")'
tavrik_handler <- sprintf("file_server(%s)", deparse(root))
ports <- list()
pids <- integer()
for (name in c("httpuv empty", "httpuv tavrik", "nanonext empty", "nanonext tavrik")) {
  ports[[name]] <- httpuv::randomPort(host = "127.0.0.1")
  dir <- file.path(work, sub(" ", "-", name))
  dir.create(dir)
  handler <- if (endsWith(name, "empty")) empty else tavrik_handler
  code <- if (startsWith(name, "httpuv")) {
    sprintf('suppressPackageStartupMessages(library(tavrik))
             httpuv::runServer("127.0.0.1", %d, list(call = %s))', ports[[name]], handler)
  } else {
    sprintf('suppressPackageStartupMessages(library(tavrik))
             s <- nanonext::http_server("http://127.0.0.1:%d", nanonext_handler(%s))
             s$start(); repeat later::run_now(1)', ports[[name]], handler)
  }
  pids[[name]] <- start_r_process(code, dir)
}
ports$nginx <- httpuv::randomPort(host = "127.0.0.1")
dir.create(file.path(work, "nginx"))
stop_nginx <- start_nginx(ports$nginx, root, file.path(work, "nginx"),
                          c("gzip on;", "gzip_types application/javascript;", "etag on;"))
at_exit(function() {
  tools::pskill(pids)
  stop_nginx()
})
for (name in names(ports)) wait_until_up(sprintf("http://127.0.0.1:%d/one.bin", ports[[name]]))

points <- small_site_points
servers <- names(ports)
tags <- vapply(servers, function(s) etag_of(ports[[s]]), "")
tags[is.na(tags)] <- '"none"'
rounds <- 3L
rates <- array(NA_real_, c(2L, length(points), length(servers), rounds),
               dimnames = list(c("keep-alive", "close"), names(points), servers, NULL))
for (round in seq_len(rounds)) {
  for (mode in dimnames(rates)[[1]]) {
    for (p in names(points)) {
      for (s in sample(servers)) {
        fields <- points[[p]]$fields
        # The empty handlers answer any tag with 200: the 304 point
        # compares against their cost of answering at all.
        tag <- if (grepl("empty", s)) tags[["nanonext tavrik"]] else tags[[s]]
        fields <- sub("TAG", tag, fields, fixed = TRUE)
        if (mode == "close") fields <- c(fields, "Connection: close")
        rates[mode, p, s, round] <- wrk_rate(ports[[s]], points[[p]]$path, fields)
      }
    }
  }
}
median_rate <- apply(rates, 1:3, median)
# Each tavrik's time per request over its own engine's empty handler's.
engine_ratio <- function(mode, engine) {
  apply(rates[mode, , paste(engine, "empty"), , drop = FALSE] /
          rates[mode, , paste(engine, "tavrik"), , drop = FALSE], 2, median)
}

cat(R.version.string, "; ", machine_name(), "\n", sep = "")
cat("wrk, 1 thread, 4 connections, 3 s a point, 3 alternated rounds;",
    "median requests per second\n\n")
for (mode in dimnames(rates)[[1]]) {
  cat(sprintf("Connection: %s\n", mode))
  table <- data.frame(point = names(points), check.names = FALSE)
  for (s in servers) table[[s]] <- format(round(median_rate[mode, , s]), big.mark = ",")
  for (engine in c("httpuv", "nanonext")) {
    table[[paste(engine, "tavrik / empty")]] <- sprintf("%.2fx", engine_ratio(mode, engine))
  }
  print(table, row.names = FALSE, right = FALSE)
  cat("\n")
}
speedup <- median_rate["keep-alive", "1 kB file", "nanonext tavrik"] /
  median_rate["keep-alive", "1 kB file", "httpuv tavrik"]
show_targets(data.frame(
  target = c("kept alive, 1 kB: tavrik on nanonext / on httpuv, at least 30x",
             "kept alive, 1 kB: tavrik / empty handler on nanonext, at most 2x"),
  measured = c(speedup, engine_ratio("keep-alive", "nanonext")[["1 kB file"]]),
  limit = c(30, 2), higher_is_better = c(TRUE, FALSE)
))

# The page of 40 scripts in headless Chromium.
load_ms <- function(port) {
  profile <- tempfile("chromium-", tmpdir = work)
  flags <- c("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update",
             "--disable-sync", paste0("--user-data-dir=", profile),
             if (Sys.info()[["effective_user"]] == "root") "--no-sandbox",
             "--dump-dom")
  dom <- system2("chromium", c(flags, sprintf("http://127.0.0.1:%d/assets.html", port)),
                 stdout = TRUE, stderr = FALSE)
  unlink(profile, recursive = TRUE)
  title <- regmatches(dom, regexpr("<title>ms [0-9.]+</title>", dom))
  as.numeric(gsub("[^0-9.]", "", title))
}
# The empty handlers answer every path with "hi": they serve no page.
pages <- servers[!grepl("empty", servers)]
times <- matrix(NA_real_, 5L, length(pages), dimnames = list(NULL, pages))
for (r in 1:5) for (s in sample(pages)) times[r, s] <- load_ms(ports[[s]])
cat("\nChromium, a page of 40 scripts of 1 kB, new profile each time;",
    "median of 5 loads, ms until the last script has run\n")
print(data.frame(server = pages, ms = round(apply(times, 2, median), 1)),
      row.names = FALSE, right = FALSE)

# A whole download of 300 MB from tavrik on nanonext, at 50 MB/s, while a
# small file is asked for every 50 ms: how long the small answers take,
# and the server's resident memory, at its peak and after.
big <- file.path(work, "big.bin")
con <- file(big, "wb")
invisible(seek(con, 3e8 - 4, rw = "write"))
writeBin(charToRaw("tail"), con)
close(con)
Sys.setFileTime(big, Sys.time() - 3600)
# Read once, as a server's files are in the page cache once read: the
# first read of a sparse file costs the kernel more than R's read.
invisible(system2("cat", shQuote(big), stdout = FALSE))
big_port <- httpuv::randomPort(host = "127.0.0.1")
dir.create(file.path(work, "big"))
big_pid <- start_r_process(sprintf(
  'suppressPackageStartupMessages(library(tavrik))
   s <- nanonext::http_server("http://127.0.0.1:%d", nanonext_handler(file_server(%s)))
   s$start(); repeat later::run_now(1)', big_port, deparse(work)), file.path(work, "big"))
at_exit(function() tools::pskill(big_pid))
wait_until_up(sprintf("http://127.0.0.1:%d/site/one.bin", big_port))
resident <- function(field) {
  line <- grep(paste0("^", field), readLines(sprintf("/proc/%d/status", big_pid)), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
before <- resident("VmRSS")
done <- tempfile(tmpdir = work)
invisible(system2("sh", c("-c", shQuote(sprintf(
  "curl -s --limit-rate 50M -o /dev/null http://127.0.0.1:%d/big.bin; touch %s",
  big_port, shQuote(done)))), wait = FALSE))
small_url <- sprintf("http://127.0.0.1:%d/site/one.bin", big_port)
waits <- numeric()
while (!file.exists(done)) {
  started <- proc.time()[["elapsed"]]
  curl::curl_fetch_memory(small_url)
  waits <- c(waits, proc.time()[["elapsed"]] - started)
  Sys.sleep(0.05)
}
cat(sprintf(paste0("\nnanonext, a whole download of 300 MB at 50 MB/s: %d small answers ",
                   "meanwhile, median %.1f ms, slowest %.0f ms; resident memory %.0f MB ",
                   "before, %.0f MB at the peak, %.0f MB after\n"),
            length(waits), 1000 * stats::median(waits), 1000 * max(waits), before,
            resident("VmHWM"), resident("VmRSS")))

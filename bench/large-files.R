# Large files on each engine and on nginx, side by side: file_server() on
# httpuv and on nanonext (nanonext_handler(), with its default memory
# budget of 1 GiB) and nginx, serving a folder with a 3 GB file and a 4.5
# GiB one (sparse, so that the disk is not what is measured) and a 1 kB
# one.  For each server, in one run:
#  - a whole download of the 3 GB file: its time, the server's peak
#    resident memory, and what it holds once idle again;
#  - 10 requests for the 1 kB file during such a download: the slowest;
#  - 10 downloads killed after 2 s, then a request for the 1 kB file: how
#    long it waited;
#  - a HEAD of the 3 GB file: its time and the peak;
#  - a GET of the 4.5 GiB file: its status and the bytes that arrived.
# Then nanonext with max_memory = 700e6 and a 300 MB file: six clients at
# once, two of which stop reading after 1 MB, and a 1 kB request
# meanwhile; and 20 downloads abandoned after 1 MB.
#
#   Rscript bench/large-files.R
#
# Needs the installed package, httpuv, nanonext, curl and nginx.  Memory is
# read from /proc/<pid>/status of each server, every 50 ms, so the script
# needs Linux.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- if (length(script)) dirname(script[[1]]) else "bench"
source(file.path(here, "harness.R"))
suppressPackageStartupMessages(library(tavrik))
need_tools(c("nginx", "curl"), "bench/large-files.R")

work <- tempfile("large-bench-")
root <- file.path(work, "site")
dir.create(root, recursive = TRUE)
sparse <- function(path, size) {
  con <- file(path, "wb")
  seek(con, size - 4, rw = "write")
  writeBin(charToRaw("tail"), con)
  close(con)
}
sparse(file.path(root, "big.bin"), 3e9)
sparse(file.path(root, "huge.bin"), 4.5 * 2^30)
sparse(file.path(root, "mid.bin"), 3e8)
writeBin(as.raw(sample(0:255, 1000, replace = TRUE)), file.path(root, "one.bin"))
Sys.setFileTime(list.files(root, full.names = TRUE), Sys.time() - 3600)

# The servers, each in a process of its own: R code for httpuv and
# nanonext, and nginx.
start_server <- function(engine, max_memory = NULL) {
  port <- httpuv::randomPort(host = "127.0.0.1")
  dir <- tempfile(paste0(engine, "-"), tmpdir = work)
  dir.create(dir)
  handler <- sprintf("file_server(%s)", deparse(root))
  budget <- if (is.null(max_memory)) "" else sprintf(", max_memory = %.0f", max_memory)
  pid <- switch(engine,
    httpuv = start_r_process(sprintf(
      'suppressPackageStartupMessages(library(tavrik))
       httpuv::runServer("127.0.0.1", %d, list(call = %s))', port, handler), dir),
    nanonext = start_r_process(sprintf(
      'suppressPackageStartupMessages(library(tavrik))
       s <- nanonext::http_server("http://127.0.0.1:%d", nanonext_handler(%s%s))
       s$start(); repeat later::run_now(1)', port, handler, budget), dir),
    nginx = {
      stop_nginx <- start_nginx(port, root, dir)
      Sys.sleep(0.5)
      as.integer(system2("pgrep", c("-f", shQuote(paste0("nginx: worker.*"))), stdout = TRUE))[[1]]
    })
  url <- sprintf("http://127.0.0.1:%d/", port)
  wait_until_up(paste0(url, "one.bin"))
  stop <- if (engine == "nginx") stop_nginx else function() tools::pskill(pid)
  list(url = url, pid = pid, stop = stop)
}

# The resident memory of the process `pid` in MB.
rss_mb <- function(pid) {
  line <- grep("^VmRSS:", readLines(sprintf("/proc/%d/status", pid)), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

# Runs the shell command `command` in the background, sampling the
# resident memory of `pid` every 50 ms until it ends: its seconds and the
# peak growth over what was resident before, in MB.
timed <- function(command, pid) {
  done <- tempfile()
  before <- rss_mb(pid)
  start <- Sys.time()
  system2("sh", c("-c", shQuote(paste("(", command, ") >/dev/null 2>&1; touch", shQuote(done)))),
          wait = FALSE)
  peak <- before
  while (!file.exists(done)) {
    peak <- max(peak, rss_mb(pid))
    Sys.sleep(0.05)
  }
  c(seconds = as.numeric(Sys.time() - start, units = "secs"), peak = peak - before)
}

# The seconds that a request for `url` takes.
small_request <- function(url) {
  start <- Sys.time()
  system2("curl", c("-s", "-o", "/dev/null", shQuote(url)))
  as.numeric(Sys.time() - start, units = "secs")
}

rows <- list()
for (engine in c("httpuv", "nanonext", "nginx")) {
  server <- start_server(engine)
  url <- server$url
  big <- paste0(url, "big.bin")
  whole <- timed(sprintf("curl -s -o /dev/null -w '%%{http_code}' %s", shQuote(big)), server$pid)
  status <- system2("curl", c("-s", "-o", "/dev/null", "-w", "'%{http_code}'", shQuote(big)),
                    stdout = TRUE)
  Sys.sleep(1)
  idle <- rss_mb(server$pid)
  # Ten small requests during a download.
  system2("sh", c("-c", shQuote(sprintf("curl -s -o /dev/null --limit-rate 500M %s &", shQuote(big)))))
  Sys.sleep(0.2)
  during <- max(vapply(1:10, function(i) small_request(paste0(url, "one.bin")), 0))
  Sys.sleep(8)
  # Ten downloads killed after 2 s, then a small request.
  system2("sh", c("-c", shQuote(paste(rep(sprintf("timeout 2 curl -s -o /dev/null %s &",
                                                  shQuote(big)), 10), collapse = " "))))
  Sys.sleep(2.2)
  after_killed <- small_request(paste0(url, "one.bin"))
  Sys.sleep(2)
  head <- timed(sprintf("curl -s -I %s", shQuote(big)), server$pid)
  huge <- system2("curl", c("-s", "-o", "/dev/null", "-w", "'%{http_code} %{size_download}'",
                            shQuote(paste0(url, "huge.bin"))), stdout = TRUE)
  rows[[engine]] <- data.frame(
    server = engine, whole = sprintf("%s in %.1f s, peak +%.0f MB", status, whole[["seconds"]],
                                     whole[["peak"]]),
    idle_after = sprintf("%.0f MB", idle), small_during = sprintf("%.0f ms", 1000 * during),
    small_after_killed = sprintf("%.0f ms", 1000 * after_killed),
    head = sprintf("%.1f ms, peak +%.0f MB", 1000 * head[["seconds"]], head[["peak"]]),
    huge = huge
  )
  server$stop()
  Sys.sleep(1)
}

# nanonext with a budget of 700 MB: six clients of the 300 MB file at
# once, two of which stall after 1 MB (they read 1 MB and keep the
# connection), and a small request every 50 ms meanwhile.  The file is
# read once before, as a server's files are in the page cache once read:
# the first read of a sparse file costs the kernel more than R's.
invisible(system2("cat", shQuote(file.path(root, "mid.bin")), stdout = FALSE))
server <- start_server("nanonext", max_memory = 700e6)
url <- server$url
stall <- sprintf(paste(
  "con <- socketConnection('127.0.0.1', %s, blocking = TRUE, open = 'r+b');",
  "writeLines(c('GET /mid.bin HTTP/1.1', 'Host: x', ''), con, sep = '\\r\\n');",
  "got <- 0; repeat { n <- length(readBin(con, 'raw', 65536));",
  "if (!n || (got <- got + n) >= 1048576) break };",
  "Sys.sleep(30)"), sub(".*:([0-9]+)/$", "\\1", url))
before <- rss_mb(server$pid)
outs <- replicate(4, tempfile(tmpdir = work))
codes <- replicate(4, tempfile(tmpdir = work))
for (i in 1:4) {
  system2("sh", c("-c", shQuote(sprintf("curl -s -o %s -w '%%{http_code}' %s > %s &",
                                        outs[[i]], shQuote(paste0(url, "mid.bin")), codes[[i]]))))
}
for (i in 1:2) {
  system2("sh", c("-c", shQuote(sprintf("%s -e %s >/dev/null 2>&1 &",
                                        shQuote(file.path(R.home("bin"), "Rscript")),
                                        shQuote(stall)))))
}
peak <- before
small <- numeric()
deadline <- Sys.time() + 60
while (Sys.time() < deadline && !all(file.exists(codes) & file.size(codes) > 0)) {
  peak <- max(peak, rss_mb(server$pid))
  small <- c(small, small_request(paste0(url, "one.bin")))
  Sys.sleep(0.05)
}
Sys.sleep(1)
statuses <- vapply(codes, readLines, "", warn = FALSE)
whole <- sum(file.size(outs) == 3e8 & statuses == "200")
six <- data.frame(
  readers = paste(statuses, collapse = " "), whole = whole,
  peak = sprintf("+%.0f MB", peak - before),
  small_meanwhile = sprintf("first %.0f ms, median %.0f ms, slowest %.0f ms",
                            1000 * small[[1]], 1000 * median(small),
                            1000 * max(small))
)
server$stop()

# Twenty downloads of the 300 MB file abandoned after 1 MB, on nanonext
# with its default budget: what the server holds 5 s later.
server <- start_server("nanonext")
url <- server$url
system2("curl", c("-s", "-o", "/dev/null", shQuote(paste0(url, "mid.bin"))))
Sys.sleep(2)
before <- rss_mb(server$pid)
fds_before <- length(list.files(sprintf("/proc/%d/fd", server$pid)))
for (i in 1:20) {
  system2("sh", c("-c", shQuote(sprintf("curl -s %s | head -c 1048576 >/dev/null; true",
                                        shQuote(paste0(url, "mid.bin"))))))
}
Sys.sleep(5)
abandoned <- data.frame(
  held = sprintf("%+.0f MB", rss_mb(server$pid) - before),
  descriptors = sprintf("%+d", length(list.files(sprintf("/proc/%d/fd", server$pid))) -
                          fds_before)
)
server$stop()
unlink(work, recursive = TRUE)

cat(R.version.string, "; ", machine_name(), "\n", sep = "")
cat("\nA 3 GB file, a 4.5 GiB one and a 1 kB one, on each server\n\n")
print(do.call(rbind, rows), row.names = FALSE, right = FALSE)
cat("\nnanonext, max_memory = 700e6: six clients of a 300 MB file at once, two stalled after 1 MB\n\n")
print(six, row.names = FALSE, right = FALSE)
cat("\nnanonext: 20 downloads of a 300 MB file abandoned after 1 MB, 5 s later\n\n")
print(abandoned, row.names = FALSE, right = FALSE)

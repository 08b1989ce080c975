# Behind nginx: what a request costs when R decides and nginx sends
# (X-Accel-Redirect), next to nginx alone and to R alone, and what
# abandoned downloads leave in R either way.
#
#   Rscript bench/proxy.R
#
# Needs the installed package, httpuv, wrk, nginx and curl (Debian packages
# wrk, nginx and curl; wrk is installed with apt-get when it can be).  nginx serves the site itself on one port and, on
# another, passes every request to an R process running
# file_server(handoff = handoff_nginx("/_files/")), whose internal location
# sends the file.
# R alone is serve_dir() and file_server() in processes of their own.  wrk
# runs 4 connections on one thread for 3 s at each point, kept alive and
# with Connection: close, the servers in a new random
# order in each of 3 rounds; medians in requests per second.  Then 20
# clients each read 64 kB of a 50 MB file and leave, through nginx and
# straight to R, and what the R process holds after them is counted.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- if (length(script)) dirname(script[[1]]) else "bench"
source(file.path(here, "harness.R"))
need_tools(c("wrk", "nginx", "curl"), "bench/proxy.R")

work <- tempfile("proxy-bench-")
root <- file.path(work, "site")
dir.create(root, recursive = TRUE)
root <- normalizePath(root)
writeBin(as.raw(sample(0:255, 1000, replace = TRUE)), file.path(root, "one.bin"))
writeBin(as.raw(sample(0:255, 1e6, replace = TRUE)), file.path(root, "big.bin"))
con <- file(file.path(root, "large.bin"), "wb")
for (i in 1:50) writeBin(as.raw(sample(0:255, 1e6, replace = TRUE)), con)
close(con)
Sys.setFileTime(list.files(root, full.names = TRUE), Sys.time() - 3600)

handlers <- c(
  handoff = sprintf('file_server(%s, handoff = handoff_nginx("/_files/"))',
                    deparse(root)),
  serve_dir = sprintf("function(req) serve_dir(req, %s)", deparse(root)),
  file_server = sprintf("file_server(%s)", deparse(root))
)
started <- start_r_servers(handlers, work)
ports <- started$ports
pids <- started$pids
ports$nginx <- httpuv::randomPort(host = "127.0.0.1")
ports$proxy <- httpuv::randomPort(host = "127.0.0.1")
nginx_dir <- file.path(work, "nginx")
dir.create(nginx_dir)
stop_nginx <- start_nginx(ports$nginx, root, nginx_dir, servers = c(
  sprintf("upstream r_app { server 127.0.0.1:%d; keepalive 8; }", ports$handoff),
  sprintf("server { listen 127.0.0.1:%d; root %s; }", ports$nginx, root),
  sprintf("server { listen 127.0.0.1:%d;", ports$proxy),
  "  location / { proxy_pass http://r_app; proxy_http_version 1.1;",
  "               proxy_set_header Connection \"\"; }",
  sprintf("  location /_files/ { internal; alias %s/; disable_symlinks on; } }", root)
))
at_exit(function() {
  tools::pskill(pids)
  stop_nginx()
})
for (p in c("nginx", "proxy", "serve_dir", "file_server")) {
  wait_until_up(sprintf("http://127.0.0.1:%d/one.bin", ports[[p]]))
}

servers <- c("nginx alone" = "nginx", "nginx + R handoff" = "proxy",
             "R alone, serve_dir()" = "serve_dir", "R alone, file_server()" = "file_server")
points <- list(c("1 kB", "/one.bin"), c("1 MB", "/big.bin"))
rows <- expand.grid(connection = c("keep-alive", "close"), file = c("1 kB", "1 MB"),
                    stringsAsFactors = FALSE)[, 2:1]
rates <- array(NA_real_, c(nrow(rows), length(servers), 3L))
for (round in 1:3) {
  for (i in seq_len(nrow(rows))) {
    path <- if (rows$file[[i]] == "1 kB") "/one.bin" else "/big.bin"
    for (j in sample(seq_along(servers))) {
      rates[i, j, round] <- wrk_rate(ports[[servers[[j]]]], path,
                                     if (rows$connection[[i]] == "close") "Connection: close")
    }
  }
}
median_rate <- apply(rates, 1:2, median)

# What the R process `pid` holds: its resident memory in MB, its
# descriptors, and those of files that are deleted.
held <- function(pid) {
  status <- readLines(sprintf("/proc/%d/status", pid))
  rss <- as.numeric(gsub("[^0-9]", "", grep("^VmRSS", status, value = TRUE))) / 1024
  links <- Sys.readlink(list.files(sprintf("/proc/%d/fd", pid), full.names = TRUE))
  c(rss = rss, fds = length(links), deleted = sum(grepl("(deleted)", links, fixed = TRUE)))
}
# Twenty clients each read 64 kB of the 50 MB file through `port`, and leave.
abandon <- function(port) {
  for (i in 1:20) {
    system2("sh", c("-c", shQuote(sprintf(
      "curl -s -H 'Accept-Encoding: identity' http://127.0.0.1:%d/large.bin | head -c 65536 >/dev/null",
      port))))
  }
  Sys.sleep(1)
}
before_proxy <- held(pids[["handoff"]])
abandon(ports$proxy)
after_proxy <- held(pids[["handoff"]])
before_direct <- held(pids[["file_server"]])
abandon(ports$file_server)
after_direct <- held(pids[["file_server"]])

cat(R.version.string, "; ", machine_name(), "\n", sep = "")
cat("wrk, 4 connections, 3 s a point, median of 3 alternated rounds; requests per second\n\n")
table <- cbind(rows, format(round(median_rate), big.mark = ","))
names(table) <- c("file", "connection", names(servers))
print(table, row.names = FALSE, right = FALSE)
cat("\nHeld by R after 20 downloads of 50 MB abandoned after 64 kB (more than before):\n")
show_held <- function(label, before, after) {
  d <- after - before
  cat(sprintf(" %-30s %+6.1f MB RSS %4d descriptors %4d deleted files open\n",
              label, d[["rss"]], as.integer(d[["fds"]]), as.integer(d[["deleted"]])))
}
show_held("through nginx (handoff)", before_proxy, after_proxy)
show_held("straight to R (file_server)", before_direct, after_direct)
unlink(work, recursive = TRUE)

# What serve_content() costs.
#
#   Rscript bench/content.R
#
# Needs the installed package, httpuv, nanonext, wrk and curl, and digest;
# xxhashlite and openssl are measured beside it where they are installed.
#
# 1. Revalidation: an endpoint whose body takes 50 ms to compute, behind a
#    tag of the caller's, answers If-None-Match with 304 without computing
#    it.  wrk (1 thread, 4 connections, 3 s, 3 alternated rounds) against
#    an empty handler on the same engine, on httpuv with Connection: close
#    (a kept-alive answer on httpuv waits for a delayed ACK) and on
#    nanonext kept alive.
# 2. etag = TRUE: the time to make the tag of 1, 10 and 100 MB, against
#    the time for the curl tool to download as many bytes from nginx on
#    loopback, and against other hashes of the same bytes.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- if (length(script)) dirname(script[[1]]) else "bench"
source(file.path(here, "harness.R"))
suppressPackageStartupMessages(library(tavrik))
need_tools(c("wrk", "curl", "nginx"), "bench/content.R")

work <- tempfile("content-bench-")
dir.create(work)
empty <- 'function(req) list(status = 200L, headers = list(`Content-Type` = "text/plain"), body = "hi")'
slow <- 'function(req) serve_content(req, function() { Sys.sleep(0.05); "a report" },
                                  type = "text/plain", etag = "\\"v1\\"")'
serve_on <- function(engine, port, handler) {
  if (engine == "httpuv") {
    sprintf('suppressPackageStartupMessages(library(tavrik))
             httpuv::runServer("127.0.0.1", %d, list(call = %s))', port, handler)
  } else {
    sprintf('suppressPackageStartupMessages(library(tavrik))
             s <- nanonext::http_server("http://127.0.0.1:%d", nanonext_handler(%s))
             s$start(); repeat later::run_now(1)', port, handler)
  }
}
servers <- expand.grid(engine = c("httpuv", "nanonext"), handler = c("empty", "slow"),
                       stringsAsFactors = FALSE)
servers$name <- paste(servers$engine, servers$handler)
servers$port <- vapply(seq_len(nrow(servers)), function(i) {
  httpuv::randomPort(host = "127.0.0.1")
}, 0L)
pids <- integer()
for (i in seq_len(nrow(servers))) {
  dir <- file.path(work, sub(" ", "-", servers$name[[i]]))
  dir.create(dir)
  handler <- if (servers$handler[[i]] == "empty") empty else slow
  pids[[servers$name[[i]]]] <- start_r_process(
    serve_on(servers$engine[[i]], servers$port[[i]], handler), dir)
}
at_exit(function() tools::pskill(pids))
for (port in servers$port) wait_until_up(sprintf("http://127.0.0.1:%d/", port))

rates <- matrix(NA_real_, 3L, nrow(servers), dimnames = list(NULL, servers$name))
for (r in 1:3) {
  for (i in sample(seq_len(nrow(servers)))) {
    fields <- c('If-None-Match: "v1"',
                if (servers$engine[[i]] == "httpuv") "Connection: close")
    rates[r, i] <- wrk_rate(servers$port[[i]], "/", fields)
  }
}
cat(R.version.string, "; ", machine_name(), "\n\n", sep = "")
cat("304 from an endpoint whose body takes 50 ms to compute, behind its tag;",
    "wrk, median requests per second of 3 rounds\n")
ratios <- c(httpuv = median(rates[, "httpuv empty"] / rates[, "httpuv slow"]),
            nanonext = median(rates[, "nanonext empty"] / rates[, "nanonext slow"]))
print(data.frame(engine = c("httpuv (Connection: close)", "nanonext (kept alive)"),
                 empty = round(apply(rates[, c("httpuv empty", "nanonext empty")], 2, median)),
                 serve_content_304 = round(apply(rates[, c("httpuv slow", "nanonext slow")], 2,
                                                 median)),
                 ratio = sprintf("%.2fx", ratios)), row.names = FALSE, right = FALSE)
show_targets(data.frame(
  target = paste0("304 of a 50 ms body vs empty handler, ", names(ratios), ", at most 1.3x"),
  measured = ratios, limit = 1.3, higher_is_better = FALSE
))

# The tag of 1, 10 and 100 MB, against sending them and other hashes.
port <- httpuv::randomPort(host = "127.0.0.1")
root <- file.path(work, "bytes")
dir.create(file.path(work, "nginx"))
dir.create(root)
stop_nginx <- start_nginx(port, root, file.path(work, "nginx"))
at_exit(stop_nginx)
sizes <- c("1 MB" = 1e6, "10 MB" = 1e7, "100 MB" = 1e8)
tag_of <- asNamespace("tavrik")$content_etag
handle <- curl::new_handle()
rows <- list()
for (label in names(sizes)) {
  bytes <- as.raw(sample(0:255, sizes[[label]], replace = TRUE))
  writeBin(bytes, file.path(root, "bytes.bin"))
  url <- sprintf("http://127.0.0.1:%d/bytes.bin", port)
  wait_until_up(url)
  candidates <- list(
    "the tag (digest's xxhash64)" = quote(tag_of(bytes)),
    "sending: the curl package from nginx" = quote(curl::curl_fetch_memory(url, handle)),
    "digest md5" = quote(digest::digest(bytes, "md5", serialize = FALSE)),
    "digest sha1" = quote(digest::digest(bytes, "sha1", serialize = FALSE))
  )
  if (requireNamespace("xxhashlite", quietly = TRUE)) {
    candidates[["xxhashlite xxh128"]] <- quote(xxhashlite::xxhash_raw(bytes, algo = "xxh128"))
  }
  if (requireNamespace("openssl", quietly = TRUE)) {
    candidates[["openssl md5"]] <- quote(openssl::md5(bytes))
    candidates[["openssl sha256"]] <- quote(openssl::sha256(bytes))
  }
  per_call <- measure(lapply(candidates, make_batch, env = environment()))
  rows[[label]] <- show_time(per_call)
}
cat("\netag = TRUE: the time to make the tag, to send the bytes, and other",
    "hashes; median of", rounds, "alternated rounds\n")
print(do.call(cbind, rows), quote = FALSE)

# A page's bytes on the wire and its load time: serve_dir() with gzip on
# the fly, serve_dir() with precompressed siblings, httpuv's staticPaths,
# and nginx with gzip_static, in one run.
#
#   Rscript bench/compression.R
#
# Needs the installed package, httpuv, and Debian's nginx, curl and brotli
# (the brotli tool makes the .br siblings; without it only .gz are made).
# The page is made here from what R ships: an HTML page of R's FAQ, the
# KaTeX script and style sheet of R's help pages, and a PNG plot.  The curl tool fetches the four files on one
# connection, with `Accept-Encoding: gzip, deflate, br` and without
# decoding, so the bytes counted are the bytes sent.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- if (length(script)) dirname(script[[1]]) else "bench"
source(file.path(here, "harness.R"))
suppressPackageStartupMessages(library(tavrik))
for (tool in c("nginx", "curl")) {
  if (!nzchar(Sys.which(tool))) stop("bench/compression.R needs ", tool)
}

work <- tempfile("compression-bench-")
plain <- file.path(work, "plain")
packed <- file.path(work, "packed")
dir.create(plain, recursive = TRUE)
dir.create(packed)
set.seed(1)
# R's FAQ as the page's text, and the KaTeX bundle and style sheet that R
# (4.2 and later) ships for its help pages as the script and the style.
faq <- readLines(file.path(R.home("doc"), "FAQ"), warn = FALSE)[1:800]
writeLines(c("<!DOCTYPE html><html><head><meta charset=\"utf-8\">",
             "<link rel=\"stylesheet\" href=\"style.css\"></head><body>",
             paste0("<p>", gsub("<", "&lt;", faq, fixed = TRUE), "</p>"),
             "<img src=\"plot.png\"><script src=\"app.js\"></script></body></html>"),
           file.path(plain, "index.html"))
katex <- file.path(R.home("doc"), "html", "katex")
if (!file.exists(file.path(katex, "katex.js"))) stop("needs R 4.2 or later, which ships KaTeX")
invisible(file.copy(file.path(katex, "katex.js"), file.path(plain, "app.js")))
invisible(file.copy(file.path(katex, "katex.css"), file.path(plain, "style.css")))
grDevices::png(file.path(plain, "plot.png"), width = 640, height = 480)
graphics::plot(stats::rnorm(2000), stats::rnorm(2000), col = grDevices::rainbow(2000))
invisible(grDevices::dev.off())
files <- c("index.html", "style.css", "app.js", "plot.png")
invisible(file.copy(file.path(plain, files), packed, copy.date = TRUE))
# The siblings a build tool would write, with the original's time.
for (f in files[1:3]) {
  system2("gzip", c("-k", "-9", shQuote(file.path(packed, f))))
  if (nzchar(Sys.which("brotli"))) {
    system2("brotli", c("-k", "-q", "11", shQuote(file.path(packed, f))))
  }
}
Sys.setFileTime(list.files(packed, full.names = TRUE), Sys.time() - 60)
Sys.setFileTime(list.files(plain, full.names = TRUE), Sys.time() - 60)

# The R servers, in a process of their own: serve_dir() with its defaults,
# serve_dir() with precompressed siblings, and httpuv's staticPaths.
ports <- vapply(1:4, function(i) httpuv::randomPort(host = "127.0.0.1"), 0L)
r_code <- sprintf('
  library(tavrik)
  httpuv::startServer("127.0.0.1", %d, list(call = function(req) serve_dir(req, %s)))
  httpuv::startServer("127.0.0.1", %d, list(call = function(req) {
    serve_dir(req, %s, precompressed = c(br = ".br", gzip = ".gz"))
  }))
  httpuv::startServer("127.0.0.1", %d, list(staticPaths = list("/" = %s)))
  repeat httpuv::service(100)',
  ports[[1]], deparse(plain), ports[[2]], deparse(packed), ports[[3]], deparse(plain))
r_pid <- start_r_process(r_code, work)
stop_nginx <- start_nginx(ports[[4]], packed, work, c(
  "gzip on;", "gzip_static on;", "gzip_types text/css application/javascript;",
  "etag on;"
))
finish <- function() {
  tools::pskill(r_pid)
  stop_nginx()
  unlink(work, recursive = TRUE)
}

servers <- c("serve_dir(), gzip on the fly" = ports[[1]],
             "serve_dir(), precompressed" = ports[[2]],
             "httpuv staticPaths" = ports[[3]],
             "nginx, gzip_static" = ports[[4]])
urls <- function(port) sprintf("http://127.0.0.1:%d/%s", port, files)
for (port in servers) wait_until_up(urls(port)[[1]])

# The bytes of each file as sent, and the time of the whole page, fetched
# on one connection.
fetch_page <- function(port) {
  out <- suppressWarnings(system2("curl", c(
    "-s", "-H", shQuote("Accept-Encoding: gzip, deflate, br"),
    "-w", shQuote("%{size_download} %{size_header} %{time_total}\\n"),
    paste("-o /dev/null", shQuote(urls(port)), collapse = " ")
  ), stdout = TRUE))
  fields <- do.call(rbind, lapply(strsplit(out, " "), as.numeric))
  list(body = fields[, 1], header = fields[, 2], seconds = sum(fields[, 3]))
}

cat(R.version.string, "; ", machine_name(), "\n", sep = "")
cat(sprintf("page: %s bytes in %d files (%s)\n\n",
            format(sum(file.size(file.path(plain, files))), big.mark = ","),
            length(files), paste(files, collapse = ", ")))
results <- lapply(servers, function(port) {
  runs <- replicate(11, fetch_page(port), simplify = FALSE)
  list(body = runs[[1]]$body, header = runs[[1]]$header,
       seconds = median(vapply(runs, `[[`, 0, "seconds")))
})
cat(sprintf(" %-30s %9s %9s %9s %9s %9s %9s %10s\n", "server", files[1], files[2],
            files[3], files[4], "bodies", "headers", "page time"))
for (name in names(results)) {
  r <- results[[name]]
  cat(sprintf(" %-30s %9.0f %9.0f %9.0f %9.0f %9.0f %9.0f %8.1f ms\n", name,
              r$body[[1]], r$body[[2]], r$body[[3]], r$body[[4]], sum(r$body),
              sum(r$header), r$seconds * 1000))
}
cat("\nbody bytes vs staticPaths:",
    sprintf("gzip on the fly %.2fx, precompressed %.2fx, nginx %.2fx\n",
            sum(results[[1]]$body) / sum(results[[3]]$body),
            sum(results[[2]]$body) / sum(results[[3]]$body),
            sum(results[[4]]$body) / sum(results[[3]]$body)))
finish()

# What a request costs a file server in R, next to a handler that does
# nothing: file_server(), configured once, the same with async = TRUE,
# whose answers are all promises, and with etag = "content", whose tags
# are made from the files' bytes, against serve_dir(), which checks and
# resolves everything on each request, a handler that sends answers made
# in advance (the floor of any R handler that sends these files), httpuv's
# staticPaths, served by httpuv's own thread, and nginx.
#
#   Rscript bench/file_server.R
#
# Needs the installed package, httpuv, wrk and nginx (Debian packages wrk
# and nginx; the script installs wrk with apt-get when it is missing and it
# can).  Each R server runs in a process of its own on 127.0.0.1; wrk runs
# 4 connections on one thread for 3 s at each point, with Connection: close
# and kept alive, the servers in a new random order in each of 5 rounds.
# Every time is given as a ratio to the empty handler's time per request
# at the same point in the same round, and the median of the rounds' ratios
# is shown.  Then one request is taken apart,
# step by step, in this process.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- if (length(script)) dirname(script[[1]]) else "bench"
source(file.path(here, "harness.R"))
suppressPackageStartupMessages(library(tavrik))
need_tools(c("wrk", "nginx", "curl"), "bench/file_server.R")

work <- tempfile("file-server-bench-")
root <- file.path(work, "site")
write_small_site(root)
writeBin(as.raw(sample(0:255, 1e6, replace = TRUE)), file.path(root, "big.bin"))
Sys.setFileTime(list.files(root, full.names = TRUE), Sys.time() - 3600)

# The floor of any R handler that sends these files: answers made when it
# starts, sent as they are, with no stat and no check; a 304 to any
# If-None-Match.
fixed_answer <- sprintf('local({
  answers <- lapply(c(one = "one.bin", page = "page.html", big = "big.bin"), function(f) {
    path <- file.path(%s, f)
    list(status = 200L, headers = list(`Content-Type` = "application/octet-stream"),
         body = readBin(path, "raw", file.size(path)))
  })
  names(answers) <- c("/one.bin", "/page.html", "/big.bin")
  function(req) {
    if (!is.null(req$HTTP_IF_NONE_MATCH)) return(list(status = 304L, headers = list()))
    answers[[req$PATH_INFO]]
  }
})', deparse(root))
handlers <- c(
  empty = 'function(req) list(status = 200L, headers = list(`Content-Type` = "text/plain"), body = "hi")',
  fixed_answer = fixed_answer,
  file_server = sprintf("file_server(%s)", deparse(root)),
  file_server_async = sprintf("file_server(%s, async = TRUE)", deparse(root)),
  file_server_content = sprintf('file_server(%s, etag = "content")', deparse(root)),
  serve_dir = sprintf("function(req) serve_dir(req, %s)", deparse(root))
)
started <- start_r_servers(handlers, work)
ports <- started$ports
pids <- started$pids
ports$staticPaths <- httpuv::randomPort(host = "127.0.0.1")
dir.create(file.path(work, "static"))
pids[["staticPaths"]] <- start_r_process(sprintf(
  'httpuv::runServer("127.0.0.1", %d, list(staticPaths = list("/" = %s)))',
  ports$staticPaths, deparse(root)), file.path(work, "static"))
ports$nginx <- httpuv::randomPort(host = "127.0.0.1")
dir.create(file.path(work, "nginx"))
stop_nginx <- start_nginx(ports$nginx, root, file.path(work, "nginx"),
                          c("gzip on;", "etag on;"))
at_exit(function() {
  tools::pskill(pids)
  stop_nginx()
})
for (name in names(ports)) wait_until_up(sprintf("http://127.0.0.1:%d/one.bin", ports[[name]]))

points <- c(small_site_points,
            list("1 MB file" = list(path = "/big.bin", fields = character())))
servers <- names(ports)
tags <- vapply(servers, function(s) etag_of(ports[[s]]), "")
rounds <- 5L
rates <- array(NA_real_, c(2L, length(points), length(servers), rounds),
               dimnames = list(c("close", "keep-alive"), names(points), servers, NULL))
for (round in seq_len(rounds)) {
  for (mode in dimnames(rates)[[1]]) {
    for (p in names(points)) {
      for (s in sample(servers)) {
        fields <- points[[p]]$fields
        if (grepl("TAG", fields[1], fixed = TRUE)) {
          # The empty handler and the fixed answers take any tag;
          # staticPaths has none.
          tag <- if (s %in% c("empty", "fixed_answer")) tags[["file_server"]] else tags[[s]]
          if (is.na(tag)) next
          fields <- sub("TAG", tag, fields, fixed = TRUE)
        }
        if (mode == "close") fields <- c(fields, "Connection: close")
        rates[mode, p, s, round] <- wrk_rate(ports[[s]], points[[p]]$path, fields)
      }
    }
  }
}
median_rate <- apply(rates, 1:3, median)
# Each server's time per request as a ratio to the empty handler's, in the
# same round at the same point, and the median of those ratios: the speed
# of a machine shared with other work changes over a run, and cancels out
# of a ratio taken within a round.
ratios <- sweep(rates, c(1, 2, 4), rates[, , "empty", ],
                FUN = function(rate, empty) empty / rate)
median_ratio <- apply(ratios, 1:3, median, na.rm = TRUE)

cat(R.version.string, "; ", machine_name(), "\n", sep = "")
cat("wrk, 1 thread, 4 connections, 3 s a point, 5 alternated rounds;",
    "median requests per second, and in brackets the median over the rounds",
    "of the time per request as a ratio to the empty handler's in the same",
    "round\n\n")
for (mode in dimnames(rates)[[1]]) {
  cat(sprintf("Connection: %s\n", mode))
  table <- data.frame(point = names(points), check.names = FALSE)
  for (s in servers) {
    r <- median_rate[mode, , s]
    ratio <- median_ratio[mode, , s]
    table[[s]] <- ifelse(is.na(r), "-", sprintf("%s (%.2fx)",
                                               format(round(r), big.mark = ","), ratio))
  }
  print(table, row.names = FALSE, right = FALSE)
  cat("\n")
}
# The points that tavrik's own code decides; the 1 MB file is httpuv's to
# send.
small <- names(points)[1:3]
close_ratio <- median_ratio["close", small, "file_server"]
content_ratio <- median_ratio["close", small, "file_server_content"]
show_targets(data.frame(
  target = c(paste0("file_server(), ", small, ", close, vs empty, at most 1.3x"),
             paste0("file_server(etag = \"content\"), ", small,
                    ", close, vs empty, at most 1.3x")),
  measured = c(close_ratio, content_ratio), limit = 1.3,
  higher_is_better = FALSE
))

# One request taken apart: the time of each step of file_server() on the
# page with a browser's Accept-Encoding, in this process, against the
# whole of it and of serve_dir(): the answer kept, and the steps of one
# decided anew, by a server that keeps nothing.
files <- file_server(root)
config <- environment(files)$config
anew <- local({
  withr::local_options(tavrik.cache_files = 0)
  file_server(root)
})
ns <- asNamespace("tavrik")
req <- list2env(list(REQUEST_METHOD = "GET", PATH_INFO = "/page.html",
                     HTTP_ACCEPT_ENCODING = browser_ae))
invisible(files(req))
found <- ns$locate_file(config, req)
entry <- ns$cache_entry(config$cache, found$path, found$info)
rep <- ns$represent_file(config, req, found$path, found$info, list(), entry)
answer <- ns$decide(rep, req, "GET", config)
made <- ns$read_body(answer, rep, config)$answer
steps <- list(
  "serve_dir(), the whole request" = quote(serve_dir(req, root)),
  "file_server(), the whole request, kept" = quote(files(req)),
  "  locate_file(): the path, realpath and stat" = quote(ns$locate_file(config, req)),
  "    stat (file.info() and file.access())" = quote(ns$path_facts(found$path)),
  "    realpath (normalizePath())" = quote(ns$real_inside(config, found$path)),
  "  kept_answer()" = quote(ns$kept_answer(config, ns$answer_key(req, "GET"), found,
                                          list())),
  "  the engine's answer (httpuv)" = quote(ns$httpuv_engine$send(made, req, config)),
  "file_server(), the whole request, decided anew" = quote(anew(req)),
  "  represent_file(): record, coding" = quote(
    ns$represent_file(config, req, found$path, found$info, list(), entry)),
  "    coding_choice()" = quote(ns$coding_choice(req, NULL, TRUE)),
  "  decide(): preconditions, ranges, fields" = quote(
    ns$decide(rep, req, "GET", config)),
  "  read_body(): the kept bytes" = quote(ns$read_body(answer, rep, config)),
  "a handler that returns \"hi\"" = quote(list(status = 200L, headers = list(), body = "hi"))
)
per_call <- measure(lapply(steps, make_batch, env = environment()))
cat("\nOne request for the page, step by step, in this process\n")
print(data.frame(step = names(per_call), median = show_time(per_call)),
      row.names = FALSE, right = FALSE)
unlink(work, recursive = TRUE)

# The timing harness shared by the benchmarks in this folder.
#
# Every candidate runs as a byte-compiled loop over one expression, in
# batches of about 0.1 s.  Each round runs every candidate's batch once, in a
# new random order, each after a garbage collection, and the result is the
# median over the rounds of the time per call.  Ratios compare candidates measured in the same run.

rounds <- 11L
batch_seconds <- 0.1

# A batch: `n` evaluations of `expr`, optionally under the time locale
# `locale`, which is set before the batch and put back after it.
make_batch <- function(expr, locale = NULL, env = parent.frame()) {
  loop <- compiler::cmpfun(eval(
    bquote(function(n) for (i in seq_len(n)) .(expr)), env
  ))
  function(n) {
    if (!is.null(locale)) {
      old <- Sys.getlocale("LC_TIME")
      Sys.setlocale("LC_TIME", locale)
      on.exit(Sys.setlocale("LC_TIME", old))
    }
    t0 <- proc.time()[["elapsed"]]
    loop(n)
    proc.time()[["elapsed"]] - t0
  }
}

# How many evaluations make a batch of about `batch_seconds`.
calibrate <- function(batch) {
  # A first call may byte-compile code or load it lazily: not timed.
  batch(2)
  n <- 1
  repeat {
    t <- batch(n)
    if (t >= batch_seconds / 5) break
    n <- n * 4
  }
  max(1, round(n * batch_seconds / t))
}

# The median time per call of each batch, alternated over the rounds, with
# the time of each round as the attribute "rounds" (a row per round).
measure <- function(batches) {
  sizes <- vapply(batches, calibrate, 1)
  per_call <- matrix(NA_real_, rounds, length(batches),
                     dimnames = list(NULL, names(batches)))
  for (r in seq_len(rounds)) {
    for (j in sample(seq_along(batches))) {
      # Each batch starts from a collected heap, so that a collection that
      # one candidate's garbage made does not land in another's batch.
      gc(verbose = FALSE)
      per_call[r, j] <- batches[[j]](sizes[[j]]) / sizes[[j]]
    }
  }
  structure(apply(per_call, 2, median), rounds = per_call)
}

# How many times the time of `slow` is that of `fast`, as the median over
# the rounds of `measured` (a result of measure()) of the ratio in each
# round: a round's candidates run within seconds of each other, so a change
# in the machine's speed over a run cancels out of the ratio.
paired_ratio <- function(measured, slow, fast) {
  rounds <- attr(measured, "rounds")
  median(rounds[, slow] / rounds[, fast])
}

show_time <- function(s) {
  ifelse(s < 1e-3, sprintf("%.3g us", s * 1e6), sprintf("%.3g ms", s * 1e3))
}

show_machine <- function() {
  cat(R.version.string, "; ", machine_name(), "\n", sep = "")
  cat(sprintf("median of %d alternated rounds, batches of about %g s\n\n",
              rounds, batch_seconds))
}

# The processor and the number of cores.
machine_name <- function() {
  cpu <- grep("^model name", readLines("/proc/cpuinfo", warn = FALSE), value = TRUE)
  sprintf("%s; %d cores",
          if (length(cpu)) sub(".*:\\s*", "", cpu[[1]]) else "unknown CPU",
          parallel::detectCores())
}

# A non-English time locale, built with localedef (Debian packages libc-bin
# and locales) and reached through LOCPATH.  Returns its name.
german_time_locale <- function() {
  german <- "de_DE.UTF-8"
  locale_dir <- tempfile("locales-")
  dir.create(locale_dir)
  system2("localedef", c("-f", "UTF-8", "-i", "de_DE",
                         shQuote(file.path(locale_dir, german))),
          stdout = FALSE, stderr = FALSE)
  Sys.setenv(LOCPATH = locale_dir)
  old <- Sys.getlocale("LC_TIME")
  if (!nzchar(suppressWarnings(Sys.setlocale("LC_TIME", german)))) {
    stop("could not build the locale ", german, " with localedef")
  }
  Sys.setlocale("LC_TIME", old)
  german
}

# Prints each target with what was measured and whether it was met.
show_targets <- function(targets) {
  targets$met <- ifelse(targets$higher_is_better,
                        targets$measured >= targets$limit,
                        targets$measured <= targets$limit)
  cat("\n")
  for (i in seq_len(nrow(targets))) {
    cat(sprintf("%-62s %6.2fx  %s\n", targets$target[[i]], targets$measured[[i]],
                if (targets$met[[i]]) "met" else "NOT MET"))
  }
}


# The package's R code as it was at the git revision `rev` (this session's
# starting point by default), evaluated into an environment of its own, so
# that the old and the new code are timed side by side in one run.  The
# native routine is unchanged between them and is taken from the installed
# package.  NULL when git or the revision is not at hand.
baseline <- function(rev = Sys.getenv("TAVRIK_BASELINE", "6c54aa7")) {
  files <- tryCatch(
    system2("git", c("ls-tree", "--name-only", rev, "R/"), stdout = TRUE,
            stderr = FALSE),
    error = function(e) character(), warning = function(w) character()
  )
  if (!length(files)) return(NULL)
  env <- new.env(parent = baseenv())
  env$fmt_http_time_c <- tavrik:::fmt_http_time_c
  # Code that places generated functions in its package's namespace finds
  # this environment in its stead.
  env$topenv <- function(...) env
  # In the order of the revision's Collate field, where it has one.
  description <- system2("git", c("show", paste0(rev, ":DESCRIPTION")), stdout = TRUE)
  collate <- read.dcf(textConnection(description), "Collate")[[1L]]
  if (!is.na(collate)) {
    order <- file.path("R", scan(text = collate, what = "", quiet = TRUE))
    files <- c(intersect(order, files), setdiff(sort(files), order))
  } else {
    files <- sort(files)
  }
  for (f in files) {
    code <- system2("git", c("show", paste0(rev, ":", f)), stdout = TRUE)
    eval(parse(text = code, keep.source = FALSE), env)
  }
  attr(env, "rev") <- rev
  env
}

# Bytes that R allocates to evaluate `expr` once, from R's memory profiler
# (needs R built with it, as CRAN's and Debian's are).
allocated <- function(expr, env = parent.frame()) {
  file <- tempfile()
  on.exit(unlink(file))
  Rprofmem(file, threshold = 0)
  eval(expr, env)
  Rprofmem(NULL)
  lines <- readLines(file, warn = FALSE)
  bytes <- suppressWarnings(as.numeric(sub("^([0-9]+) ?:.*", "\\1", lines)))
  sum(bytes, na.rm = TRUE)
}

# An httpuv server on 127.0.0.1 that answers "ok", and `round_trip()`, which
# makes one request to it with the curl package from this process, which
# serves it too, on a kept-alive connection.  Stop it with
# httpuv::stopServer() on `server`.
loopback_server <- function() {
  port <- httpuv::randomPort(host = "127.0.0.1")
  server <- httpuv::startServer("127.0.0.1", port, list(call = function(req) {
    list(status = 200L, headers = list(`Content-Type` = "text/plain"), body = "ok")
  }))
  url <- sprintf("http://127.0.0.1:%d/", port)
  pool <- curl::new_pool()
  handle <- curl::new_handle()
  round_trip <- function() {
    response <- NULL
    curl::curl_fetch_multi(url, handle = handle, pool = pool,
                           done = function(r) response <<- r)
    while (is.null(response)) {
      curl::multi_run(timeout = 0, pool = pool)
      httpuv::service(1)
    }
    response$status_code
  }
  list(server = server, round_trip = round_trip)
}

# Runs the R code `code` in an Rscript process of its own, logging to
# `work`/r.log, and returns its process id.
start_r_process <- function(code, work) {
  pid_file <- tempfile("pid-", tmpdir = work)
  system2("sh", c("-c", shQuote(paste(
    shQuote(file.path(R.home("bin"), "Rscript")), "-e", shQuote(code),
    ">", shQuote(file.path(work, "r.log")), "2>&1 & echo $! >", shQuote(pid_file)
  ))))
  as.integer(readLines(pid_file))
}

# Runs `f` when R exits, after the script's end or an error: on.exit() at
# the top level of a script runs nothing, which left the servers that a
# script started running.
at_exit <- function(f) {
  keep <- new.env()
  reg.finalizer(keep, function(e) f(), onexit = TRUE)
  # Kept, so that no garbage collection runs it before R exits.
  exit_hooks[[length(exit_hooks) + 1L]] <<- keep
  invisible()
}
exit_hooks <- list()

# Ends the benchmark `name` with a message unless every tool of `tools` is
# on the path; wrk is installed with apt-get first where it can be.
need_tools <- function(tools, name) {
  if ("wrk" %in% tools && !nzchar(Sys.which("wrk"))) {
    message("Installing wrk with apt-get ...")
    system2("apt-get", c("install", "-y", "-qq", "wrk"), stdout = FALSE)
  }
  missing <- tools[!nzchar(Sys.which(tools))]
  if (length(missing)) {
    message(name, " needs ", paste(missing, collapse = ", "), "; skipped")
    quit(save = "no")
  }
}

# Starts an httpuv server on 127.0.0.1 for each of `handlers`, R code of a
# handler that may use tavrik, each in an R process of its own, logging to
# a folder of `work` by its name.  Returns the ports and process ids, by
# name.
start_r_servers <- function(handlers, work) {
  ports <- list()
  pids <- integer()
  for (name in names(handlers)) {
    ports[[name]] <- httpuv::randomPort(host = "127.0.0.1")
    dir <- file.path(work, name)
    dir.create(dir)
    pids[[name]] <- start_r_process(sprintf(
      'suppressPackageStartupMessages(library(tavrik))
       httpuv::runServer("127.0.0.1", %d, list(call = %s))',
      ports[[name]], handlers[[name]]), dir)
  }
  list(ports = ports, pids = pids)
}

# Starts nginx on 127.0.0.1:`port`, serving `root` with sendfile and the
# http directives `directives`, or with the server blocks `servers`, its
# files in `work`.  Returns a function that stops it: nginx writes its
# process id only once it has daemonised.
start_nginx <- function(port, root, work, directives = character(),
                        servers = sprintf("server { listen 127.0.0.1:%d; root %s; }",
                                          port, root)) {
  conf <- file.path(work, "nginx.conf")
  writeLines(c(
    "user root;", "worker_processes 1;",
    sprintf("pid %s/nginx.pid;", work), sprintf("error_log %s/nginx-error.log;", work),
    "events { worker_connections 256; }", "http {",
    "  include /etc/nginx/mime.types;", "  access_log off;", "  sendfile on;",
    paste0("  ", directives),
    sprintf("  %s_temp_path %s/nginx-%s;", c("client_body", "proxy", "fastcgi", "uwsgi", "scgi"),
            work, c("body", "proxy", "fastcgi", "uwsgi", "scgi")),
    paste0("  ", servers), "}"
  ), conf)
  if (system2("nginx", c("-c", shQuote(conf), "-p", shQuote(work))) != 0) {
    stop("nginx did not start")
  }
  pid <- file.path(work, "nginx.pid")
  function() if (file.exists(pid)) tools::pskill(as.integer(readLines(pid)))
}

# Waits up to 10 s until `url` answers.
wait_until_up <- function(url) {
  for (i in 1:100) {
    if (suppressWarnings(system2("curl", c("-s", "-o", "/dev/null", shQuote(url)))) == 0) {
      return(invisible())
    }
    Sys.sleep(0.1)
  }
}

# Requests per second from wrk (1 thread, 4 connections, 3 s: the
# machine's other core is the server's) at `path` of the server at `port`,
# with the request fields `fields`.
wrk_rate <- function(port, path, fields = character()) {
  headers <- if (length(fields)) as.vector(rbind("-H", shQuote(fields)))
  out <- system2("wrk", c("-t1", "-c4", "-d3s", headers,
                          sprintf("http://127.0.0.1:%d%s", port, path)), stdout = TRUE)
  as.numeric(sub("^Requests/sec:\\s*", "", grep("^Requests/sec:", out, value = TRUE)))
}

# The entity-tag that the server at `port` gives `path`, NA for none.
etag_of <- function(port, path = "/one.bin") {
  head <- system2("curl", c("-s", "-I", sprintf("http://127.0.0.1:%d%s", port, path)),
                  stdout = TRUE)
  tag <- grep("^etag:", head, ignore.case = TRUE, value = TRUE)
  if (length(tag)) trimws(sub("^[^:]*:", "", tag)) else NA_character_
}

# Writes the small files of a site into the folder `root`, made if need
# be: one.bin (1 kB) and page.html (a page of 2.7 kB, as a small site's
# HTML is).  Their times are set later, with the rest of the site.
write_small_site <- function(root) {
  dir.create(root, recursive = TRUE, showWarnings = FALSE)
  writeBin(as.raw(sample(0:255, 1000, replace = TRUE)), file.path(root, "one.bin"))
  writeLines(c("<!doctype html><html><head><title>A page</title></head><body>",
               rep("<p>A paragraph of a page, which a browser asks for gzipped.</p>", 42),
               "</body></html>"), file.path(root, "page.html"))
}

# The Accept-Encoding that browsers send.
browser_ae <- "gzip, deflate, br, zstd"

# The points at which wrk loads a site of write_small_site(): its path and
# request fields; "TAG" stands for the entity-tag of one.bin.
small_site_points <- list(
  "1 kB file" = list(path = "/one.bin", fields = character()),
  "2.7 kB page, browser's Accept-Encoding" = list(path = "/page.html",
                                                  fields = paste("Accept-Encoding:", browser_ae)),
  "304 (If-None-Match)" = list(path = "/one.bin", fields = "If-None-Match: TAG")
)

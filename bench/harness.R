# The timing harness shared by the benchmarks in this folder.
#
# Every candidate runs as a byte-compiled loop over one expression, in
# batches of about 0.1 s.  Each round runs every candidate's batch once, in a
# new random order, and the result is the median over the rounds of the time
# per call.  Ratios compare candidates measured in the same run.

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

# The median time per call of each batch, alternated over the rounds.
measure <- function(batches) {
  sizes <- vapply(batches, calibrate, 1)
  per_call <- matrix(NA_real_, rounds, length(batches),
                     dimnames = list(NULL, names(batches)))
  for (r in seq_len(rounds)) {
    for (j in sample(seq_along(batches))) {
      per_call[r, j] <- batches[[j]](sizes[[j]]) / sizes[[j]]
    }
  }
  apply(per_call, 2, median)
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
  for (f in sort(files)) {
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

# The registered routine, called directly.
fmt <- function(x) .Call(tavrik:::fmt_http_time_c, x)

# HTTP dates made independently, by base R's formatter in the C time locale.
reference_http_date <- function(secs) {
  withr::local_locale(c(LC_TIME = "C"))
  format(.POSIXct(secs, tz = "UTC"), "%a, %d %b %Y %H:%M:%S GMT")
}

# Expects `code` to give the HTTP date of the moment it ran.  time() may read
# a coarser clock than Sys.time(), so a second before counts too.
expect_current_http_date <- function(code) {
  before <- floor(unclass(Sys.time()))
  out <- code
  after <- floor(unclass(Sys.time()))
  expect_type(out, "character")
  expect_length(out, 1L)
  expect_true(out %in% reference_http_date((before - 1):after), label = out)
}

# Fixes the time that tavrik takes for now to `time` until the calling test
# ends.
local_clock <- function(time, env = parent.frame()) {
  clock <- asNamespace("tavrik")$clock
  old <- clock$now
  clock$now <- as.double(unclass(time))
  withr::defer(clock$now <- old, envir = env)
}

# A test that cannot get what it needs skips, except in the project's own CI
# (.ci/run sets TAVRIK_CI=true), which installs everything and where a skip
# would hide a missing install step.  Hosted runners set CI=true but lack
# some of it (localedef and nm on macOS and Windows), so CI alone does not
# make a test fail.
need <- function(ok, what) {
  if (isTRUE(ok)) return(invisible())
  if (identical(Sys.getenv("TAVRIK_CI"), "true")) {
    stop("the project's CI must provide ", what, call. = FALSE)
  }
  testthat::skip(paste("needs", what))
}

need_package <- function(pkg) {
  need(requireNamespace(pkg, quietly = TRUE),
       sprintf("the R package %s, from CRAN", pkg))
}

# Starts an httpuv server on 127.0.0.1, at a free port, that answers with
# `handler`, until the calling test ends.  Returns its URL.
local_http_server <- function(handler, env = parent.frame()) {
  need_package("httpuv")
  need_package("curl")
  port <- httpuv::randomPort(host = "127.0.0.1")
  server <- httpuv::startServer("127.0.0.1", port, list(call = handler))
  withr::defer(httpuv::stopServer(server), envir = env)
  sprintf("http://127.0.0.1:%d/", port)
}

# Starts nanonext's HTTP server on 127.0.0.1, at a port that the system
# chooses, that answers with the tavrik handler `handler` through
# nanonext_handler(), until the calling test ends.  Returns its URL.
# nanonext calls its handlers from later's event loop, which fetch() runs.
local_nanonext_server <- function(handler, env = parent.frame()) {
  need_package("nanonext")
  need_package("curl")
  server <- nanonext::http_server("http://127.0.0.1:0", nanonext_handler(handler))
  server$start()
  withr::defer(server$close(), envir = env)
  paste0(server$url, "/")
}

# The server of the engine `engine`, "httpuv" or "nanonext", that answers
# with `handler` until the calling test ends: its URL.
local_engine_server <- function(engine, handler, env = parent.frame()) {
  switch(engine,
         httpuv = local_http_server(handler, env),
         nanonext = local_nanonext_server(handler, env))
}
engines <- c("httpuv", "nanonext")

# Makes a request with the curl handle `handle` and serves it from this
# process, which runs the server too.  Connections are kept in `pool`, so
# that requests on one handle share a connection.  Returns curl's response,
# its last header block parsed as `fields`.
fetch <- function(url, handle, pool) {
  response <- NULL
  curl::curl_fetch_multi(
    url, handle = handle, pool = pool,
    done = function(r) response <<- r, fail = function(e) response <<- e
  )
  # Generous, for runs under valgrind.
  deadline <- Sys.time() + 60
  while (is.null(response) && Sys.time() < deadline) {
    curl::multi_run(timeout = 0, pool = pool)
    httpuv::service(1)
  }
  if (is.null(response)) stop("no response from ", url, " within 60 s")
  if (!is.list(response)) {
    stop("request failed: ",
         if (is.character(response)) response else conditionMessage(response))
  }
  blocks <- curl::parse_headers(response$headers, multiple = TRUE)
  response$fields <- curl::parse_headers_list(blocks[[length(blocks)]])
  response
}

# Locales built for the tests, one folder for the whole run.
locale_root <- local({
  root <- NULL
  function() {
    if (is.null(root)) {
      root <<- tempfile("locales-")
      dir.create(root)
    }
    root
  }
})

# Builds the UTF-8 locale `name` from the locale source `source` (a name
# under /usr/share/i18n/locales or a file), once per run, and returns the
# folder to put in LOCPATH.
build_locale <- function(name, source) {
  need(Sys.info()[["sysname"]] == "Linux", "Linux, to build locales")
  need(nzchar(Sys.which("localedef")), "localedef (Debian package libc-bin)")
  path <- file.path(locale_root(), name)
  if (!file.exists(file.path(path, "LC_TIME"))) {
    log <- suppressWarnings(system2(
      "localedef", c("-f", "UTF-8", "-i", shQuote(source), shQuote(path)),
      stdout = TRUE, stderr = TRUE
    ))
    need(
      file.exists(file.path(path, "LC_TIME")),
      paste0("the locale ", name, " built by localedef (Debian package ",
             "locales): ", paste(log, collapse = "\n"))
    )
  }
  locale_root()
}

# Switches the session's locale category `category` to `name`, built as
# above, until the calling test ends; LOCPATH is put back after the locale.
local_built_locale <- function(category, name, source, env = parent.frame()) {
  withr::local_envvar(LOCPATH = build_locale(name, source), .local_envir = env)
  old <- Sys.getlocale(category)
  set <- suppressWarnings(Sys.setlocale(category, name))
  need(identical(set, name), paste("the locale", name, "for", category))
  withr::defer(Sys.setlocale(category, old), envir = env)
  invisible(old)
}

local_time_locale <- function(name, source, env = parent.frame()) {
  local_built_locale("LC_TIME", name, source, env)
}

# Turkish folds the capital I to a dotless i, so that case-insensitive
# matching that follows the locale reads "FRI" as no day name.
local_turkish <- function(env = parent.frame()) {
  local_built_locale("LC_CTYPE", "tr_TR.UTF-8", "tr_TR", env)
  local_built_locale("LC_TIME", "tr_TR.UTF-8", "tr_TR", env)
}

# Runs `code` under the C locale, German time names and Turkish case
# folding in turn, each as a separate check, so that a test shows which
# locale an answer changed under.
for_each_locale <- function(code) {
  code <- substitute(code)
  env <- parent.frame()
  for (locale in c("C", "German", "Turkish")) {
    local({
      if (locale == "German") local_german_time()
      if (locale == "Turkish") local_turkish()
      eval(code, env)
    })
  }
}

# Expects `run(n)`, which returns the seconds of processor time it took for
# input of length `n` (see cpu_seconds()), to take time linear in n: ten
# times the input may take ten times as long.  The best of three runs of
# each, and a bound of forty times, leave room for a busy machine, as does
# counting the processor time of this process alone, which other processes
# do not lengthen; a reader whose time grows with the square of its input
# would take a hundred times as long.
expect_linear_time <- function(run, short, long = 10 * short) {
  best <- function(n) min(run(n), run(n), run(n))
  short_time <- best(short)
  long_time <- best(long)
  expect_lt(long_time, 40 * short_time + 0.2)
}

# The processor time that this process has used, in seconds: the work
# done, which the clock on the wall measures with whatever else the
# machine is doing.
cpu_seconds <- function() {
  times <- proc.time()
  times[["user.self"]] + times[["sys.self"]]
}

local_german_time <- function(env = parent.frame()) {
  local_time_locale("de_DE.UTF-8", "de_DE", env)
}

local_long_names_time <- function(env = parent.frame()) {
  local_time_locale("xx_LONG.UTF-8", test_path("fixtures", "long_names.def"), env)
}

# HTTP dates made independently for any year, from the fields of base R's
# POSIXlt (base R's format() does not zero-pad years below 1000).
reference_any_year <- function(secs) {
  lt <- as.POSIXlt(.POSIXct(secs, tz = "UTC"))
  sprintf("%s, %02d %s %04d %02d:%02d:%02d GMT",
          c("Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat")[lt$wday + 1L],
          lt$mday, month.abb[lt$mon + 1L], lt$year + 1900L,
          lt$hour, lt$min, as.integer(lt$sec))
}

# Stand-ins for the native routine, compiled for the tests: "echo_time"
# returns the integers it is given as text, and "fail_time" fails as the
# routine does, telling the time locale it ran under.
stand_in <- local({
  dll <- NULL
  function(name) {
    if (is.null(dll)) {
      dir <- tempfile("stand-in-")
      dir.create(dir)
      writeLines(c(
        "#include <locale.h>",
        "#include <Rinternals.h>",
        "SEXP echo_time(SEXP x) { return Rf_coerceVector(x, STRSXP); }",
        "SEXP fail_time(SEXP x) {",
        "  Rf_error(\"Failed to format time. (%s)\", setlocale(LC_TIME, NULL));",
        "  return R_NilValue;",
        "}"
      ), file.path(dir, "stand_in.c"))
      so <- file.path(dir, paste0("stand_in", .Platform$dynlib.ext))
      log <- suppressWarnings(system2(
        file.path(R.home("bin"), "R"),
        c("CMD", "SHLIB", "-o", shQuote(so), shQuote(file.path(dir, "stand_in.c"))),
        stdout = TRUE, stderr = TRUE
      ))
      need(file.exists(so), paste("a C compiler for R CMD SHLIB:",
                                  paste(log, collapse = "\n")))
      dll <<- dyn.load(so)
    }
    getNativeSymbolInfo(name, dll)
  }
})

# Makes http_date() call the stand-in `name` in place of the routine until
# the calling test ends.
local_stand_in <- function(name, env = parent.frame()) {
  routine <- stand_in(name)
  ns <- asNamespace("tavrik")
  real <- ns$fmt_http_time_c
  swap <- function(value) {
    unlockBinding("fmt_http_time_c", ns)
    assign("fmt_http_time_c", value, envir = ns)
    lockBinding("fmt_http_time_c", ns)
  }
  swap(routine)
  withr::defer(swap(real), envir = env)
}

# The positions in the raw vector `x` where the bytes `pattern` start.
raw_positions <- function(x, pattern) {
  at <- which(x == pattern[[1]])
  at <- at[at <= length(x) - length(pattern) + 1L]
  for (k in seq_along(pattern)[-1L]) at <- at[x[at + k - 1L] == pattern[[k]]]
  at
}

# The parts of a multipart/byteranges body `body` (raw) framed by
# `boundary`, as a client reads them (RFC 2046, RFC 9110 section 14.6): the
# fields of each, named in lower case, and its bytes.  Also checks the
# closing delimiter.
read_byteranges <- function(body, boundary) {
  delimiter <- charToRaw(paste0("--", boundary))
  marks <- raw_positions(body, delimiter)
  last <- marks[[length(marks)]]
  testthat::expect_identical(rawToChar(body[last:length(body)]),
                             paste0("--", boundary, "--\r\n"))
  parts <- list()
  for (k in seq_len(length(marks) - 1L)) {
    # A part starts after the delimiter's CRLF and ends before the CRLF
    # that precedes the next delimiter.
    part <- body[(marks[[k]] + length(delimiter) + 2L):(marks[[k + 1L]] - 3L)]
    blank <- raw_positions(part, charToRaw("\r\n\r\n"))[[1]]
    lines <- strsplit(rawToChar(part[seq_len(blank - 1L)]), "\r\n", fixed = TRUE)[[1]]
    fields <- stats::setNames(as.list(sub("^[^:]*:[ \t]*", "", lines)),
                              tolower(sub(":.*", "", lines)))
    parts[[k]] <- list(fields = fields, bytes = part[(blank + 4L):length(part)])
  }
  parts
}

# A sparse file of `size` bytes, all zero but its last four, "tail", that
# the calling test owns, last modified a minute ago: reading near its end is
# quick.  Skips where the file system makes no sparse files.
local_sparse_file <- function(size = 3e9, env = parent.frame()) {
  path <- withr::local_tempfile(.local_envir = env)
  con <- file(path, "wb")
  seek(con, size - 4, rw = "write")
  writeBin(charToRaw("tail"), con)
  close(con)
  testthat::skip_if(!isTRUE(file.size(path) == size),
                    "this file system makes no sparse files")
  Sys.setFileTime(path, Sys.time() - 60)
  path
}

# The response `x`, or, when `x` is a promise of one, its value once the
# event loop has run the work behind it.
settled <- function(x) {
  if (!promises::is.promise(x)) return(x)
  value <- NULL
  done <- FALSE
  promises::then(x, function(v) {
    value <<- v
    done <<- TRUE
  })
  deadline <- Sys.time() + 60
  while (!done && Sys.time() < deadline) later::run_now(0.1)
  if (!done) stop("the promise was not kept within 60 s")
  value
}

# Opens `url` in headless Chromium while this process serves it, until the
# page posts its report (see fixtures/page/app.js) to the handler made by
# report_handler(), or 60 s have passed.  Returns the report as a named
# list of strings.
visit_in_chromium <- function(url, inbox) {
  browser <- Sys.which("chromium")
  need(nzchar(browser), "headless Chromium (Debian package chromium)")
  skip_on_os("windows")
  profile <- tempfile("chromium-")
  # Chromium leaves folders of its own in TMPDIR: a folder of the test's,
  # in /tmp, as the path of the socket it makes there must be short (R CMD
  # check's temporary folder is deep).
  scratch <- tempfile("chromium-tmp-", tmpdir = "/tmp")
  dir.create(scratch)
  pid_file <- tempfile()
  # Root needs --no-sandbox; the rest keeps Chromium off the network.
  flags <- c("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync",
             "--autoplay-policy=no-user-gesture-required",
             paste0("--user-data-dir=", profile))
  system2("sh", c("-c", shQuote(paste(
    paste0("TMPDIR=", shQuote(scratch)),
    shQuote(browser), paste(shQuote(c(flags, url)), collapse = " "),
    ">/dev/null 2>&1 & echo $! >", shQuote(pid_file)
  ))), wait = TRUE)
  on.exit({
    pid <- readLines(pid_file)
    tools::pskill(as.integer(pid))
    unlink(c(profile, scratch), recursive = TRUE)
  })
  deadline <- Sys.time() + 60
  while (is.null(inbox$report) && Sys.time() < deadline) httpuv::service(10)
  if (is.null(inbox$report)) stop("Chromium sent no report within 60 s")
  inbox$report
}

# A place for a page's report, and a handler that takes it from a POST to
# /report; other requests go to `handler`.
report_handler <- function(handler, inbox = new.env()) {
  list(inbox = inbox, call = function(req) {
    if (req$PATH_INFO != "/report") return(handler(req))
    body <- rawToChar(req$rook.input$read())
    pairs <- strsplit(strsplit(body, "&", fixed = TRUE)[[1]], "=", fixed = TRUE)
    inbox$report <- stats::setNames(
      lapply(pairs, function(p) if (length(p) > 1) utils::URLdecode(gsub("+", " ", p[[2]], fixed = TRUE)) else ""),
      vapply(pairs, `[[`, "", 1L)
    )
    list(status = 204L, headers = list())
  })
}

# A directory with app.js (3000 bytes), its .gz and .br siblings, and a
# stale .gz of style.css, all owned by the calling test.
local_site <- function(env = parent.frame()) {
  root <- withr::local_tempdir(.local_envir = env)
  js <- file.path(root, "app.js")
  writeLines(rep("let answer = 42; // a line of a script", 75), js)
  con <- gzfile(paste0(js, ".gz"), "wb")
  writeBin(readBin(js, "raw", 1e4), con)
  close(con)
  writeBin(as.raw(1:50), paste0(js, ".br"))
  css <- file.path(root, "style.css")
  writeLines(rep("body { color: black; }", 100), css)
  file.copy(paste0(js, ".gz"), paste0(css, ".gz"))
  then <- Sys.time() - 60
  Sys.setFileTime(file.path(root, c("app.js", "app.js.gz", "app.js.br")), then)
  Sys.setFileTime(css, then)
  Sys.setFileTime(paste0(css, ".gz"), then - 10)
  root
}

# Expects each case, a quoted call and the message of its error, to fail
# with an error of class "tavrik_error" that names that call and has that
# message: the exact text or, with `pattern`, a regular expression that it
# matches.  A case without a message checks the class and the call only;
# one whose message is NULL expects an error of R's own, such as a missing
# argument.  The calls are evaluated in `env`.
expect_errors <- function(cases, pattern = FALSE, env = parent.frame()) {
  for (case in cases) {
    call <- case[[1]]
    label <- paste(deparse(call), collapse = " ")
    if (length(case) > 1L && is.null(case[[2]])) {
      expect_error(eval(call, env), label = label)
      next
    }
    err <- expect_error(eval(call, env), class = "tavrik_error", label = label)
    if (length(case) > 1L) {
      if (pattern) {
        expect_match(conditionMessage(err), case[[2]], label = label)
      } else {
        expect_identical(conditionMessage(err), case[[2]], label = label)
      }
    }
    expect_identical(conditionCall(err), call, label = label)
  }
}

# Runs `hook(path)` before each read of a body's file that the package
# makes, through the seam it has for that, until the calling test ends.
local_read_hook <- function(hook, env = parent.frame()) {
  hooks <- asNamespace("tavrik")$read_hooks
  old <- hooks$before_read
  hooks$before_read <- hook
  withr::defer(hooks$before_read <- old, envir = env)
}

# Counts the reads of bodies' files until the calling test ends; returns a
# function that gives the count.
local_read_count <- function(env = parent.frame()) {
  count <- 0L
  local_read_hook(function(path) count <<- count + 1L, env)
  function() count
}

# The response of `serve(...)` (serve_file() by default) when `change()`
# runs before the first read of a body's file during it: to change a file
# at the moment between its measure and its read.  A promise is waited
# for.
answer_after <- function(change, ..., serve = serve_file) {
  done <- FALSE
  local_read_hook(function(path) {
    if (done) return(invisible())
    done <<- TRUE
    change()
  })
  settled(serve(...))
}

# The bytes that the body of the answer `r` stands for: a file body read,
# a text as its bytes, and a body gzipped on the fly decoded.
decoded_body <- function(r) {
  body <- r$body
  if (is.list(body) || (is.character(body) && identical(names(body), "file"))) {
    body <- readBin(body[[1]], "raw", file.size(body[[1]]))
  } else if (is.character(body)) {
    body <- charToRaw(body)
  }
  if (identical(r$headers$`Content-Encoding`, "gzip")) body <- memDecompress(body, "gzip")
  body
}

# Runs the shell command `command` while this process serves its requests,
# and expects it to succeed; returns what it wrote to standard output.
run_in_background <- function(command) {
  # The command runs in a POSIX shell.
  skip_on_os("windows")
  out <- tempfile()
  done <- tempfile()
  # The exit status is written beside `done`, then moved there, so that
  # `done` appears with its content.
  system2("sh", c("-c", shQuote(paste(
    "(", command, ") >", shQuote(out), ";",
    "echo $? >", shQuote(paste0(done, ".part")), "&&",
    "mv", shQuote(paste0(done, ".part")), shQuote(done)
  ))), wait = FALSE)
  deadline <- Sys.time() + 60
  while (!file.exists(done) && Sys.time() < deadline) httpuv::service(5)
  expect_identical(readLines(done), "0", label = command)
  readLines(out, warn = FALSE)
}

# Runs the curl tool with `args`, as run_in_background() does.
curl_tool <- function(args) {
  need(nzchar(Sys.which("curl")), "the curl tool (Debian package curl)")
  run_in_background(paste("curl", paste(shQuote(args), collapse = " ")))
}

# Runs the shell script `script` in the background until the calling frame
# ends, or for 120 s at most: it is told to stop by a file, `$stop`, and
# waited for, so that no change it makes reaches what comes next.
local_shell_loop <- function(script, env = parent.frame()) {
  skip_on_os("windows")
  stop_file <- tempfile()
  done_file <- paste0(stop_file, ".done")
  system2("sh", c("-c", shQuote(paste0(
    "stop=", shQuote(stop_file), "; end=$(( $(date +%s) + 120 )); ",
    "while [ ! -e \"$stop\" ] && [ $(date +%s) -lt $end ]; do ", script,
    "; done 2>/dev/null; touch ", shQuote(done_file)
  ))), wait = FALSE)
  withr::defer({
    file.create(stop_file)
    deadline <- Sys.time() + 10
    while (!file.exists(done_file) && Sys.time() < deadline) Sys.sleep(0.01)
  }, envir = env)
}

# Starts an R process that serves `handler`, R code for a handler function
# that may use tavrik, with httpuv on 127.0.0.1 until the calling test
# ends; run as `user` (through runuser, which needs root) when given.
# Returns the server's URL once it answers, with its process id as the
# attribute "pid".
local_r_server <- function(handler, user = NULL, env = parent.frame()) {
  local_r_script(function(port) c(
    "library(tavrik)",
    paste("handler <-", handler),
    sprintf('httpuv::runServer("127.0.0.1", %d, list(call = handler))', port)
  ), user, env)
}

# Starts an R process that serves `handler`, R code for a handler function
# that may use tavrik, with nanonext on 127.0.0.1, through a
# nanonext_handler() with the memory budget `max_memory` (its default when
# NULL), until the calling test ends.  Its path /gc collects R's garbage
# and answers with the process's resident memory in kB, and /peak with its
# peak resident memory since it started, so that what a test leaves and
# takes can be measured.
local_r_nanonext <- function(handler, max_memory = NULL, env = parent.frame()) {
  budget <- if (!is.null(max_memory)) sprintf(", max_memory = %.0f", max_memory) else ""
  local_r_script(function(port) c(
    "library(tavrik)",
    paste("handler <-", handler),
    "kb <- function(field) sub('[^0-9]*([0-9]+).*', '\\\\1', grep(paste0('^', field), readLines('/proc/self/status'), value = TRUE))",
    "app <- function(req) {",
    "  if (req$PATH_INFO == '/peak') return(list(status = 200L, headers = list(`Content-Type` = 'text/plain'), body = kb('VmHWM')))",
    "  if (req$PATH_INFO != '/gc') return(handler(req))",
    "  gc()",
    "  list(status = 200L, headers = list(`Content-Type` = 'text/plain'), body = kb('VmRSS'))",
    "}",
    sprintf('server <- nanonext::http_server("http://127.0.0.1:%d", nanonext_handler(app%s))',
            port, budget),
    "server$start()",
    "repeat later::run_now(1)"
  ), NULL, env)
}

# What the server at `url` that local_r_nanonext() started holds: its
# resident memory once its garbage is collected ("gc"), or its peak
# resident memory ("peak"), in bytes.
server_memory <- function(url, what = "gc") {
  1024 * as.numeric(rawToChar(curl::curl_fetch_memory(paste0(url, what))$content))
}

# The descriptors that the process `pid` holds.
descriptors_of <- function(pid) length(list.files(sprintf("/proc/%d/fd", pid)))

# A library in /tmp that every user can read, holding a copy of the tavrik
# installed for the tests, made once per run.
shared_tavrik_library <- local({
  lib <- NULL
  function() {
    if (is.null(lib)) {
      lib <<- tempfile("tavrik-lib-", tmpdir = "/tmp")
      dir.create(lib)
      withr::defer(unlink(lib, recursive = TRUE), envir = testthat::teardown_env())
      file.copy(find.package("tavrik"), lib, recursive = TRUE)
      system2("chmod", c("-R", "a+rX", shQuote(lib)))
    }
    lib
  }
})

# Starts an R process that runs the lines `code(port)`, a server on
# 127.0.0.1 at `port`, as local_r_server() does.
local_r_script <- function(code, user = NULL, env = parent.frame()) {
  need_package("httpuv")
  need_package("curl")
  skip_on_os("windows")
  port <- httpuv::randomPort(host = "127.0.0.1")
  # In /tmp, which every user can read.  Another user may not reach the
  # library that tavrik was installed into for the tests (R CMD check's is
  # in a folder of root's), so it gets a copy of tavrik in /tmp too.
  script <- tempfile("server-", tmpdir = "/tmp", fileext = ".R")
  # R CMD check --as-cran gives the tests a library of links to the
  # declared dependencies, in a folder of its own: the folders that the
  # links lead to hold the packages that this process has loaded, which
  # the server needs, and another user can read them.
  libs <- unique(c(.libPaths(),
                   dirname(normalizePath(find.package(loadedNamespaces())))))
  if (!is.null(user)) libs <- c(shared_tavrik_library(), libs)
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(libs), collapse = "")),
    code(port)
  ), script)
  Sys.chmod(script, "644")
  log <- tempfile("server-", fileext = ".log")
  command <- paste(shQuote(file.path(R.home("bin"), "Rscript")), "--vanilla",
                   shQuote(script))
  if (!is.null(user)) {
    need(nzchar(Sys.which("runuser")) && Sys.info()[["effective_user"]] == "root",
         sprintf("root and runuser, to serve as the user %s", user))
    command <- paste("runuser -u", user, "--", command)
  }
  # setsid makes the server lead a process group, which is stopped whole.
  pid <- system2("sh", c("-c", shQuote(paste(
    "setsid", command, ">", shQuote(log), "2>&1 & echo $!"
  ))), stdout = TRUE)
  withr::defer({
    # The whole process group: the server, and runuser where there is one.
    # (dash's kill takes no "--", and tools::pskill() no process group.)
    group <- paste0("-", pid)
    system2("kill", c("-TERM", group), stderr = FALSE)
    deadline <- Sys.time() + 10
    while (system2("kill", c("-0", group), stderr = FALSE) == 0L && Sys.time() < deadline) {
      Sys.sleep(0.05)
    }
    testthat::expect_false(system2("kill", c("-0", group), stderr = FALSE) == 0L,
                           label = "the R server's processes, stopped")
    unlink(script)
  }, envir = env)
  url <- sprintf("http://127.0.0.1:%d/", port)
  deadline <- Sys.time() + 30
  repeat {
    up <- tryCatch(is.list(curl::curl_fetch_memory(url)), error = function(e) FALSE)
    if (up) return(structure(url, pid = as.integer(pid)))
    if (Sys.time() > deadline) {
      stop("the R server did not start:\n", paste(readLines(log), collapse = "\n"))
    }
    Sys.sleep(0.1)
  }
}

# The bytes of the copies of bodies, deleted, that the process `pid` holds
# open.  A whole file is handed over as a link, which shows as deleted too
# but takes no disk of its own: the file keeps its name.
held_copy_bytes <- function(pid = Sys.getpid()) {
  fds <- list.files(sprintf("/proc/%d/fd", pid), full.names = TRUE)
  links <- Sys.readlink(fds)
  copies <- fds[grepl("/tavrik-body-[^/]* \\(deleted\\)$", links)]
  sum(file.size(copies), na.rm = TRUE)
}

# Starts nginx in the foreground on 127.0.0.1, with its prefix, its
# configuration and its logs in a temporary folder, until the calling test
# ends: `http(port)` gives the lines of its http block that serve `port`.
# Returns its URL.
local_nginx_server <- function(http, env = parent.frame()) {
  need(nzchar(Sys.which("nginx")), "nginx (Debian package nginx)")
  skip_on_os("windows")
  dir <- withr::local_tempdir(.local_envir = env)
  port <- httpuv::randomPort(host = "127.0.0.1")
  conf <- file.path(dir, "nginx.conf")
  writeLines(c(
    "daemon off;", "worker_processes 1;",
    # Workers run as root when the master does, to read the test's files.
    if (Sys.info()[["effective_user"]] == "root") "user root;",
    sprintf("pid %s/nginx.pid;", dir), sprintf("error_log %s/error.log;", dir),
    "events { worker_connections 64; }",
    "http {",
    sprintf("  access_log %s/access.log;", dir),
    sprintf("  %s_temp_path %s/%s;", c("client_body", "proxy", "fastcgi", "uwsgi", "scgi"),
            dir, c("body", "proxy", "fastcgi", "uwsgi", "scgi")),
    paste0("  ", http(port)),
    "}"
  ), conf)
  system2("nginx", c("-p", shQuote(dir), "-c", shQuote(conf)), wait = FALSE,
          stdout = file.path(dir, "out.log"), stderr = file.path(dir, "out.log"))
  pid_file <- file.path(dir, "nginx.pid")
  withr::defer({
    if (file.exists(pid_file)) tools::pskill(as.integer(readLines(pid_file)))
  }, envir = env)
  url <- sprintf("http://127.0.0.1:%d/", port)
  deadline <- Sys.time() + 10
  while (!file.exists(pid_file) && Sys.time() < deadline) Sys.sleep(0.05)
  need(file.exists(pid_file), paste("nginx to start:",
                                    paste(readLines(file.path(dir, "error.log")), collapse = "\n")))
  url
}

# The lines of nginx's configuration that pass every request on to the
# upstream `upstream` (a URL or the name of an upstream block), keeping
# connections alive.
proxy_to <- function(upstream) {
  c(sprintf("proxy_pass %s;", upstream), "proxy_http_version 1.1;",
    "proxy_set_header Connection \"\";")
}

# nginx in front of the server at `upstream` (a URL), with the internal
# location /_files/ mapping `root`, as the README configures it, until the
# calling test ends.  Returns its URL.
local_nginx <- function(upstream, root, env = parent.frame()) {
  root <- normalizePath(root, winslash = "/")
  local_nginx_server(function(port) c(
    "sendfile on;",
    "server {",
    sprintf("  listen 127.0.0.1:%d;", port),
    "  location / {", paste0("    ", proxy_to(sub("/$", "", upstream))), "  }",
    "  location /_files/ {",
    "    internal;",
    sprintf("    alias %s/;", root),
    "    disable_symlinks on;",
    "  }",
    "}"
  ), env)
}

# nginx in front of the servers at `upstreams` (URLs), round robin, until
# the calling test ends.  Returns its URL.
local_nginx_balancer <- function(upstreams, env = parent.frame()) {
  local_nginx_server(function(port) c(
    "upstream replicas {",
    sprintf("  server %s;", sub("^http://([^/]+)/?$", "\\1", upstreams)),
    "}",
    "server {",
    sprintf("  listen 127.0.0.1:%d;", port),
    "  location / {", paste0("    ", proxy_to("http://replicas")), "  }",
    "}"
  ), env)
}

# Expects the seconds `got` and `want` read from the texts `x` to be the
# same, and names the texts where they differ, with both readings.
expect_same_seconds <- function(x, got, want, what) {
  differ <- !mapply(identical, got, want)
  shown <- sprintf("%s: %s, not %s", encodeString(x[differ], quote = "\""),
                   format(got[differ], digits = 15), format(want[differ], digits = 15))
  expect(!any(differ), sprintf("%d texts differ when %s:\n%s", sum(differ), what,
                               paste(utils::head(shown, 20), collapse = "\n")))
}

# Makes read_dates() read every group of texts of one kind in pieces, as it
# reads large groups, until the calling test ends.
local_read_in_pieces <- function(env = parent.frame()) {
  ns <- asNamespace("tavrik")
  old <- ns$min_pieces_group
  unlockBinding("min_pieces_group", ns)
  assign("min_pieces_group", 1L, envir = ns)
  withr::defer({
    assign("min_pieces_group", old, envir = ns)
    lockBinding("min_pieces_group", ns)
  }, envir = env)
}

# A site with pages, a script with precompressed siblings, a binary file, a
# directory without an index and a dotfile, all settled.
local_served_site <- function(env = parent.frame()) {
  root <- withr::local_tempdir(.local_envir = env)
  dir.create(file.path(root, "docs"))
  dir.create(file.path(root, "empty"))
  dir.create(file.path(root, "assets"))
  writeLines("<h1>Home</h1>", file.path(root, "index.html"))
  writeLines(rep("<p>Docs</p>", 200), file.path(root, "docs", "index.html"))
  js <- file.path(root, "assets", "app.js")
  writeLines(rep("let answer = 42; // a line of a script", 75), js)
  con <- gzfile(paste0(js, ".gz"), "wb")
  writeBin(readBin(js, "raw", 1e4), con)
  close(con)
  writeBin(as.raw(1:50), paste0(js, ".br"))
  writeBin(as.raw(seq_len(5000) %% 256L), file.path(root, "data.bin"))
  writeLines("secret", file.path(root, ".env"))
  Sys.setFileTime(list.files(root, recursive = TRUE, all.files = TRUE, full.names = TRUE),
                  Sys.time() - 600)
  root
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# An engine of the tests' own, "recording", registered until the calling
# test ends: it keeps every answer that it is handed, as decide() and the
# reading of bodies made it, and answers with it; a version of a file
# that it is handed is recorded as its path, facts and pin, and let go of.
# Requests for it carry tavrik.engine = "recording".  Returns a function
# that gives the answers kept.
local_recording_engine <- function(env = parent.frame()) {
  ns <- asNamespace("tavrik")
  kept <- new.env()
  kept$answers <- list()
  ns$register_engine(ns$new_engine(
    "recording", sends_file = FALSE, sends_part = FALSE, gzips = FALSE,
    frames_head = TRUE, max_body = Inf,
    send = function(answer, req, config) {
      plan <- answer$body
      if (is.list(plan) && !is.null(plan$version)) {
        version <- plan$version
        plan$pinned_by <- if (is.null(version$link)) "connection" else "link"
        plan$version <- version[c("path", "info")]
        ns$release_pin(version)
        answer$body <- plan
      }
      kept$answers[[length(kept$answers) + 1L]] <- answer
      answer
    }
  ))
  withr::defer(rm("recording", envir = ns$engines), envir = env)
  function() kept$answers
}

# The flags of headless Chromium for the tests, with the profile folder
# `profile`: root needs --no-sandbox; the rest keeps it off the network.
chromium_flags <- function(profile) {
  c("--headless", if (Sys.info()[["effective_user"]] == "root") "--no-sandbox",
    "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--autoplay-policy=no-user-gesture-required", paste0("--user-data-dir=", profile))
}

# Opens `url` in headless Chromium, in the background, until the calling
# test ends, when it is stopped; for pages served by another process.
local_chromium <- function(url, env = parent.frame()) {
  browser <- Sys.which("chromium")
  need(nzchar(browser), "headless Chromium (Debian package chromium)")
  profile <- tempfile("chromium-")
  scratch <- tempfile("chromium-tmp-", tmpdir = "/tmp")
  dir.create(scratch)
  pid <- system2("sh", c("-c", shQuote(paste(
    paste0("TMPDIR=", shQuote(scratch)), shQuote(browser),
    paste(shQuote(c(chromium_flags(profile), "--remote-debugging-port=0", url)), collapse = " "),
    ">/dev/null 2>&1 & echo $!"
  ))), stdout = TRUE)
  withr::defer({
    tools::pskill(as.integer(pid))
    unlink(c(profile, scratch), recursive = TRUE)
  }, envir = env)
  invisible(as.integer(pid))
}

# The text of the element with the id "view" in the page at `url`, served
# by another process, once headless Chromium has run its scripts.
dom_of <- function(url) {
  browser <- Sys.which("chromium")
  need(nzchar(browser), "headless Chromium (Debian package chromium)")
  profile <- tempfile("chromium-")
  scratch <- tempfile("chromium-tmp-", tmpdir = "/tmp")
  dir.create(scratch)
  on.exit(unlink(c(profile, scratch), recursive = TRUE))
  dom <- withr::with_envvar(c(TMPDIR = scratch), suppressWarnings(system2(
    browser, c(chromium_flags(profile), "--virtual-time-budget=10000", "--dump-dom",
               shQuote(url)), stdout = TRUE, stderr = FALSE
  )))
  view <- regmatches(dom, regexpr('<div id="view">[^<]*</div>', dom))
  sub('^<div id="view">([^<]*)</div>$', "\\1", view)
}

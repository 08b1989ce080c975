#' A file server, configured once
#'
#' Returns a handler, `function(req)`, that serves the files of the
#' directory `root` as [serve_dir()] does, with the same options: caching
#' policy (`max_age`, `immutable`), fields by file (`headers` as a
#' function), room for other routes (`fallthrough`), compression and
#' handoffs. Everything that does not depend on the request is done once,
#' when `file_server()` is called: the options are checked, `root` is
#' resolved, and the table of media types is ready; and what a request
#' finds of a file is kept for the next. Each request then costs about 1.2
#' times what a handler that only returns a short text does
#' (`bench/file_server.R` in the package's repository).
#'
#' @section What is kept between requests:
#' The handler keeps one cache, bounded, whose least recently used entries
#' go first, so that a scan of many cold files does not cost the files
#' asked for all along what is kept of them. An entry is kept for one
#' version of one file: its size, modification time and change time. It
#' holds what that version gives: its media type and validators; its bytes,
#' for a file of up to 1 MiB whose content and change time have not
#' changed for 5 seconds; and the answers of the one function that decides
#' them, to the requests that depend on nothing but the version, the
#' method, `Accept-Encoding`, `If-None-Match` and the caller's fields
#' (plain `GET`s, `HEAD`s and 304s). Every request measures its file
#' again, and a version that differs in any of the three replaces the
#' entry whole: so a file that changes is seen on the next request, and
#' nothing kept can answer for another version, not even a file rewritten
#' with its size and modification time put back, as `cp -p`, `rsync -t` and
#' `tar x` leave it, whose change time tells. A file larger than 1 MiB, of
#' which no bytes are kept, is kept by its size and modification time, as
#' its tags are (the hard links that pin its versions change its change
#' time). With `precompressed`, whose siblings are measured on each
#' request, answers are decided each time.
#'
#' The bounds are options, read when `file_server()` is called:
#' `tavrik.cache_files`, the files kept (4096 by default), and
#' `tavrik.cache_mib`, the MiB of file bytes kept (64 by default). The last
#' 16 values of `Accept-Encoding` are remembered, read.
#'
#' On Windows, where R gives the creation time in place of the change time,
#' a file rewritten in place with its size and modification time put back
#' can be answered with the bytes kept of the version before.
#'
#' @section Replicas:
#' A site served by several processes or machines behind a balancer, from
#' checkouts of its own, has the same bytes and other modification times:
#' with `etag = TRUE`, each replica sends its own tags and a client's
#' `If-None-Match` or `If-Range` from one misses on the next. With `etag =
#' "content"`, the tag is made from the bytes, so that replicas with the
#' same files send the same tags: `If-None-Match` gives 304 from any of
#' them, which RFC 9110 (section 13.2.2) has decide before
#' `If-Modified-Since`, and `If-Range` resumes a download anywhere.
#' `Last-Modified` still comes from the file.
#' * A file of up to 1 MiB gets the tag of its length and XXH64, as
#'   [serve_content()] makes it, read once for each version and kept with
#'   its record.
#' * A larger file gets the tag of its length and the XXH64 of the XXH64s
#'   of its pieces of 1 MiB, made once for each version, a piece per turn
#'   of the event loop, so that no answer waits for a hash of all of it.
#'   Until it is ready, the file's answers carry the tag of its size and
#'   time, which another replica does not know: a client that has it gets
#'   the whole file once more from another replica, and from this one once
#'   the tag of the bytes is made. A 3 GB file's tag is ready in a few
#'   seconds on a machine that holds it in its page cache.
#'
#' @section Single-page apps:
#' With `fallback = "index.html"`, a route of the app that names no file
#' (`/users/42`, `/settings/`) gets the page, as nginx's `try_files` gives
#' it, while a missing asset, whose last segment has an extension, gets
#' 404: see the argument.
#'
#' @section Caching policy:
#' * `max_age = N` adds `Cache-Control: public, max-age=N` to every 200, 206
#'   and 304, and `immutable = TRUE` adds `, immutable`, for fingerprinted
#'   assets whose name changes with their content.
#' * `headers` may be a function of the file's path relative to `root`, as
#'   the request names it (`"index.html"`, `"assets/app.js"`), that returns
#'   the fields for that file, for example `Cache-Control: no-cache` for the
#'   pages and a year for the assets. A field that it gives replaces one of
#'   the same name, `Cache-Control` included.
#'
#' @section Beside other routes:
#' With `fallthrough = TRUE`, the handler returns `NULL` where it would
#' answer 404 (no such file, or one that may not be served), 405 (a method
#' other than GET and HEAD) or 400 (a malformed escape), so that other
#' routes can answer: `function(req) files(req) %||% api(req)`.
#'
#' @inheritParams serve_dir
#' @param headers More fields for every 200, 206 and 304 of a file, as for
#'   [serve_dir()]; or a function of the file's path relative to `root`
#'   that returns them, called once for each request that gets such an
#'   answer.
#' @param async `NULL`, the default, to answer with a promise only where
#'   the body is copied first, a large range on httpuv, so that other
#'   requests are served meanwhile; `TRUE` for a promise always, `FALSE`
#'   for none: see [serve_file()].
#' @return A function of one argument, the request, that returns the
#'   response as [serve_dir()] does, or `NULL` where `fallthrough` lets the
#'   request go by; a promise of the response where `async` asks for one.
#' @seealso [run_file_server()] serves a folder in one command;
#'   [serve_dir()] and [serve_file()] answer one request.
#' @export
#' @examples
#' root <- tempfile()
#' dir.create(file.path(root, "assets"), recursive = TRUE)
#' writeLines("<h1>Home</h1>", file.path(root, "index.html"))
#' writeLines("body { color: black; }", file.path(root, "assets", "site.css"))
#' files <- file_server(root, headers = function(path) {
#'   if (startsWith(path, "assets/")) {
#'     list(`Cache-Control` = "public, max-age=31536000, immutable")
#'   } else {
#'     list(`Cache-Control` = "no-cache")
#'   }
#' })
#' files(list(REQUEST_METHOD = "GET", PATH_INFO = "/assets/site.css"))$headers
#'
#' # Files beside other routes:
#' files <- file_server(root, fallthrough = TRUE)
#' api <- function(req) {
#'   list(status = 200L, headers = list(`Content-Type` = "text/plain"),
#'        body = "the API")
#' }
#' app <- list(call = function(req) {
#'   answer <- files(req)
#'   if (is.null(answer)) api(req) else answer
#' })
#' app$call(list(REQUEST_METHOD = "GET", PATH_INFO = "/index.html"))$status
#' app$call(list(REQUEST_METHOD = "POST", PATH_INFO = "/items"))$body
#' \dontrun{
#' httpuv::runServer("127.0.0.1", 8080, list(call = file_server(root)))
#' }
file_server <- function(root, prefix = "", index = "index.html",
                        dotfiles = FALSE, headers = NULL, max_age = NULL,
                        immutable = FALSE, fallthrough = FALSE,
                        max_ranges = 100L, media_chunk = 1048576,
                        async = NULL, precompressed = NULL, gzip = TRUE,
                        handoff = NULL, download = NULL, listing = FALSE,
                        charset = "utf-8", private = FALSE, etag = TRUE,
                        fallback = NULL, compress = NULL, accel = NULL,
                        sendfile = NULL) {
  config <- server_config(sys.call(), mget(names(formals())), remember = TRUE)
  directory_handler(config)
}

#' Serve a folder until interrupted
#'
#' Serves the files of `root` on `host` and `port`, the way `python3 -m
#' http.server` does: it listens, prints the URL and the engine it serves
#' with, and serves until it is interrupted (Ctrl+C, or Esc in RStudio),
#' when it returns. Every request is answered by a [file_server()] made
#' with `...`, which lists the folders that have no index file, as `python3
#' -m http.server` does, unless `listing = FALSE`: a folder that is shared
#' is browsed, where [file_server()], which serves an application's files,
#' lists nothing unless asked to.
#'
#' By default it listens on 127.0.0.1, so that only this machine can
#' connect; `host = "0.0.0.0"` serves every network the machine is on. A
#' port that is taken, or an address that the engine refuses, is an error
#' that names them, before anything is printed.
#'
#' @section The engine:
#' * `"nanonext"`: NNG's HTTP server, through [nanonext_handler()]. It
#'   writes each answer at once, so browsers, which keep connections alive,
#'   get many times more answers a second than from httpuv; but it holds
#'   each body in memory while it sends it, within a memory budget, 1 GiB,
#'   which takes bodies of up to 448 MiB (see [nanonext_handler()]).
#' * `"httpuv"`: httpuv sends a whole file from the disk and copies large
#'   ranges to temporary files, so large files cost little memory; but each
#'   small answer on a kept-alive connection waits about 44 ms for the
#'   client's delayed acknowledgement.
#'
#' By default (`engine = NULL`) it serves with nanonext, where it is
#' installed, while every file under `root` is of a size that its budget
#' takes when it starts; else with httpuv. Its first line says which, and
#' why. The answers are the same on both, decided by the same function.
#'
#' @param root The directory to serve.
#' @param host The address to listen on.
#' @param port The port to listen on: one whole number from 1 to 65535.
#' @param ... More options of [file_server()].
#' @param engine The server that sends the answers: `"nanonext"` or
#'   `"httpuv"`, or `NULL` to choose, as the section on the engine says.
#' @return `NULL`, invisibly, once interrupted.
#' @seealso [file_server()], the handler it runs.
#' @export
#' @examples
#' \dontrun{
#' run_file_server("www", port = 8000)
#' run_file_server("www", port = 8000, engine = "httpuv")
#' }
run_file_server <- function(root = ".", host = "127.0.0.1", port = 8080,
                            ..., engine = NULL) {
  call <- sys.call()
  options <- list(...)
  unknown <- setdiff(names(options), names(formals(file_server)))
  if (length(options) && (is.null(names(options)) || length(unknown) ||
                            !all(nzchar(names(options))))) {
    abort(sprintf("`...` must name options of file_server(), not %s.",
                  if (length(unknown)) show_value(unknown[[1L]]) else
                    "an option without a name"), call)
  }
  # Folders without an index are listed, as python3 -m http.server lists
  # them, unless the caller says otherwise.
  defaults <- formals(file_server)
  defaults$listing <- TRUE
  unset <- setdiff(names(defaults), c("root", names(options)))
  defaults <- lapply(defaults[unset], eval)
  config <- server_config(call, c(list(root = root), options, defaults),
                          remember = TRUE)
  if (!is.character(host) || length(host) != 1L || is.na(host) ||
        !nzchar(host)) {
    abort(sprintf("`host` must be an address as one string, not %s.",
                  show_value(host)), call)
  }
  # A port typed as text, "8000", is the number it spells.
  if (is.character(port) && length(port) == 1L && !is.na(port) &&
        grepl("^[0-9]{1,5}$", port)) {
    port <- as.numeric(port)
  }
  if (!is_count(port, 1) || port > 65535) {
    abort(sprintf("`port` must be a whole number from 1 to 65535, not %s.",
                  show_count(port)), call)
  }
  engine <- choose_engine(engine, config$root, call)
  shown <- if (grepl(":", host, fixed = TRUE)) paste0("[", host, "]") else host
  server <- listen(engines[[engine$name]], host, port,
                   directory_handler(config), call)
  on.exit(server$stop())
  # Announced once the server listens, so that a port that is taken says
  # only that.
  message(sprintf(
    "Serving %s at http://%s:%d/ with %s, %s (press Ctrl+C to stop)",
    config$root, shown, as.integer(port), engine$name, engine$why
  ))
  # An interrupt, Ctrl+C, stops the server: the function returns, and a
  # script that called it ends as it would after any other call.
  tryCatch(repeat server$serve(), interrupt = function(e) NULL)
  invisible()
}

# A server of the engine `engine` listening on `host` and `port` with the
# handler `handler`: a list of `serve()`, which serves for a while, and
# `stop()`.  A server that the engine cannot start, as on a port that is
# taken, is an error of the call `call` that names the address.
listen <- function(engine, host, port, handler, call) {
  started <- tryCatch(engine$listen(host, port, handler),
                      error = function(e) e)
  if (inherits(started, "error")) {
    abort(sprintf("run_file_server() could not listen on %s port %d: %s",
                  host, as.integer(port), conditionMessage(started)), call)
  }
  started
}

# The handler of the server configured as `config`: a function of the
# request that answers with a file of its directory, found by the
# request's path, or a refusal.
directory_handler <- function(config) {
  function(req) {
    method <- check_request(req, config$call)
    # The method first: a POST to a directory gets no redirect.
    found <- if (method == "GET" || method == "HEAD") {
      locate_file(config, req)
    } else {
      not_allowed
    }
    respond(config, req, method, found)
  }
}

# The answer of the server configured as `config` to the request `req`
# (method `method`) for `found`: a file (its `path`, its path as the
# request names it, `rel`, and its facts, `info`), or a refusal, decided
# and made by the request's engine.  NULL for a refusal that the
# configuration lets fall through to other routes.  The caller's fields
# are made once; an answer kept for this version of the file, the same
# request and the same fields is the answer.
respond <- function(config, req, method, found) {
  if (!is.null(found$refusal)) {
    if (config$fallthrough && found$status %in% c(400L, 404L, 405L)) {
      return(NULL)
    }
    answer <- decide(found, req, method, config)
  } else if (!is.null(found$folder)) {
    answer <- answer_listing(config, req, method, found)
  } else {
    # Fields that depend on no file were made with the configuration.
    fields <- if (config$same_fields) config$headers else
      caller_fields(config, found$rel)
    # Servers with precompressed siblings, whose facts are measured on
    # each request, keep no answers.
    key <- if (!is.null(config$cache) && is.null(config$precompressed)) {
      answer_key(req, method)
    }
    answer <- kept_answer(config, key, found, fields)
    if (is.null(answer)) {
      answer <- answer_file(config, req, method, found, fields, key)
    }
  }
  request_engine(req)$send(answer, req, config)
}

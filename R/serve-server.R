#' A file server, configured once
#'
#' Returns a handler, `function(req)`, that serves the files of the
#' directory `root` as [serve_dir()] does, with the same options, and more:
#' caching policy (`max_age`, `immutable`), fields by file (`headers` as a
#' function) and room for other routes (`fallthrough`). Everything that does
#' not depend on the request is done once, when `file_server()` is called:
#' the options are checked, `root` is resolved, and the table of media types
#' is ready. Each request then costs about what a handler that only returns
#' a short text does (see the README's benchmark).
#'
#' @section What is remembered between requests:
#' The handler keeps a record of each version of each file it has served,
#' by its size and modification time: its media type and its validators,
#' and, for a file of up to 1 MiB whose content and change time have not
#' changed for 5 seconds, its bytes, up to 64 MiB in all. Every request
#' measures its file again, so a file that changes is seen on the next
#' request; kept bytes are used only for the same size, modification time
#' and change time, which every write changes, also a write that puts the
#' modification time back. The `Accept-Encoding` values last seen are
#' remembered too, 16 of them. Nothing else is kept, and nothing is kept
#' that could serve another version of a file.
#'
#' On Windows, where R gives the creation time in place of the change time,
#' a file rewritten in place with its size and modification time put back
#' can be answered with the bytes kept of the version before.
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
#'   that returns them, called for each such answer.
#' @param max_age `NULL` for no `Cache-Control` field, or the seconds for
#'   which a copy stays fresh: one whole number from 0 up.
#' @param immutable `TRUE` to add `immutable` to `Cache-Control`, which
#'   needs `max_age`.
#' @param fallthrough `TRUE` to return `NULL` where the answer would be
#'   404, 405 or 400.
#' @return A function of one argument, the request, that returns the
#'   response as [serve_dir()] does, or `NULL` where `fallthrough` lets the
#'   request go by.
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
                        async = TRUE, precompressed = NULL, compress = TRUE,
                        accel = NULL, sendfile = FALSE) {
  config <- server_config(
    sys.call(), root = root, prefix = prefix, index = index,
    dotfiles = dotfiles, headers = headers, max_age = max_age,
    immutable = immutable, fallthrough = fallthrough,
    max_ranges = max_ranges, media_chunk = media_chunk, async = async,
    precompressed = precompressed, compress = compress, accel = accel,
    sendfile = sendfile, remember = TRUE
  )
  function(req) serve_request(config, req)
}

#' Serve a folder until interrupted
#'
#' Serves the files of `root` on `host` and `port` with httpuv, the way
#' `python3 -m http.server` does: it prints the URL, and serves until it is
#' interrupted (Ctrl+C, or Esc in RStudio). Every request is answered by a
#' [file_server()] made with `...`.
#'
#' By default it listens on 127.0.0.1, so that only this machine can
#' connect; `host = "0.0.0.0"` serves every network the machine is on.
#'
#' @param root The directory to serve.
#' @param host The address to listen on.
#' @param port The port to listen on: one whole number from 1 to 65535.
#' @param ... More options of [file_server()].
#' @return `NULL`, invisibly, once interrupted.
#' @seealso [file_server()], the handler it runs.
#' @export
#' @examples
#' \dontrun{
#' run_file_server("www", port = 8000)
#' }
run_file_server <- function(root = ".", host = "127.0.0.1", port = 8080,
                            ...) {
  call <- sys.call()
  options <- list(...)
  unknown <- setdiff(names(options), names(formals(file_server)))
  if (length(options) && (is.null(names(options)) || length(unknown) ||
                            !all(nzchar(names(options))))) {
    abort(sprintf("`...` must name options of file_server(), not %s.",
                  if (length(unknown)) show_value(unknown[[1L]]) else
                    "an option without a name"), call)
  }
  # quote = TRUE, as do.call() would evaluate the call it is given.
  config <- do.call(server_config, c(list(call, root = root), options,
                                     list(remember = TRUE)), quote = TRUE)
  if (!is.character(host) || length(host) != 1L || is.na(host) ||
        !nzchar(host)) {
    abort(sprintf("`host` must be an address as one string, not %s.",
                  show_value(host)), call)
  }
  if (!is_count(port, 1) || port > 65535) {
    abort(sprintf("`port` must be a whole number from 1 to 65535, not %s.",
                  show_count(port)), call)
  }
  if (!requireNamespace("httpuv", quietly = TRUE)) {
    abort(paste("run_file_server() needs the httpuv package:",
                "install.packages(\"httpuv\")."), call)
  }
  shown <- if (grepl(":", host, fixed = TRUE)) paste0("[", host, "]") else host
  message(sprintf("Serving %s at http://%s:%d/ (press Ctrl+C to stop)",
                  config$root, shown, as.integer(port)))
  httpuv::runServer(host, port, list(call = function(req) {
    serve_request(config, req)
  }))
  invisible()
}

# The answer of the server configured as `config` to the request `req`: a
# file of its directory, found by the request's path, or a refusal, which
# is NULL where the configuration lets requests fall through.
serve_request <- function(config, req) {
  method <- check_request(req, config$call)
  # The method first: a POST to a directory gets no redirect.
  if (method != "GET" && method != "HEAD") {
    return(refused(config, not_allowed()))
  }
  head <- method == "HEAD"
  found <- locate_file(config, req, head)
  if (is.null(found$path)) return(refused(config, found))
  if (config$handoff) {
    field <- handoff_field(config, found$path)
    if (!is.null(field)) {
      return(handoff_answer(config, req, method, found$path, found$rel,
                            found$info, field))
    }
  }
  kept <- kept_answer(config, req, method, found)
  if (!is.null(kept)) return(kept)
  refused(config, file_answer(config, req, method, found$path, found$rel,
                              found$info))
}

# The answer `answer`, or NULL where the configuration lets the request
# fall through to other routes: for a 400, 404 or 405.
refused <- function(config, answer) {
  if (config$fallthrough && is.list(answer) &&
        answer$status %in% c(400L, 404L, 405L)) {
    return(NULL)
  }
  answer
}

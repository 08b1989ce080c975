#' Serve a tavrik handler with nanonext
#'
#' Makes a handler for [nanonext::http_server()] from any handler of
#' tavrik's: a [file_server()], or a `function(req)` that answers with
#' [serve_file()], [serve_dir()] or [serve_content()]. nanonext's server,
#' built on NNG in C, writes each answer in one go with `TCP_NODELAY`, so
#' a small answer on a kept-alive connection does not wait for the
#' client's delayed acknowledgement, as it does on httpuv (about 44 ms):
#' browsers, which keep connections alive, get many times more answers a
#' second. The answers are tavrik's, decided by the same function on both
#' engines.
#'
#' @section The request:
#' nanonext gives a handler `list(method, uri, headers, body)`. The
#' handler gets the request in the shape that httpuv and plumber give
#' (Rook's): `REQUEST_METHOD`; `PATH_INFO` and `QUERY_STRING` (with its
#' `?`) from the URI; each field as `HTTP_` and its name in upper case
#' with `_` for `-`, folded in ASCII whatever the locale, and
#' `CONTENT_TYPE` and `CONTENT_LENGTH`; `rook.input`, whose `read()` gives
#' the body; and `tavrik.engine`, `"nanonext"`, by which tavrik knows the
#' engine. nanonext joins the values of a field given more than once with
#' `", "`. NNG normalises the path before the handler sees it: dot
#' segments are resolved, runs of `/` made one, and escapes of unreserved
#' bytes decoded. So `/a/%2e%2e/b` is `/b` on nanonext, which can leave the
#' root no more than on httpuv, where tavrik refuses the segment. A path
#' with a malformed escape (`/%zz`) gets no answer from NNG, which closes
#' the connection; httpuv passes it on, and tavrik answers 400.
#'
#' @section The answer:
#' The answer carries a `Date` field, which nanonext does not add. NNG
#' frames every body by its length and sends it from memory, on threads of
#' its own: R is not held while a body goes out, however slow the client,
#' and what a client that leaves mid-body leaves is freed. tavrik reads
#' what it sends into memory on this engine, with no copy on disk: a
#' range, a media chunk, a precompressed sibling and a gzipped text (of up
#' to 1 MiB) alike. On nanonext, `async = TRUE` changes nothing: the answer
#' is never a promise.
#'
#' @section What nanonext cannot do:
#' nanonext 1.10's server sends a handler's body from one buffer in
#' memory, and its streaming handler, `handler_stream()`, waits in R for
#' each chunk to be written, without a time limit, so a client that stops
#' reading would hold R for good. A large body is therefore sent from
#' memory too: a whole file of 300 MB takes 300 MB while it goes out,
#' twice that for a moment. And NNG gives a `HEAD` the length of the body
#' it is handed, so a `HEAD` is handed zeros of its `GET`'s length, and a
#' `HEAD` answered with 304 says `Content-Length: 0`. Where
#' large files are common, hand them to nginx (`handoff =
#' handoff_nginx()`), which sends them from the disk, or serve them on
#' httpuv, which sends a whole file from the disk and copies large ranges.
#'
#' @param handler The tavrik handler: a function of one argument, the
#'   request, that returns the response as [serve_file()] does; `NULL`
#'   gives 404, as it does where [file_server()] lets a request fall
#'   through.
#' @param path The path under which the handler answers, as nanonext
#'   matches it: `"/"` for every path, or a path such as `"/static"`, which
#'   also takes every path below it. The handler gets the whole path.
#' @return A handler for the `handlers` of [nanonext::http_server()].
#' @seealso [run_file_server()] serves a folder on nanonext in one command.
#' @export
#' @examplesIf requireNamespace("nanonext", quietly = TRUE)
#' root <- tempfile()
#' dir.create(root)
#' writeLines("<h1>Home</h1>", file.path(root, "index.html"))
#' server <- nanonext::http_server("http://127.0.0.1:0",
#'                                 nanonext_handler(file_server(root)))
#' server$start()
#' page <- nanonext::ncurl_aio(paste0(server$url, "/"), response = "ETag")
#' while (nanonext::unresolved(page)) later::run_now(0.05)
#' page$status
#' page$headers
#' server$close()
nanonext_handler <- function(handler, path = "/") {
  call <- sys.call()
  if (!is.function(handler)) {
    abort(sprintf(paste("`handler` must be a function of the request, such",
                        "as file_server(\"www\"), not %s."),
                  describe(handler)), call)
  }
  if (!is.character(path) || length(path) != 1L || is.na(path) ||
        !startsWith(path, "/")) {
    abort(sprintf("`path` must be a path that starts with \"/\", not %s.",
                  show_value(path)), call)
  }
  if (!requireNamespace("nanonext", quietly = TRUE)) {
    abort(paste("nanonext_handler() needs the nanonext package:",
                "install.packages(\"nanonext\")."), call)
  }
  nanonext::handler(path, function(request) {
    nanonext_answer(handler, request)
  }, method = "*", prefix = TRUE)
}

# The answer, in nanonext's shape, of the tavrik handler `handler` to the
# request `request` as nanonext gives it.  An error of the handler is
# shown, as httpuv shows it, and answered with 500.
nanonext_answer <- function(handler, request) {
  req <- rook_request(request)
  answer <- tryCatch(handler(req), error = function(e) {
    message("Error in the handler: ", conditionMessage(e))
    short_answer(500L, "Internal Server Error")
  })
  if (is.null(answer)) answer <- short_answer(404L, "Not Found")
  if (promises::is.promise(answer)) {
    message("Error in the handler: a promise, which nanonext cannot wait for")
    answer <- short_answer(500L, "Internal Server Error")
  }
  nanonext_response(answer, req$REQUEST_METHOD)
}

# The request `request` of nanonext, list(method, uri, headers, body), as
# Rook-based servers give it (a list): see nanonext_handler().
rook_request <- function(request) {
  headers <- request$headers
  # A name that is not printable ASCII is no field name (RFC 9110, section
  # 5.1), and chartr() would refuse it: the field is left out.
  named <- !grepl("[^!-~]", names(headers), useBytes = TRUE)
  if (!all(named)) headers <- headers[named]
  # NNG decodes the escapes of bytes past ASCII, which a URI cannot hold
  # as they are: they are escaped again, as httpuv passes them on.
  uri <- escape_raw_bytes(request$uri)
  query_at <- regexpr("?", uri, fixed = TRUE)
  req <- as.list(headers)
  names(req) <- paste0("HTTP_", chartr(field_letters, rook_letters,
                                       names(headers)))
  req$REQUEST_METHOD <- request$method
  req$SCRIPT_NAME <- ""
  if (query_at > 0L) {
    req$PATH_INFO <- substr(uri, 1L, query_at - 1L)
    req$QUERY_STRING <- substring(uri, query_at)
  } else {
    req$PATH_INFO <- uri
    req$QUERY_STRING <- ""
  }
  if (!is.null(req$HTTP_CONTENT_TYPE)) req$CONTENT_TYPE <- req$HTTP_CONTENT_TYPE
  if (!is.null(req$HTTP_CONTENT_LENGTH)) {
    req$CONTENT_LENGTH <- req$HTTP_CONTENT_LENGTH
  }
  req$rook.input <- body_input(request$body)
  req$tavrik.engine <- "nanonext"
  req
}
field_letters <- paste0(c(letters, "-"), collapse = "")
rook_letters <- paste0(c(LETTERS, "_"), collapse = "")

# A Rook input stream of the bytes `body`: read(n) gives the next n bytes,
# or all that are left, and rewind() starts again.
body_input <- function(body) {
  at <- 0
  list(
    read = function(l = -1L) {
      left <- length(body) - at
      n <- if (l < 0) left else min(l, left)
      bytes <- body[at + seq_len(n)]
      at <<- at + n
      bytes
    },
    rewind = function() at <<- 0
  )
}

# The response `answer`, as tavrik's handlers give it, in nanonext's shape
# for a request with the method `method`: its fields as a named character
# vector with a Date field, and its body as NNG frames it.  NNG gives a
# HEAD the length of the body it is handed; a body of no bytes, which it
# does not take, the length that the fields give; and a status that has a
# body but is handed none no length at all, which would leave the client
# waiting for the connection to close.
nanonext_response <- function(answer, method) {
  fields <- answer$headers
  values <- vapply(fields, function(value) paste(value, collapse = ", "), "")
  names(values) <- names(fields)
  if (!has_field(fields, "date")) values[["Date"]] <- http_date()
  status <- answer$status
  body <- answer$body
  if (status == 304L || status == 204L || status < 200L) {
    body <- NULL
  } else if (method == "HEAD") {
    if (!is.raw(body)) {
      at <- match("content-length", ascii_lower(names(fields)))
      body <- raw(if (is.na(at)) 0 else as.numeric(fields[[at]]))
    }
  } else if (is.list(body) || (is.character(body) && !is.null(names(body)))) {
    body <- file_body(body)
  } else if (is.character(body)) {
    body <- charToRaw(enc2utf8(paste(body, collapse = "")))
  }
  if (is.null(body) || length(body)) {
    return(list(status = status, headers = values, body = body))
  }
  values <- values[ascii_lower(names(values)) != "content-length"]
  values[["Content-Length"]] <- "0"
  list(status = status, headers = values)
}

# The bytes of a file body in httpuv's shape, c(file = path) or
# list(file = path, owned = TRUE), which a handler of the caller's may
# give: an owned file is removed once read.
file_body <- function(body) {
  path <- body[["file"]]
  bytes <- readBin(path, "raw", file.size(path))
  if (isTRUE(body[["owned"]])) unlink(path)
  bytes
}

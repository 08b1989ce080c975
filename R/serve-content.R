#' Answer a request with computed content
#'
#' Answers a request with content that the handler computes, such as JSON
#' from an API, a report, a CSV export or a plot, by the rules that
#' [serve_file()] gives files: validators, conditional requests (304, 412),
#' range requests (206, 416), `HEAD`, compression and a download name. The
#' answer is decided by the same function as a file's, on httpuv, on
#' nanonext (see [nanonext_handler()]) and in plumber (see
#' [plumber_response()]).
#'
#' The handler has chosen to answer the request with the content, whatever
#' its method: a `POST` whose answer is a report gets it too. Its
#' preconditions are evaluated as RFC 9110 orders them for its method (an
#' `If-None-Match` that matches gives 412, not 304, to a `POST`), and only
#' a `GET` honours `Range`.
#'
#' @section Revalidation without computing:
#' A body given as a function is called only when the answer needs its
#' bytes: never for a 304 or a 412. With a tag of the caller's, such as a
#' version number or the time of the last change of the data behind it,
#' or with `last_modified`, a client that asks again with `If-None-Match`
#' or `If-Modified-Since` gets a 304 that costs no computation at all:
#'
#' ```r
#' serve_content(req, function() jsonlite::toJSON(query_the_database()),
#'               type = "application/json",
#'               etag = sprintf('"v%d"', data_version()))
#' ```
#'
#' With `etag = TRUE`, the tag is made from the bytes, so they are
#' computed for every request, and a 304 saves only sending them.
#'
#' @section The entity-tag:
#' `etag = TRUE` makes a strong tag from the bytes: their length and their
#' 64-bit xxHash (by the digest package), which is the same in every R
#' process, on every machine and R version, so that replicas behind a load
#' balancer give a client the same tag for the same bytes. Other bytes give
#' another tag, but for a chance of about one in 2^64.
#'
#' @section Compression:
#' Where `gzip` is `TRUE` and the type compresses (`text/*`, JSON,
#' JavaScript, XML, SVG and WebAssembly), a body of at least 1 kB is
#' gzipped for a client that accepts gzip, under a weak tag and with
#' `Vary: Accept-Encoding`, as a file is: by httpuv on httpuv, by tavrik on
#' nanonext. For a body given as a function, the choice is made before the
#' body is computed, from `type` alone, whatever its size: give `type` for
#' a lazy body that is to be compressed.
#'
#' @section Download names:
#' `download = "Résumé 2026.pdf"` sends `Content-Disposition: attachment;
#' filename="R_sum_ 2026.pdf"; filename*=UTF-8''R%C3%A9sum%C3%A9%202026.pdf`
#' (RFC 6266 and RFC 8187): browsers save the body under the name in
#' `filename*`, and older clients under the ASCII name, in which every byte
#' but printable ASCII, and the quote, the backslash, `%` and `/`, are `_`.
#' `filename*` is sent only where the ASCII name is not the name itself. No
#' quote, backslash, line break or other control byte of a name reaches
#' the field as it is. Without `type`, a named download gets the type of
#' its name's extension.
#'
#' @inheritParams serve_file
#' @param body The content: a raw vector, one string (sent as UTF-8), or a
#'   function of no arguments that returns one of them, called only when
#'   the answer needs the bytes.
#' @param type The `Content-Type`: one string, or `NULL` for the type of
#'   the `download` name's extension, else `text/plain; charset=utf-8` for a
#'   string and `application/octet-stream` for raw bytes.
#' @param etag The entity-tag: `TRUE` to make a strong one from the bytes,
#'   one string as it goes on the wire, quotes included (`"\"v2\""`), or
#'   `FALSE` to send none.
#' @param last_modified When the content last changed, in any form that
#'   [http_date()] takes, for `Last-Modified` and `If-Modified-Since`; `NULL`
#'   or `NA` when that is not known. A time in the future counts as now.
#' @param headers More fields for every 200, 206 and 304, such as
#'   `Cache-Control`: a named list of strings or a named character vector.
#'   The fields that frame the body cannot be given.
#' @param download `NULL` to show the content in the browser, `TRUE` to
#'   have it saved under the name that the browser finds (from the URL),
#'   or the name of a file to save it as: one string, in UTF-8.
#' @return The whole response, as [serve_file()] gives it, with a raw
#'   `body`, or none for a 304 and a `HEAD`.
#' @seealso [http_precondition()] evaluates the preconditions alone;
#'   [serve_file()] serves a file by the same rules.
#' @export
#' @examples
#' ask <- list(REQUEST_METHOD = "GET")
#' json <- '{"answer": 42}'
#' first <- serve_content(ask, json, type = "application/json")
#' first$headers$ETag
#' # A client that has the bytes asks again: 304, without a body.
#' again <- list(REQUEST_METHOD = "GET",
#'               HTTP_IF_NONE_MATCH = first$headers$ETag)
#' serve_content(again, json, type = "application/json")$status
#'
#' # A lazy body behind the caller's tag is never computed for a 304.
#' report <- function() stop("not computed for a 304")
#' serve_content(list(REQUEST_METHOD = "GET", HTTP_IF_NONE_MATCH = '"v7"'),
#'               report, type = "text/csv", etag = '"v7"')$status
#'
#' # A download, under its name in any script.
#' r <- serve_content(ask, "a,b\n1,2\n", download = "Résumé 2026.csv")
#' r$headers$`Content-Disposition`
#' r$headers$`Content-Type`
serve_content <- function(req, body, type = NULL, etag = TRUE,
                          last_modified = NULL, headers = NULL,
                          download = NULL, max_age = NULL, immutable = FALSE,
                          max_ranges = 100L, gzip = TRUE, private = FALSE) {
  call <- sys.call()
  method <- check_request(req, call)
  if (!is.function(body)) body <- content_bytes(body, call)
  if (!is.null(type) &&
        (!is.character(type) || length(type) != 1L || is.na(type))) {
    abort(sprintf("`type` must be one string, or NULL, not %s.",
                  show_value(type)), call)
  }
  etag <- check_etag(etag, TRUE, call)
  # A tag made from the bytes is what TRUE makes of content.
  if (identical(etag, "content")) etag <- TRUE
  modified <- check_last_modified(last_modified, call)
  if (!is.null(download) && !isTRUE(download) && !is.character(download)) {
    abort(sprintf(paste("`download` must be NULL, TRUE, or a file name, not",
                        "%s: computed content has no path to name it by."),
                  describe(download)), call)
  }
  config <- content_config(call, headers, max_age, immutable, private,
                           max_ranges, gzip, download, etag)
  if (is.null(type) && is.character(download)) {
    type <- file_type(download, "utf-8")
  }
  rep <- represent_content(config, req, body, type, modified, config$headers)
  content_answer(rep, req, method, config)
}

# The answer to the request `req` (method `method`) from `rep`, content in
# memory or made, for the configuration `config`: decide()'s, with its body
# made, as the request's engine sends it.  Bytes in memory cannot change
# as they are read, so it is decided once.
content_answer <- function(rep, req, method, config) {
  answer <- read_body(decide(rep, req, method, config), rep, config)$answer
  request_engine(req)$send(answer, req, config)
}

# The configuration of one answer of serve_content(), whose call is
# `call`, from its checked arguments: what decide() and read_body() read
# of a server's configuration, for content in memory.  `download` TRUE
# asks for the body to be saved under the name that the browser finds,
# as computed content has no file name of its own.
content_config <- function(call, headers, max_age, immutable, private,
                           max_ranges, gzip, download, etag) {
  check_cap(max_ranges, "max_ranges", "one whole number", call)
  check_flag(gzip, "gzip", call)
  fields <- with_fields(cache_control(max_age, immutable, private, call),
                        check_headers(headers, call))
  if (!is.null(download)) {
    name <- if (!isTRUE(download)) {
      check_download_name(download, "`download`", call)
    }
    fields <- with_download(fields, name)
  }
  list(call = call, headers = fields, max_ranges = max_ranges,
       media_chunk = piece_bytes, gzip = gzip, etag = etag, async = FALSE)
}

# The bytes of the content `value`, which the call `call` gives as `body`
# or its function returns (`from`): a raw vector as it is, one string as
# UTF-8, with the type that goes with it by default; an error of that
# call for anything else.
content_bytes <- function(value, call, from = "`body`") {
  if (is.raw(value) && !is.object(value)) {
    return(list(bytes = value, type = unknown_type))
  }
  if (is.character(value) && length(value) == 1L && !is.na(value) &&
        !is.object(value)) {
    return(list(bytes = charToRaw(enc2utf8(value)),
                type = "text/plain; charset=utf-8"))
  }
  what <- if (from == "`body`") {
    "a raw vector, one string, or a function that returns one"
  } else {
    "a raw vector or one string"
  }
  abort(sprintf("%s must be %s, not %s.", from, what, describe(value)), call)
}

# The content of the function `body`, called once, for the call `call`;
# its failure is an error of that call.
computed_content <- function(body, call) {
  value <- tryCatch(body(), error = function(e) {
    abort(sprintf("`body`, a function, failed: %s", conditionMessage(e)),
          call)
  })
  content_bytes(value, call, "What `body`, a function, returns")
}

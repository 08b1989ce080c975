#' Answer a request for a file
#'
#' Answers a `GET` or `HEAD` request for the file `path` completely: with
#' its validators, conditional requests (304, 412), range requests (206,
#' 416) and `HEAD`, as RFC 9110 asks of a server. It returns the whole
#' response, `list(status =, headers =, body =)`, which an httpuv handler can
#' return as it stands, and never reads a large file into R.
#'
#' @section What it answers:
#' * Methods other than `GET` and `HEAD`: 405, with `Allow: GET, HEAD`.
#' * A file that is missing, a directory, or one that cannot be read: 404.
#'   No body ever shows the path.
#' * A request whose preconditions fail, by [http_precondition()]: 304 without
#'   a body, with `ETag`, `Last-Modified` and `headers`; or 412.
#' * A `GET` with a `Range` field that counts (no `If-Range`, or one that
#'   holds), read by [parse_http_range()]: 206 with `Content-Range` and the
#'   bytes of the one range, or with a `multipart/byteranges` body of one part
#'   per range (RFC 9110, section 14.6); 416 with `Content-Range: bytes
#'   */size` when no range is satisfiable. A field that is to be ignored gives
#'   the whole file.
#' * Otherwise 200 with the whole file.
#'
#' Every 200 and 206 carries `Accept-Ranges: bytes`, `Content-Type`,
#' `Last-Modified` (the file's modification time, or now when that lies in
#' the future), the `ETag` and `headers`. A `HEAD` gets the status and fields
#' that a `GET` without `Range` would get, `Content-Length` included unless
#' httpuv would gzip the `GET`, and no body: RFC 9110 defines ranges for
#' `GET` only.
#'
#' @section The entity-tag:
#' By default the entity-tag is strong and made of the file's size and its
#' modification time to the microsecond, so that it changes when either does,
#' without reading the file. A file that changes within a microsecond and
#' keeps its size keeps its tag; give a tag of the content, such as a hash,
#' where that matters.
#'
#' @section Compression:
#' `Accept-Encoding` is read as RFC 9110, section 12.5.3, says: codings with
#' weights (q-values from 0 to 1), `*` and `identity`, names in any case;
#' `q=0` excludes a coding, and parameters other than `q` are ignored.
#' Without the field, nothing is compressed.
#'
#' One representation is chosen, the one the client weighs highest: a
#' precompressed sibling, the file gzipped on the fly by httpuv, or the
#' file as it is, ties going in that order. `identity`, the file as it is,
#' is acceptable unless excluded (`identity;q=0`, or `*;q=0` without
#' `identity`); when the client does not name it, it weighs less than any
#' coding that the client names with a weight above 0, so that
#' `gzip;q=0.5` gets gzip.
#'
#' * With `precompressed`, such as `c(br = ".br", gzip = ".gz")`, the sibling
#'   `path` plus a suffix that is a regular file may be sent for its coding,
#'   ties going to the coding given first. A sibling older than `path` is
#'   stale and is ignored; one of the same time is not, as `gzip -k` and
#'   `brotli` keep the original's time. It goes with the original's
#'   `Content-Type`, `Content-Encoding` naming the coding, its own length
#'   and entity-tag (the coding is added to the tag), and ranges of its own
#'   bytes. In [serve_dir()] it obeys every rule of the path.
#' * With `compress = TRUE`, a whole file of at least 1 kB whose type
#'   compresses (`text/*`, JSON, JavaScript, XML and the `+json` and `+xml`
#'   types, SVG among them, and WebAssembly) may go without
#'   `Content-Encoding` to a client whose field holds the text "gzip", which
#'   is where httpuv gzips it. Its entity-tag is then weak (`W/"..."`), as
#'   the compressed bytes are made anew for each request: `If-None-Match`
#'   still gives 304, and an `If-Range` never matches, so the whole file
#'   comes. A HEAD gets `Content-Encoding: gzip` and no length, as its GET
#'   would.
#' * Ranges, 304s, media and other images are never compressed on the fly;
#'   a range of a precompressed sibling is a range of its bytes. When no
#'   coding is acceptable, not even `identity`, the file goes as it is, as
#'   most servers send it, rather than 406.
#' * Every 200, 206 and 304 of a file that has a sibling, or that `compress`
#'   could compress, carries `Vary: Accept-Encoding`.
#' * httpuv gzips any body without `Content-Encoding` for a request whose
#'   `Accept-Encoding` holds the text "gzip", even `gzip;q=0`. A body that
#'   must go as it is then carries `Content-Encoding: identity`, and only
#'   then: the value belongs to `Accept-Encoding`. A `Content-Encoding` in
#'   `headers` says that the file is stored compressed: it is sent as it is.
#'
#' @section Bodies:
#' A body of up to 1 MiB, media chunks among them, is read into memory. A
#' larger whole file is sent by httpuv from the disk. Any other large body,
#' a range or a `multipart/byteranges` body, is copied to a temporary file,
#' which httpuv deletes once it has opened it, in pieces of 1 MiB. So memory
#' stays bounded whatever the size of the file and of the ranges, and files
#' over 2 GiB are served too.
#'
#' @section Media requests:
#' A request whose `Sec-Fetch-Dest` field is `video`, `audio` or `track`
#' comes from a media element, which reads `Content-Range` and asks again
#' for what it still needs. When its one satisfiable range is longer than
#' `media_chunk`, it gets a 206 with the first `media_chunk` bytes of that
#' range, `bytes=0-` included, and `Content-Range` says exactly which bytes
#' they are (RFC 9110, section 15.3.7). So a seek costs one chunk, however
#' large the file, and a player that leaves mid-body leaves only that chunk
#' behind (httpuv never releases such a response). Other clients, such as
#' `curl -C -` or `wget -c`, take a short 206 for the whole file, and always
#' get exactly the ranges they ask for, or the whole file (below).
#'
#' @section Large ranges, promises and the budget of copies:
#' A large body that has to be copied is copied a piece per turn of the
#' event loop, and `serve_file()` returns a promise of the response (see
#' the promises package), which httpuv and plumber wait for while they
#' serve other requests. So no request waits behind another's copy. With
#' `async = FALSE` the copy is made before `serve_file()` returns, which
#' then always returns a list: for callers that need the response at once.
#'
#' A client that leaves before the end of a copied body leaves the copy on
#' disk, unlinked but held open by httpuv until R exits; anyone could fill
#' a disk by asking for a range of the largest file and hanging up. So the
#' copies that httpuv may still hold are kept within a budget, the option
#' `tavrik.copy_budget`: 1 GiB unless set, `Inf` for none. A copy counts
#' until no descriptor holds it, which Linux shows in `/proc/self/fd`; on
#' systems that do not show it, until R exits. A copy that would exceed the
#' budget is not made:
#' * a media request gets a chunk of at most 1 MiB, read into memory;
#' * any other large range gets 200 and the whole file, which needs no
#'   copy: `wget -c` and browsers download it again, and `curl -C -` stops,
#'   saying that the server does not resume;
#' * a large whole file modified in the last 5 seconds, which has to be
#'   copied as it may still be growing, gets 503 with `Retry-After: 5`.
#'
#' @section Files that change while they are served:
#' The bytes that go out are the bytes announced: every `ETag`,
#' `Last-Modified`, `Content-Length` and `Content-Range` is made from the
#' facts (size and modification time) of the very file whose bytes go out,
#' a sibling included.
#' * A body read into memory is read through one open, and the file is
#'   measured again once read: if it has changed, the answer is planned
#'   again from what the file is then. A file that is gone, or can no longer
#'   be read, gets 404; one that keeps changing, five times over, 503 with
#'   `Retry-After: 1`; never an error, and never a path.
#' * A copy is read from a connection opened before the file is measured
#'   again, which holds that version whatever is renamed over its path.
#' * A large whole file that has not changed for 5 seconds is hard-linked
#'   into a folder of the session's temporary folder, measured through the
#'   link and handed to httpuv through it, so that a rename over the
#'   original cannot swap the version that is sent. One modified in the
#'   last 5 seconds, which may still be being written, is copied as
#'   announced instead: httpuv would send what is appended to it past
#'   `Content-Length`.
#'
#' A link needs the temporary folder (`TMPDIR`) on the file system of the
#' file, and, where Linux protects hard links (`fs.protected_hardlinks =
#' 1`, the default on Debian and Ubuntu), a server user that owns the file
#' or may write to it. Where no link can be made, as when a service account
#' serves files that a deploy user owns, a large whole file is measured
#' once more and handed to httpuv by its path. httpuv opens it after the
#' handler has returned, so in that moment a rename or a rewrite can send
#' another version's bytes under this one's validators, a file made shorter
#' a body that ends early, and a file removed or made unreadable a 500 from
#' httpuv. A failure to link is remembered for a minute, and only when it
#' recurs at once with the file still there.
#'
#' @section Behind a proxy:
#' With `accel` or `sendfile`, a file is not sent by R: the answer hands it
#' to a proxy in front, which sends it, and evaluates `Range`, `If-Range`,
#' `If-None-Match` and `If-Modified-Since` itself, from the client's own
#' request, with validators of its own. R checks the method (405) and that
#' the file is there (404), and answers 200 with the field that names the
#' file, its `Content-Type`, the fields of `headers` and an empty body
#' (none for a HEAD): no `ETag`, no `Last-Modified`, no 304, 412, 206 or
#' 416 of its own. `compress` and `media_chunk` do not apply, and
#' `precompressed` must be `NULL`: the proxy compresses, with settings of
#' its own such as nginx's `gzip_static`.
#' * `accel`, for nginx's `X-Accel-Redirect`, maps folders to the prefixes
#'   of internal locations of nginx that serve them, such as
#'   `c("/srv/data" = "/_files/")`. A file whose real path, links resolved,
#'   lies under a folder (at a `/`: `/srv/data-old` is not under
#'   `/srv/data`) is handed off as the prefix and its path inside the
#'   folder, every byte but letters, digits, `-._~` and `/`
#'   percent-encoded; any other file is served by R.
#' * `sendfile = TRUE`, for `X-Sendfile` (Apache's mod_xsendfile,
#'   lighttpd), hands off every file by its absolute real path. A path that
#'   holds a control byte, such as a line break, which no field may carry,
#'   is served by R.
#'
#' @section What is left to the handler:
#' * Choosing `path` from the URL safely: `serve_file()` serves whatever
#'   `path` names.
#' * Directory listings.
#'
#' @param req The request, as Rook-based servers such as httpuv hand it to a
#'   handler: an environment or a list holding `REQUEST_METHOD` and the
#'   request fields as `HTTP_*`.
#' @param path The path of the file to send: one string.
#' @param type The `Content-Type`: one string, or `NULL` to guess it from the
#'   extension of `path` with [mime::guess_type()], with
#'   `application/octet-stream` when it is not known.
#' @param etag The entity-tag: `NULL` to make a strong one from the file's
#'   size and modification time, one string as it goes on the wire, quotes
#'   included (`"\"v2\""`), or `FALSE` to send none.
#' @param headers More fields for every 200, 206 and 304, such as
#'   `Cache-Control` and `Vary`: a named list of strings or a named character
#'   vector, or a function of the file's path (for [serve_dir()] and
#'   [file_server()], relative to the root) that returns one, called for
#'   each such answer. A field named as one of those above replaces it, but
#'   the fields that frame the body (`Content-Length`, `Content-Range`,
#'   `Transfer-Encoding`) cannot be given.
#' @param max_ranges The most ranges that a `Range` field may have to be
#'   honoured; see [parse_http_range()].
#' @param media_chunk The most bytes that a media request gets in one
#'   answer: a whole number, or `Inf` to give media requests the whole range
#'   they ask for. The default, 1 MiB, is the largest body read into memory,
#'   and seeked fastest in Chromium of the sizes from 256 KiB to 8 MiB
#'   (`bench/video.R`): smaller chunks cost more requests, and larger ones
#'   are copied to temporary files, which an aborted seek leaves held.
#' @param async `TRUE` to return a promise of the response when a large
#'   body must be copied, so that other requests are served meanwhile;
#'   `FALSE` to copy it before returning.
#' @param precompressed `NULL`, or the suffixes of the precompressed
#'   siblings of a file named by their codings, such as `c(br = ".br", gzip
#'   = ".gz")`: see the section on compression.
#' @param compress `TRUE` to let httpuv gzip a whole text file for a client
#'   that accepts gzip; `FALSE` to send every file as it is.
#' @param accel `NULL`, or folders and the prefixes of nginx's internal
#'   locations that serve them, such as `c("/srv/data" = "/_files/")`, to
#'   hand the files under them to nginx: see the section on proxies.
#' @param sendfile `TRUE` to hand every file to the proxy in front with
#'   `X-Sendfile`, by its absolute real path.
#' @return A list with `status` (an integer), `headers` (a named list of
#'   strings) and, unless the status is 304 or the method `HEAD`, `body`
#'   (a `HEAD` gets the fields that a `GET` would): a raw vector,
#'   `list(file =, owned = TRUE)` for a file that httpuv deletes once it
#'   has opened it (a link to the file, or a copy of the bytes), `c(file =
#'   path)` where no link could be made, or a short text for an error
#'   status. When `async` is `TRUE` and a body is being copied, a promise
#'   of that list.
#' @seealso [http_precondition()] for answers that are not files;
#'   [parse_http_range()] reads the `Range` field.
#' @export
#' @importFrom mime guess_type
#' @examples
#' path <- tempfile(fileext = ".txt")
#' writeLines(c("hello", "world"), path)
#' serve_file(list(REQUEST_METHOD = "GET"), path)[c("status", "headers")]
#' serve_file(list(REQUEST_METHOD = "GET", HTTP_RANGE = "bytes=0-4"), path)
#'
#' # In an httpuv app, which waits for a promise:
#' app <- list(call = function(req) serve_file(req, path))
#' # Where a plain list is needed at once:
#' app <- list(call = function(req) serve_file(req, path, async = FALSE))
serve_file <- function(req, path, type = NULL, etag = NULL, headers = NULL,
                       max_ranges = 100L, media_chunk = 1048576,
                       async = TRUE, precompressed = NULL, compress = TRUE,
                       accel = NULL, sendfile = FALSE) {
  method <- check_request(req, sys.call())
  if (!is.character(path) || length(path) != 1L || is.na(path)) {
    abort(sprintf("`path` must be the path of a file as one string, not %s.",
                  describe(path)), sys.call())
  }
  if (!is.null(type) &&
        (!is.character(type) || length(type) != 1L || is.na(type))) {
    abort(sprintf("`type` must be one string, or NULL, not %s.",
                  show_value(type)), sys.call())
  }
  if (!is.null(etag) && !isFALSE(etag) && !is_entity_tag(etag)) {
    abort(not_an_entity_tag(etag, "NULL or FALSE"), sys.call())
  }
  config <- server_config(
    sys.call(), headers = headers, max_ranges = max_ranges,
    media_chunk = media_chunk, async = async, precompressed = precompressed,
    compress = compress, accel = accel, sendfile = sendfile, type = type,
    etag = etag
  )
  if (method != "GET" && method != "HEAD") return(not_allowed())
  if (config$handoff) {
    info <- file_facts(path)
    if (is.null(info)) return(not_found(method == "HEAD"))
    real <- normalizePath(path, winslash = "/", mustWork = FALSE)
    field <- handoff_field(config, real)
    if (!is.null(field)) {
      return(handoff_answer(config, req, method, real, path, info, field))
    }
  }
  file_answer(config, req, method, path, path)
}

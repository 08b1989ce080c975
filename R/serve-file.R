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
#' the future), the `ETag`, the `Cache-Control` of `max_age` and `headers`.
#' A `HEAD` gets the status and fields that a `GET` without `Range` would
#' get, `Content-Length` included unless the `GET` would be gzipped on the
#' fly, and no body: RFC 9110 defines ranges for `GET` only.
#'
#' Every answer is decided by one function, whatever the file, the engine
#' and the request, the one that answers [serve_content()] too: see
#' `vignette("serving-files")`.
#'
#' @section The entity-tag:
#' By default (`etag = TRUE`) the entity-tag is strong and made of the
#' file's size and its modification time to the microsecond, so that it
#' changes when either does, without reading the file. A file that changes
#' within a microsecond and keeps its size keeps its tag; give a tag of the
#' content, such as a hash, where that matters.
#'
#' @section Media types:
#' The `Content-Type` of a file comes from its extension, in any case. The
#' types of the assets that browsers care about are the package's own,
#' the same whatever version of the mime package is installed: `.html`
#' and `.htm` `text/html`, `.css` `text/css`, `.js` and `.mjs`
#' `text/javascript` (RFC 9239), `.txt` `text/plain`, `.json`
#' `application/json`, `.svg` `image/svg+xml`, `.wasm` `application/wasm`,
#' `.woff2` `font/woff2`, `.webp` `image/webp`, `.avif` `image/avif`,
#' `.mp4` `video/mp4` and `.webm` `video/webm`. Other extensions get the
#' type that [mime::guess_type()] gives, and those it does not know
#' `application/octet-stream`.
#'
#' A text type (`text/*`) gets `; charset=utf-8`, as httpuv's
#' `staticPaths`, Shiny and most servers send it, so that a page or a
#' script without `<meta charset>` is not read in another encoding:
#' `charset` names another encoding, and `charset = NULL` sends the type
#' bare. JSON and the other types get no parameter (RFC 8259). A `type`
#' given, or a `Content-Type` in `headers`, is sent as it is.
#'
#' @section Compression:
#' `Accept-Encoding` is read as RFC 9110, section 12.5.3, says: codings with
#' weights (q-values from 0 to 1), `*` and `identity`, names in any case;
#' `q=0` excludes a coding, and parameters other than `q` are ignored.
#' Without the field, nothing is compressed.
#'
#' One representation is chosen, the one the client weighs highest: a
#' precompressed sibling, the file gzipped on the fly, or the file as it
#' is, ties going in that order. `identity`, the file as it is, is
#' acceptable unless excluded (`identity;q=0`, or `*;q=0` without
#' `identity`); when the client does not name it, it weighs less than any
#' coding that the client names with a weight above 0, so that
#' `gzip;q=0.5` gets gzip.
#'
#' * With `precompressed`, such as `c(br = ".br", gzip = ".gz")`, the sibling
#'   `path` plus a suffix that is a regular file may be sent for its coding,
#'   ties going to the coding given first. A sibling older than `path` is
#'   stale and is ignored; one of the same time is not, as `gzip -k`,
#'   `brotli` and [precompress()] keep the original's time. It goes with
#'   the original's `Content-Type`, `Content-Encoding` naming the coding,
#'   its own length and entity-tag (the coding is added to the tag), and
#'   ranges of its own bytes. In [serve_dir()] it obeys every rule of the
#'   path.
#' * With `gzip = TRUE`, a whole file of at least 1 kB whose type
#'   compresses (`text/*`, JSON, JavaScript, XML and the `+json` and `+xml`
#'   types, SVG among them, and WebAssembly) is gzipped on the fly for a
#'   client that accepts gzip. Its entity-tag is then weak (`W/"..."`), as
#'   the compressed bytes are made anew for each request: `If-None-Match`
#'   still gives 304, and an `If-Range` never matches, so the whole file
#'   comes. A HEAD gets `Content-Encoding: gzip` and no length, as its GET
#'   would. On httpuv, httpuv compresses the body, which goes to it without
#'   `Content-Encoding`.
#' * Ranges, 304s, media and other images are never compressed on the fly;
#'   a range of a precompressed sibling is a range of its bytes. When no
#'   coding is acceptable, not even `identity`, the file goes as it is, as
#'   most servers send it, rather than 406.
#' * Every 200, 206 and 304 of a file that has a sibling, or that `gzip`
#'   could compress, carries `Vary: Accept-Encoding`.
#' * httpuv gzips any body without `Content-Encoding` for a request whose
#'   `Accept-Encoding` holds the text "gzip", even `gzip;q=0`. A body that
#'   must go as it is then carries `Content-Encoding: identity`, and only
#'   then: the value belongs to `Accept-Encoding`. A `Content-Encoding` in
#'   `headers` says that the file is stored compressed: it is sent as it is.
#'
#' @section Bodies:
#' A body of up to 1 MiB, media chunks among them, is read into memory. On
#' httpuv, which sends a file body to its end and cannot send part of a
#' file, a larger whole file is handed to httpuv to send from the disk, and
#' any other large body, a range or a `multipart/byteranges` body, is
#' copied to a temporary file, which httpuv deletes once it has opened it,
#' in pieces of 1 MiB (pieces of zeros are skipped, so that a copy is
#' sparse where its file is). So memory stays bounded whatever the size of
#' the file and of the ranges, and files over 2 GiB are served too. On
#' nanonext, which sends what it is handed from memory, every body is read
#' into memory, and no copy is made: see [nanonext_handler()].
#'
#' @section Media requests:
#' A request whose `Sec-Fetch-Dest` field is `video`, `audio` or `track`
#' comes from a media element, which reads `Content-Range` and asks again
#' for what it still needs. When its one satisfiable range is longer than
#' `media_chunk`, it gets a 206 with the first `media_chunk` bytes of that
#' range, `bytes=0-` included, and `Content-Range` says exactly which bytes
#' they are (RFC 9110, section 15.3.7). So a seek costs one chunk, however
#' large the file, and a player that leaves mid-body leaves only that chunk
#' behind. Other clients, such as `curl -C -` or `wget -c`, take a short 206
#' for the whole file, and always get exactly the ranges they ask for.
#'
#' @section Large ranges, resumes and abandoned copies:
#' A resumed download (`curl -C -`, `wget -c`, a browser's) gets exactly
#' the range it asks for, of any size. On httpuv the range is copied first:
#' with `async = FALSE`, the default of `serve_file()` and [serve_dir()],
#' before the function returns (about a second a GiB from the page cache),
#' during which R serves no other request; with `async = TRUE`, or `NULL`,
#' the default of [file_server()], a piece per turn of the event loop,
#' while other requests are served.
#'
#' httpuv never releases a response whose client left mid-body: the copy
#' stays on disk, unlinked and held open, until R exits. So:
#' * a copy is made only where it leaves the temporary file system a
#'   reserve free, the larger of 1 GiB and a tenth of the file system, so
#'   that abandoned copies can never fill the disk. With the option
#'   `tavrik.copy_budget` set to a number of bytes, copies are made only
#'   while those that httpuv may still hold stay within it (`Inf` for no
#'   bound);
#' * on Linux, where `/proc` shows how far httpuv has read each copy, a copy
#'   that has not been read for 20 seconds is emptied, which frees its
#'   blocks, within 25 seconds: its client has left, or has read nothing
#'   for that long and then gets a short body, which it can resume. A copy
#'   that httpuv has not opened within a minute is removed. On other
#'   systems a copy counts until R exits, within the reserve or the budget.
#'
#' Where a copy does not fit:
#' * a media request gets a chunk of at most 1 MiB, read into memory;
#' * any other large range gets 200 and the whole file, which needs no
#'   copy: `wget -c` and browsers download it again, and `curl -C -` stops,
#'   saying that the server does not resume;
#' * a large whole file modified in the last 5 seconds, which has to be
#'   copied as it may still be growing, gets 503 with `Retry-After: 5`.
#'
#' @section Files that change while they are served:
#' The bytes that go out are the bytes announced, and every `ETag`,
#' `Last-Modified`, `Content-Length` and `Content-Range` is that of the very
#' version whose bytes go out, a sibling included.
#' * A file of up to 1 MiB is read whole through one open, so its bytes are
#'   one version's, and the file is measured again once read. If it has
#'   changed, the answer is decided again from the file as it is then, and
#'   read again. If it has changed again, the bytes read are answered as
#'   they are, as a representation of their own: their length, their
#'   ranges, and no `ETag` or `Last-Modified`, as nothing measured by the
#'   path could be said to be theirs. So a rename storm gets no 5xx.
#' * The version of a larger file is pinned before any of it is read: by a
#'   hard link into a folder of the session's temporary folder, measured
#'   through the link, which a part is read through, or a copy made from,
#'   and which a whole file is handed to httpuv through, so that a rename
#'   over the original cannot swap the version that is sent. If the
#'   version pinned is another than the one measured before, the answer is
#'   decided again from the version pinned. A whole file modified in the
#'   last 5 seconds, which may still be being written, is copied as
#'   announced rather than handed to httpuv, which would send what is
#'   appended to it past `Content-Length`.
#' * A file that is gone, or can no longer be read, gets 404; never an
#'   error, and never a path.
#'
#' A link needs the temporary folder (`TMPDIR`) on the file system of the
#' file, and, where Linux protects hard links (`fs.protected_hardlinks =
#' 1`, the default on Debian and Ubuntu), a server user that owns the file
#' or may write to it. Where no link can be made, as when a service account
#' serves files that a deploy user owns, a part or a copy is read from a
#' connection opened between two measures of the file that agree, and a
#' large whole file is measured once more and handed to httpuv by its path.
#' httpuv opens it after the handler has returned, so in that moment a
#' rename or a rewrite can send another version's bytes under this one's
#' validators, a file made shorter a body that ends early, and a file
#' removed or made unreadable a 500 from httpuv. A large file that changes
#' at every one of five tries gets 503 with `Retry-After: 1`. A failure to
#' link is remembered for a minute, and only when it recurs at once with
#' the file still there.
#'
#' @section Behind a proxy:
#' With `handoff`, a file is not sent by R: the answer hands it to a proxy
#' in front, which sends it, and evaluates `Range`, `If-Range`,
#' `If-None-Match` and `If-Modified-Since` itself, with validators of its
#' own; see [handoff_nginx()]. `gzip` and `media_chunk` do not apply, and
#' `precompressed` must be `NULL`. A file under none of the folders that
#' the handoff maps is served by R.
#'
#' @section What is left to the handler:
#' Choosing `path` from the URL safely: `serve_file()` serves whatever
#' `path` names; [serve_dir()] and [file_server()] do it for a directory,
#' and list its folders.
#'
#' @param req The request, as Rook-based servers such as httpuv hand it to a
#'   handler: an environment or a list holding `REQUEST_METHOD` and the
#'   request fields as `HTTP_*`.
#' @param path The path of the file to send: one string.
#' @param type The `Content-Type`: one string, sent as it is, or `NULL` to
#'   find it from the extension of `path`, in any case: see the section on
#'   media types.
#' @param etag The entity-tag: `TRUE` to make a strong one from the file's
#'   size and modification time, `"content"` to make one from its bytes
#'   (see [file_server()], which keeps it), one string as it goes on the
#'   wire, quotes included (`"\"v2\""`), or `FALSE` to send none. (`NULL`,
#'   the spelling of tavrik 0.6, still means `TRUE`, with a deprecation
#'   warning.)
#' @param headers More fields for every 200, 206 and 304, such as
#'   `Cache-Control` and `Vary`: a named list of strings or a named character
#'   vector, or a function of the file's path (for [serve_dir()] and
#'   [file_server()], relative to the root) that returns one, called once
#'   for each request that gets such an answer. A field named as one of
#'   those above replaces it, but the fields that frame the body
#'   (`Content-Length`, `Content-Range`, `Transfer-Encoding`) cannot be
#'   given. `Content-Disposition`, which names a body, is left out of a
#'   304.
#' @param max_age `NULL` for no `Cache-Control` field, or the seconds for
#'   which a copy stays fresh: one whole number from 0 up, sent as
#'   `Cache-Control: public, max-age=N` (or `private`, see `private`) on
#'   every 200, 206 and 304.
#' @param immutable `TRUE` to add `immutable` to `Cache-Control`, for
#'   fingerprinted assets whose name changes with their content; needs
#'   `max_age`.
#' @param private `TRUE` for `Cache-Control: private`, where `public` would
#'   go: for answers that vary by user, which only the user's own browser
#'   may keep, not a shared cache (RFC 9111, section 5.2.2.7). With
#'   `max_age = NULL`, `Cache-Control: private` alone.
#' @param max_ranges The most ranges that a `Range` field may have to be
#'   honoured; see [parse_http_range()].
#' @param media_chunk The most bytes that a media request gets in one
#'   answer: a whole number, or `Inf` to give media requests the whole range
#'   they ask for. The default, 1 MiB, is the largest body read into memory,
#'   and seeked fastest in Chromium of the sizes from 256 KiB to 8 MiB
#'   (`bench/video.R`): smaller chunks cost more requests, and larger ones
#'   are copied to temporary files on httpuv.
#' @param async `FALSE` to return the response, making any copy it needs
#'   first, while R serves no other request; `TRUE` to return a promise of
#'   the response (see the promises package), always, which httpuv and
#'   plumber wait for, so that other requests are served while a large
#'   range is copied; or `NULL` to return a promise only of an answer that
#'   waits for a copy, and every other answer as it is. `NULL` is the
#'   default of [file_server()], a whole handler, whose answers httpuv takes
#'   in either form. A promise costs httpuv most of its speed on small
#'   answers (`bench/file_server.R`).
#' @param precompressed `NULL`, or the suffixes of the precompressed
#'   siblings of a file named by their codings, such as `c(br = ".br", gzip
#'   = ".gz")`: see the section on compression, and [precompress()].
#' @param gzip `TRUE` to gzip a whole text file on the fly for a client that
#'   accepts gzip; `FALSE` to send every file as it is stored.
#' @param handoff `NULL` to send the files from R, or a handoff to the proxy
#'   in front: [handoff_nginx()] with the folders that nginx's internal
#'   locations map, or [handoff_sendfile()].
#' @param download `NULL` to let the browser show the file, `TRUE` to have
#'   it saved under its own name, or the name to save it as, one string in
#'   UTF-8: `Content-Disposition: attachment`, with the name as
#'   [serve_content()] writes it, on every 200 and 206; or a function of the
#'   file's path (for [serve_dir()] and [file_server()], relative to the
#'   root) that gives the name, or `NULL` to let the browser show it.
#' @param charset The character encoding that a text type found from the
#'   extension names, `"utf-8"` by default, or `NULL` to send such types
#'   without a `charset` parameter: see the section on media types.
#' @param compress,accel,sendfile The spellings of tavrik 0.6 for `gzip`
#'   and `handoff`, which work with a deprecation warning: `accel` the
#'   locations of [handoff_nginx()], `sendfile = TRUE` [handoff_sendfile()].
#' @return A list with `status` (an integer), `headers` (a named list of
#'   strings) and, unless the status is 304 or the method `HEAD`, `body`
#'   (a `HEAD` gets the fields that a `GET` would): a raw vector,
#'   `list(file =, owned = TRUE)` for a file that httpuv deletes once it
#'   has opened it (a link to the file, or a copy of the bytes), `c(file =
#'   path)` where no link could be made, or a short text for an error
#'   status. With `async = TRUE`, a promise of that list, for every answer.
#' @seealso [http_precondition()] for answers that are not files;
#'   [parse_http_range()] reads the `Range` field; [serve_dir()] and
#'   [file_server()] serve a directory.
#' @export
#' @importFrom mime guess_type
#' @examples
#' path <- tempfile(fileext = ".txt")
#' writeLines(c("hello", "world"), path)
#' serve_file(list(REQUEST_METHOD = "GET"), path)[c("status", "headers")]
#' serve_file(list(REQUEST_METHOD = "GET", HTTP_RANGE = "bytes=0-4"), path)
#'
#' # In an httpuv app:
#' app <- list(call = function(req) serve_file(req, path, max_age = 3600))
#' # Where large ranges are copied while other requests are served:
#' app <- list(call = function(req) serve_file(req, path, async = TRUE))
serve_file <- function(req, path, type = NULL, etag = TRUE, headers = NULL,
                       max_age = NULL, immutable = FALSE, max_ranges = 100L,
                       media_chunk = 1048576, async = FALSE,
                       precompressed = NULL, gzip = TRUE, handoff = NULL,
                       download = NULL, charset = "utf-8", private = FALSE,
                       compress = NULL, accel = NULL, sendfile = NULL) {
  call <- sys.call()
  method <- check_request(req, call)
  if (!is.character(path) || length(path) != 1L || is.na(path)) {
    abort(sprintf("`path` must be the path of a file as one string, not %s.",
                  describe(path)), call)
  }
  if (!is.null(type) &&
        (!is.character(type) || length(type) != 1L || is.na(type))) {
    abort(sprintf("`type` must be one string, or NULL, not %s.",
                  show_value(type)), call)
  }
  etag <- check_etag(etag, TRUE, call)
  options <- mget(setdiff(names(formals()), c("req", "path")))
  options$etag <- etag
  config <- server_config(call, options)
  found <- if (method != "GET" && method != "HEAD") {
    not_allowed
  } else {
    info <- file_facts(path)
    if (is.null(info)) not_found else list(path = path, rel = path, info = info)
  }
  respond(config, req, method, found)
}

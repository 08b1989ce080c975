#' Answer a request for a file in a directory
#'
#' Serves the files of the directory `root` by the path of the request, with
#' everything that [serve_file()] does: validators, conditional and range
#' requests, `HEAD`. It turns the URL into a file safely, which is where
#' file servers are attacked: no request reaches a file outside `root`, and
#' no answer tells what exists outside it.
#'
#' @section From the URL to a file:
#' The path is the request's `PATH_INFO`, as httpuv gives it: not decoded and
#' not normalised. When `prefix` is not empty, the path must be `prefix` or
#' start with `prefix` and `/`, and the rest of it is the path inside `root`.
#' It is split on `/`, empty segments are skipped, and each segment is
#' percent-decoded once (`%HH`, in either case), so that `%252e` is the text
#' `%2e`, never a dot. A malformed escape (`%zz`, a lone `%`) gives 400.
#'
#' These give 404, and never a file:
#' * a segment that decodes to `.` or `..`;
#' * a segment that holds `/`, `\`, a NUL or another control byte once
#'   decoded, or that is not valid UTF-8; on Windows, also one that holds `:`
#'   (drive letters and alternate data streams);
#' * a segment that starts with `.`, unless `dotfiles = TRUE`, so that files
#'   such as `.git` and `.Renviron` stay hidden;
#' * a file whose real path, with symbolic links resolved, is not inside the
#'   real path of `root`;
#' * a path that does not exist, or a file asked for with a `/` at the end.
#'
#' Nothing is ever answered with 403, which would tell that something exists.
#'
#' @section Directories:
#' A path that names a directory and ends with `/` gets its `index` file, or
#' 404 when it has none; there are never listings. One that does not end with
#' `/` gets 301 with a relative `Location`: `./`, its last segment as sent,
#' `/`, and the query string. A relative `Location` can never name another
#' host, and the `./` keeps a directory named like a scheme (`https:evil.com`)
#' from being read as one (RFC 3986, section 4.2).
#'
#' Whatever a client sends is never an R error or a warning, and takes time
#' linear in the length of the path.
#'
#' @inheritParams serve_file
#' @param root The directory to serve: one string naming a directory that
#'   exists.
#' @param prefix The part of the URL's path under which `root` is served,
#'   such as `"/static"`, or `""` for all of it.
#' @param index The file that answers for a directory, or `NULL` for none.
#' @param dotfiles `TRUE` to serve files and directories whose names start
#'   with a dot.
#' @param headers More fields for every 200, 206 and 304 of a file; see
#'   [serve_file()].
#' @return The whole response, as [serve_file()] gives it, or for a path that
#'   names no file a list with `status` (301, 400 or 404), `headers` and,
#'   unless the method is `HEAD`, a short `body`.
#' @seealso [serve_file()] serves one file.
#' @export
#' @examples
#' root <- tempfile()
#' dir.create(file.path(root, "docs"), recursive = TRUE)
#' writeLines("<h1>Home</h1>", file.path(root, "index.html"))
#' writeLines("<h1>Docs</h1>", file.path(root, "docs", "index.html"))
#' get <- function(path) list(REQUEST_METHOD = "GET", PATH_INFO = path)
#' serve_dir(get("/"), root)$status
#' serve_dir(get("/docs"), root)[c("status", "headers")]
#' serve_dir(get("/docs/"), root)$status
#' serve_dir(get("/%2e%2e/etc/passwd"), root)$status
#'
#' # In an httpuv app, under /static beside other routes:
#' app <- list(call = function(req) {
#'   if (startsWith(req$PATH_INFO, "/static")) {
#'     return(serve_dir(req, root, prefix = "/static"))
#'   }
#'   list(status = 200L, headers = list("Content-Type" = "text/plain"),
#'        body = "other routes")
#' })
serve_dir <- function(req, root, prefix = "", index = "index.html",
                      dotfiles = FALSE, headers = NULL, max_ranges = 100L,
                      media_chunk = 1048576, async = TRUE,
                      precompressed = NULL, compress = TRUE) {
  method <- check_request(req, sys.call())
  head <- method == "HEAD"
  if (!is.character(root) || length(root) != 1L || is.na(root) ||
        !dir.exists(root)) {
    abort(sprintf("`root` must name a directory that exists, not %s.",
                  show_value(root)), sys.call())
  }
  if (!is.character(prefix) || length(prefix) != 1L || is.na(prefix) ||
        (nzchar(prefix) && !startsWith(prefix, "/"))) {
    abort(sprintf(
      "`prefix` must be \"\" or a path that starts with \"/\", not %s.",
      show_value(prefix)
    ), sys.call())
  }
  if (!is.null(index) && (!is.character(index) || length(index) != 1L ||
                            is.na(index) || !nzchar(index))) {
    abort(sprintf("`index` must be the name of a file, or NULL, not %s.",
                  show_value(index)), sys.call())
  }
  check_flag(dotfiles, "dotfiles", sys.call())
  headers <- check_headers(headers, sys.call())
  check_cap(max_ranges, "max_ranges", "one whole number", sys.call())
  check_cap(media_chunk, "media_chunk", "a number of bytes", sys.call())
  check_flag(async, "async", sys.call())
  check_precompressed(precompressed, sys.call())
  check_flag(compress, "compress", sys.call())
  root <- normalizePath(root, winslash = "/", mustWork = TRUE)
  # The method first: a POST to a directory gets no redirect.
  if (method != "GET" && !head) return(not_allowed())

  path <- req[["PATH_INFO"]]
  # A path that escapes every byte of the longest file path is as long as
  # any URL of a file can be.
  if (!is.character(path) || length(path) != 1L || is.na(path) ||
        nchar(path, type = "bytes") > 3L * max_path_bytes) {
    return(not_found(head))
  }
  path <- as_bytes(if (nzchar(path)) path else "/")
  ends_in_slash <- endsWith(path, "/")
  if (endsWith(prefix, "/")) prefix <- sub("/+$", "", prefix)
  prefix <- as_bytes(prefix)
  if (nzchar(prefix)) {
    if (path != prefix && !startsWith(path, paste0(prefix, "/"))) {
      return(not_found(head))
    }
    path <- substring(path, nchar(prefix, type = "bytes") + 1L)
  }
  segments <- url_segments(path, dotfiles)
  if (is.null(segments)) {
    return(short_answer(400L, "Bad Request", head = head))
  }
  if (anyNA(segments)) return(not_found(head))

  target <- inside_root(root, segments)
  if (is.null(target)) return(not_found(head))
  if (dir.exists(target)) {
    if (!ends_in_slash) {
      # Back to the directory's own URL, relative to where the client is:
      # its last segment as sent.
      last <- if (length(segments)) {
        sub(".*/", "", path, useBytes = TRUE)
      } else {
        basename(prefix)
      }
      return(short_answer(301L, "Moved Permanently",
                          list(Location = paste0("./", last, "/",
                                                 query_of(req))),
                          head))
    }
    if (is.null(index)) return(not_found(head))
    target <- inside_root(root, c(segments, index))
    if (is.null(target) || dir.exists(target)) return(not_found(head))
  } else if (ends_in_slash) {
    return(not_found(head))
  }
  file_response(req, method, target, file_options(
    NULL, NULL, headers, max_ranges, media_chunk, async, precompressed,
    compress, sys.call(), root
  ))
}

# The segments of the URL path `path` (marked as bytes), percent-decoded
# once and marked as UTF-8.  NULL when an escape is malformed; NA for a
# segment that may name no file: ".", "..", one with "/", "\\", a control
# byte or (on Windows) ":", one that is not UTF-8, or, unless `dotfiles`,
# one that starts with a dot.
url_segments <- function(path, dotfiles) {
  bytes <- as.integer(charToRaw(path))
  n <- length(bytes)
  is_slash <- bytes == 47L
  # Each byte's segment, counted by the slashes before it.
  segment <- cumsum(is_slash)
  # Escapes: "%" and two hexadecimal digits, made one byte.  The digits of
  # one escape cannot start another.
  percent <- seq_len(n)[bytes == 37L]
  if (length(percent)) {
    hi <- hex_value[c(bytes, 0L, 0L)[percent + 1L] + 1L]
    lo <- hex_value[c(bytes, 0L, 0L)[percent + 2L] + 1L]
    if (anyNA(hi) || anyNA(lo)) return(NULL)
    bytes[percent] <- hi * 16L + lo
    escaped <- c(percent + 1L, percent + 2L)
    bytes <- bytes[-escaped]
    is_slash <- is_slash[-escaped]
    segment <- segment[-escaped]
  }
  bytes <- bytes[!is_slash]
  if (!length(bytes)) return(character())
  segment <- segment[!is_slash]
  # The segments are runs of bytes, in order.
  starts <- seq_along(segment)[
    c(TRUE, segment[-1L] != segment[-length(segment)])
  ]
  ends <- c(starts[-1L] - 1L, length(segment))
  decoded <- lapply(seq_along(starts), function(i) bytes[starts[[i]]:ends[[i]]])
  bad <- vapply(decoded, function(b) {
    any(b < 32L | b == 127L | b == 92L | b == 47L) ||
      (!dotfiles && b[[1L]] == 46L) ||
      (length(b) <= 2L && all(b == 46L)) ||
      (windows && any(b == 58L))
  }, NA)
  # Bad segments, which may hold a NUL, are never made into strings.
  text <- rep_len(NA_character_, length(decoded))
  text[!bad] <- vapply(decoded[!bad], function(b) rawToChar(as.raw(b)), "")
  text[!bad & !validUTF8(text)] <- NA
  Encoding(text) <- "UTF-8"
  text
}

# The value of each hexadecimal digit, indexed by its byte plus one; NA for
# any other byte.
hex_value <- local({
  value <- rep(NA_integer_, 256L)
  value[utf8ToInt("0123456789") + 1L] <- 0:9
  value[utf8ToInt("abcdef") + 1L] <- 10:15
  value[utf8ToInt("ABCDEF") + 1L] <- 10:15
  value
})
windows <- .Platform$OS.type == "windows"

# The real path of the file `segments` below `root` (a real path), NULL
# when it does not exist, or lies outside `root` once symbolic links are
# resolved.
inside_root <- function(root, segments) {
  real_inside(root, paste(c(root, segments), collapse = "/"))
}

# The real path of the file `path`, NULL when it does not exist, or lies
# outside `root` (a real path) once symbolic links are resolved.
real_inside <- function(root, path) {
  if (nchar(path, type = "bytes") > max_path_bytes || !file.exists(path)) {
    return(NULL)
  }
  real <- normalizePath(path, winslash = "/", mustWork = FALSE)
  inside <- if (endsWith(root, "/")) root else paste0(root, "/")
  if (real != root && !startsWith(real, inside)) {
    return(NULL)
  }
  real
}

# The query string of the request, with its "?", for a Location field;
# empty when there is none, or when it holds control bytes.
query_of <- function(req) {
  query <- req[["QUERY_STRING"]]
  if (!is.character(query) || length(query) != 1L || is.na(query) ||
        !nzchar(query)) {
    return("")
  }
  query <- as_bytes(query)
  if (grepl("[\x01-\x1f\x7f]", query, useBytes = TRUE)) return("")
  if (startsWith(query, "?")) query else paste0("?", query)
}

#' Hand files to the proxy in front
#'
#' Makes the value of the `handoff` argument of [file_server()],
#' [serve_dir()] and [serve_file()], which says which proxy sends the
#' files, and from where. R then decides whether a request may have a
#' file (the method, the path, the file's existence), and the proxy sends
#' it: with ranges, conditional requests, `HEAD` and validators of its
#' own, evaluated from the client's own request, and with its own
#' compression settings, such as nginx's `gzip_static`.
#'
#' * `handoff_nginx()`, for nginx's `X-Accel-Redirect`: the answer names
#'   the file by the path of an `internal` location of nginx whose `alias`
#'   is the folder that holds it, with the file's path inside the folder,
#'   every byte but letters, digits, `-._~` and `/` percent-encoded.
#' * `handoff_sendfile()`, for the `X-Sendfile` of Apache's mod_xsendfile
#'   and lighttpd: the answer names the file by its absolute real path. A
#'   path that holds a control byte, such as a line break, which no field
#'   may carry, is served by R.
#'
#' A file is located by its real path, with symbolic links resolved. Under
#' nginx, one that lies under none of the folders mapped (at a `/`:
#' `/srv/data-old` is not under `/srv/data`) is served by R.
#'
#' @section What R answers:
#' A `GET` or `HEAD` of a file that is handed off gets 200 with the field
#' that names the file, its `Content-Type`, the fields of `headers` and the
#' `Cache-Control` of `max_age`, and an empty body, framed, so that a
#' client that reaches R directly does not wait for the connection to
#' close; a `HEAD` gets the same fields. There is no `ETag`, no
#' `Last-Modified`, and no 304, 412, 206 or 416 of R's own: nginx answers
#' those. A `Content-Encoding` in `headers` goes along as given.
#' Refusals (301, 400, 404, 405) are R's, as without a handoff.
#'
#' @param location Where nginx serves the files: the path of one
#'   `internal` location that maps the root served by [file_server()] or
#'   [serve_dir()], such as `"/_files/"`; or the locations that map
#'   folders, named by the folders, which must exist, such as
#'   `c("/srv/data" = "/_files/", "/srv/media" = "/_media/")`, as
#'   [serve_file()] needs. A location starts with `/`, and is printable
#'   ASCII without `?`, `#` or `%`; a `/` is added at its end.
#' @return An object of class `tavrik_handoff`, for the `handoff` argument.
#' @seealso `vignette("proxy", package = "tavrik")` configures nginx.
#' @export
#' @examples
#' root <- tempfile()
#' dir.create(root)
#' writeLines("<h1>Home</h1>", file.path(root, "index.html"))
#' files <- file_server(root, handoff = handoff_nginx("/_files/"))
#' files(list(REQUEST_METHOD = "GET", PATH_INFO = "/"))$headers
#'
#' # Protected downloads of one folder, by serve_file():
#' downloads <- handoff_nginx(stats::setNames("/_downloads/", root))
#' serve_file(list(REQUEST_METHOD = "GET"), file.path(root, "index.html"),
#'            handoff = downloads)$headers
#'
#' # Apache or lighttpd:
#' file_server(root, handoff = handoff_sendfile())(
#'   list(REQUEST_METHOD = "HEAD", PATH_INFO = "/index.html")
#' )$headers
handoff_nginx <- function(location) {
  handoff_locations(location, "location", sys.call())
}

#' @rdname handoff_nginx
#' @export
handoff_sendfile <- function() {
  structure(list(field = "X-Sendfile"), class = "tavrik_handoff")
}

# The handoff to nginx of the locations `location`, checked as the
# argument `name` of the call `call`: a location for the root, unnamed, or
# locations named by their folders, kept as the folders' real paths, each
# with a "/" at its end, in the order given.
handoff_locations <- function(location, name, call) {
  folders <- names(location)
  ok <- is.character(location) && !is.object(location) &&
    length(location) > 0L &&
    (is.null(folders) && length(location) == 1L ||
       !is.null(folders) && !anyNA(folders) && all(nzchar(folders)) &&
         all(dir.exists(folders)))
  if (!ok) {
    abort(sprintf(paste(
      "`%s` must be the path of nginx's internal location for the root,",
      "such as \"/_files/\", or locations named by the folders, that",
      "exist, that they map, such as c(\"/srv/data\" = \"/_files/\"),",
      "not %s."
    ), name, describe(location)), call)
  }
  prefixes <- vapply(unname(location), check_location, "", name, call)
  if (!is.null(folders)) {
    real <- normalizePath(folders, winslash = "/", mustWork = TRUE)
    folders <- ifelse(endsWith(real, "/"), real, paste0(real, "/"))
  }
  structure(list(field = "X-Accel-Redirect", folders = folders,
                 prefixes = prefixes), class = "tavrik_handoff")
}

# The location `location`, checked as (an element of) the argument `name`
# of the call `call`: one path that starts with "/", given with a "/" at
# its end.  It goes into a header field as it is, so it must be printable
# ASCII, and hold no "?" or "#", which would end the path, nor "%".
check_location <- function(location, name, call) {
  ok <- is.character(location) && length(location) == 1L &&
    !is.na(location) && startsWith(location, "/") &&
    !grepl("[^!-~]|[?#%]", location, useBytes = TRUE)
  if (!ok) {
    abort(sprintf(paste(
      "`%s` must be NULL or the path of an internal location of the",
      "proxy, such as \"/_files/\", not %s."
    ), name, show_value(location)), call)
  }
  if (endsWith(location, "/")) location else paste0(location, "/")
}

# The handoff `handoff` checked for the server whose root, when it has
# one, is the real path `inside` with a "/" at its end, for the call
# `call`: a location without a folder maps the root, which one file has
# not; and a folder mapped must hold the root or lie inside it, as no
# file that the server sends lies anywhere else.
check_handoff <- function(handoff, inside, call) {
  if (is.null(handoff)) return(NULL)
  if (!inherits(handoff, "tavrik_handoff")) {
    abort(sprintf(paste(
      "`handoff` must be NULL, handoff_nginx() or handoff_sendfile(),",
      "not %s."
    ), describe(handoff)), call)
  }
  if (!identical(handoff$field, "X-Accel-Redirect")) return(handoff)
  if (is.null(handoff$folders)) {
    if (is.null(inside)) {
      abort(paste(
        "`handoff` must name the folders that nginx's locations map, such",
        "as handoff_nginx(c(\"/srv/data\" = \"/_files/\")), for one file."
      ), call)
    }
    handoff$folders <- inside
  }
  if (!is.null(inside)) {
    apart <- !startsWith(inside, handoff$folders) &
      !startsWith(handoff$folders, inside)
    if (any(apart)) {
      abort(sprintf(paste(
        "`handoff` maps the folder %s, which lies outside `root` (%s): no",
        "file that the server sends can be under it. Map `root` or a",
        "folder inside it."
      ), show_value(sub("/$", "", handoff$folders[apart][[1L]])),
      show_value(sub("/$", "", inside))), call)
    }
  }
  handoff
}

# Where the proxy is sent for the file whose real path is `path`, by the
# handoff `handoff`: the X-Accel-Redirect or X-Sendfile field as a list,
# or NULL when the file is not to be handed off (under none of the folders
# mapped, or with a name that no field can carry).
handoff_field <- function(handoff, path) {
  if (handoff$field == "X-Sendfile") {
    # The path goes into the field as it is: no control byte may.
    if (grepl("[\001-\037\177]", path, useBytes = TRUE)) return(NULL)
    return(list(`X-Sendfile` = path))
  }
  under <- which(startsWith(path, handoff$folders))
  if (!length(under)) return(NULL)
  k <- under[[1L]]
  rel <- substring(path, nchar(handoff$folders[[k]], "bytes") + 1L)
  list(`X-Accel-Redirect` = paste0(handoff$prefixes[[k]], escape_path(rel)))
}

# The path `rel` with every byte but the unreserved ones of RFC 3986 and
# "/" percent-encoded: nginx decodes the field once, and reads "?" as the
# start of arguments and "%" as an escape.
escape_path <- function(rel) {
  bytes <- charToRaw(rel)
  codes <- as.integer(bytes)
  keep <- path_byte[codes + 1L]
  if (all(keep)) return(rel)
  out <- character(length(bytes))
  out[keep] <- rawToChar(bytes[keep], multiple = TRUE)
  out[!keep] <- sprintf("%%%02X", codes[!keep])
  paste(out, collapse = "")
}
path_byte <- local({
  keep <- rep(FALSE, 256L)
  keep[utf8ToInt(paste0(c(letters, LETTERS, 0:9, "-", ".", "_", "~", "/"),
                        collapse = "")) + 1L] <- TRUE
  keep
})

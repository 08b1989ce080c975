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
#' 404 when it has none, unless `listing = TRUE`. One that does not end with
#' `/` gets 301 with a relative `Location`: `./`, its last segment as sent,
#' `/`, and the query string. A relative `Location` can never name another
#' host, and the `./` keeps a directory named like a scheme (`https:evil.com`)
#' from being read as one (RFC 3986, section 4.2).
#'
#' Whatever a client sends is never an R error or a warning, and takes time
#' linear in the length of the path.
#'
#' @section Listings:
#' With `listing = TRUE`, a folder without an `index` file is answered with
#' what it holds, as [serve_content()] answers computed content, with a tag
#' made from its bytes, so that a client that has it gets 304, and `Vary:
#' Accept`:
#' * in HTML, a table of links, with the names escaped, folders first and
#'   with a `/` at their end, each with its size and modification time, and
#'   a link to the folder above, but at the root;
#' * in JSON, for a client whose `Accept` names `application/json` with a
#'   weight at least that of `text/html`: an array of objects with `name`,
#'   `size` (`null` for a folder), `modified` (an HTTP date) and `folder`.
#'
#' It lists what a request could be served, by the rules above: no dot
#' file unless `dotfiles = TRUE`, no name that a URL cannot reach, nothing
#' whose real path, links resolved, lies outside `root`, and no file that
#' cannot be read. Folders and files are each in the order of their
#' names' bytes, the same on every platform and in every locale.
#'
#' @section Behind nginx:
#' With `handoff = handoff_nginx("/_files/")`, the path of an `internal`
#' location of nginx whose `alias` is the real path of `root`, a `GET` or
#' `HEAD` whose path passes every rule above (and gets its `index` for a
#' directory) gets 200 with `X-Accel-Redirect`: the location and the file's
#' real path relative to `root`, links resolved, every byte but letters,
#' digits, `-._~` and `/` percent-encoded. nginx then sends the file, with
#' ranges, 304s and validators of its own; see [handoff_nginx()] for what R
#' leaves out. Paths that are refused get the same refusal as without a
#' handoff. [handoff_sendfile()] does the same with `X-Sendfile`, for
#' Apache and lighttpd.
#'
#' @inheritParams serve_file
#' @param root The directory to serve: one string naming a directory that
#'   exists.
#' @param prefix The part of the URL's path under which `root` is served,
#'   such as `"/static"`, or `""` for all of it.
#' @param index The names of the files that answer for a directory, tried
#'   in order, such as `c("index.html", "index.htm")`, or `NULL` for none.
#' @param etag The entity-tags of the files: `TRUE` for strong ones made
#'   from each file's size and modification time, `"content"` for strong
#'   ones made from its bytes, the same on every replica that holds the
#'   same bytes (see [file_server()]), or `FALSE` for none.
#' @param fallback `NULL`, or the path of a file relative to `root`, such
#'   as `"index.html"`, that answers a `GET` or `HEAD` of a path that names
#'   no file and whose last segment has no extension, with its own
#'   validators, as nginx's `try_files $uri /index.html` does for a
#'   single-page app: its routes (`/users/42`) get the page, which finds
#'   its view from the URL, and a missing asset (`/app.js`) still gets 404.
#'   Paths that are refused (a dot file, `..`) are refused still.
#' @param dotfiles `TRUE` to serve files and directories whose names start
#'   with a dot.
#' @param headers More fields for every 200, 206 and 304 of a file, or a
#'   function of the file's path relative to `root` (`"docs/index.html"`)
#'   that returns them; see [serve_file()].
#' @param fallthrough `TRUE` to return `NULL` where the answer would be
#'   404, 405 or 400, so that other routes can answer.
#' @param download `NULL` to let the browser show the files, `TRUE` to have
#'   each saved under its own name, the name to save every file as, or a
#'   function of the file's path relative to `root` that returns the name
#'   to save it as, or `NULL` to let the browser show it: see
#'   [serve_file()].
#' @param listing `TRUE` to answer a folder that has no `index` file with
#'   its listing, `FALSE` for 404: see the section on listings. An
#'   application's folders are not shown unless it asks; [run_file_server()],
#'   which shares a folder to be browsed, lists by default.
#' @return The whole response, as [serve_file()] gives it, or for a path that
#'   names no file a list with `status` (301, 400 or 404), `headers` and,
#'   unless the method is `HEAD`, a short `body`; `NULL` where `fallthrough`
#'   lets the request go by.
#' @seealso [file_server()] makes a handler that is configured once, and
#'   answers each request for less; [serve_file()] serves one file.
#' @export
#' @examples
#' root <- tempfile()
#' dir.create(file.path(root, "docs"), recursive = TRUE)
#' writeLines("<h1>Home</h1>", file.path(root, "index.html"))
#' writeLines("<h1>Docs</h1>", file.path(root, "docs", "index.html"))
#' ask <- function(path) list(REQUEST_METHOD = "GET", PATH_INFO = path)
#' serve_dir(ask("/"), root)$status
#' serve_dir(ask("/docs"), root)[c("status", "headers")]
#' serve_dir(ask("/docs/"), root)$status
#' serve_dir(ask("/%2e%2e/etc/passwd"), root)$status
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
                      dotfiles = FALSE, headers = NULL, max_age = NULL,
                      immutable = FALSE, fallthrough = FALSE,
                      max_ranges = 100L, media_chunk = 1048576,
                      async = FALSE, precompressed = NULL, gzip = TRUE,
                      handoff = NULL, download = NULL, listing = FALSE,
                      charset = "utf-8", private = FALSE, etag = TRUE,
                      fallback = NULL, compress = NULL, accel = NULL,
                      sendfile = NULL) {
  call <- sys.call()
  check_request(req, call)
  options <- mget(setdiff(names(formals()), "req"))
  directory_handler(server_config(call, options))(req)
}

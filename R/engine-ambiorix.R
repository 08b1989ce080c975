#' Serve a folder, or any tavrik handler, from an ambiorix app
#'
#' Has the ambiorix app `app` answer every `GET` and `HEAD` of a path under
#' `prefix` with `handler`, a [file_server()] or any `function(req)` of
#' tavrik's: validators, 304 and 412, ranges, `HEAD`, a caching policy by
#' file, compression and download names, where ambiorix's static folders,
#' served by httpuv's `staticPaths`, send fewer of them.
#'
#' ```r
#' app <- ambiorix::Ambiorix$new()
#' ambiorix_files(app, "/files/", file_server("www"))
#' ```
#'
#' @section How it works with ambiorix:
#' The `GET`s are a route of the app, `prefix` and a parameter, `:path`,
#' which takes the rest of the path; the handler gets the request as
#' httpuv gave it, which ambiorix keeps in the request's `body` for a
#' `GET`, mounted at the prefix as [shiny_files()] mounts it, and its
#' answer goes as it is, as `ambiorix::response()`.
#' ambiorix routes no `HEAD`, which it answers with its `not_found`
#' handler: that handler is given one that answers the `HEAD`s under
#' `prefix`, and passes every other request to the handler it had.
#'
#' @param app An ambiorix app, as `ambiorix::Ambiorix$new()` makes it.
#' @inheritParams plumber2_files
#' @return `app`, invisibly, as ambiorix's own methods return it.
#' @seealso `vignette("apps", package = "tavrik")`.
#' @export
#' @examplesIf requireNamespace("ambiorix", quietly = TRUE)
#' www <- tempfile()
#' dir.create(www)
#' writeLines("<h1>Home</h1>", file.path(www, "index.html"))
#' app <- ambiorix::Ambiorix$new()
#' ambiorix_files(app, "/files/", file_server(www))
#' \dontrun{
#' app$start(port = 8080)
#' }
ambiorix_files <- function(app, prefix, handler) {
  call <- sys.call()
  check_mount(prefix, handler, "ambiorix", "/files/", call)
  if (!inherits(app, "Ambiorix") || !is.function(app$get)) {
    abort(sprintf(paste("`app` must be an ambiorix app, as",
                        "ambiorix::Ambiorix$new() makes it, not %s."),
                  describe(app)), call)
  }
  answer <- function(req, res) {
    when_ready(handler(mounted_request(req$body, prefix)), ambiorix_response)
  }
  app$get(paste0(prefix, ":path"), answer)
  not_found <- app$not_found
  app$not_found <- function(req, res) {
    path <- req$PATH_INFO
    if (identical(req$REQUEST_METHOD, "HEAD") && is.character(path) &&
          length(path) == 1L && startsWith(path, prefix)) {
      return(answer(req, res))
    }
    not_found(req, res)
  }
  invisible(app)
}

# The answer `answer` of tavrik's as ambiorix sends a response of its own.
ambiorix_response <- function(answer) {
  ambiorix::response(body = answer$body, headers = answer$headers,
                     status = answer$status)
}

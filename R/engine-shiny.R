#' @include engine.R
NULL

#' Serve a folder, or any tavrik handler, from a Shiny app
#'
#' Returns the Shiny app `app` with the URLs under `prefix` answered by
#' `handler`, a [file_server()] or any `function(req)` of tavrik's, and
#' everything else that the app does left as it is: its page, Shiny's own
#' scripts, its sessions, `www/` and [shiny::addResourcePath()]. Shiny
#' serves static files through httpuv's `staticPaths`, which send
#' `Last-Modified` and answer `If-Modified-Since`, and nothing more; under
#' `prefix`, the files get tavrik's answers: validators, 304 and 412,
#' ranges (so that a `<video>` seeks), `HEAD`, a caching policy by file,
#' compression and download names.
#'
#' ```r
#' shinyApp(ui, server) |> shiny_files("/media/", file_server("media"))
#' ```
#'
#' works at the end of an `app.R` that [shiny::runApp()] runs, and with
#' `runApp(app)`. Several prefixes may be served, one call each.
#'
#' @section How it works with Shiny:
#' Shiny passes every request that its own handlers do not take to the
#' HTTP handler of the app object, `app$httpHandler`, which
#' [shiny::shinyApp()] makes from the UI: `shiny_files()` puts a handler in
#' front of it that answers the paths under `prefix`, with the answer made
#' a Shiny [shiny::httpResponse()], and passes the rest on. This relies on
#' that element of the app object, which Shiny documents as the app's
#' handler of HTTP requests but which is not an exported function; the
#' package's tests run it on the Shiny that CRAN serves.
#'
#' Shiny answers a `HEAD` itself: it asks its handlers for the `GET`, and
#' sends the length of the body with no body, so a `HEAD` of a large file
#' under `prefix` measures the file, which tavrik hands over as a link,
#' without reading it. Requests reach the handler on httpuv, so a large
#' range is copied between other requests, as [file_server()] does by
#' default, and a file's version is pinned as on httpuv.
#'
#' A path in `www/` of the app's folder with the same name is served by
#' httpuv before Shiny sees the request. The prefixes that Shiny uses
#' itself, `/shared/` and `/session/`, cannot be served.
#'
#' @param app A Shiny app object, as [shiny::shinyApp()] or
#'   [shiny::shinyAppDir()] gives it.
#' @param prefix The part of the URL's path that `handler` answers, with a
#'   `/` at its start and its end, such as `"/media/"`. The handler gets
#'   the request as Rook mounts an application: `PATH_INFO` is the rest of
#'   the path, from the `/` after the prefix, and `SCRIPT_NAME` has the
#'   prefix, so that a [file_server()] serves its folder at the prefix
#'   with no `prefix` of its own.
#' @param handler A function of the request that returns tavrik's answer,
#'   or `NULL` to let the app answer, as a [file_server()] with
#'   `fallthrough = TRUE` does.
#' @return The app object, to run with [shiny::runApp()] or to return from
#'   an `app.R`.
#' @seealso `vignette("apps", package = "tavrik")`, which runs a video in a
#'   Shiny app; [file_server()].
#' @export
#' @examplesIf requireNamespace("shiny", quietly = TRUE)
#' media <- tempfile()
#' dir.create(media)
#' writeLines("a note", file.path(media, "note.txt"))
#' app <- shiny::shinyApp(shiny::fluidPage("A page"),
#'                        function(input, output) NULL)
#' app <- shiny_files(app, "/media/", file_server(media))
#' \dontrun{
#' shiny::runApp(app)
#' }
shiny_files <- function(app, prefix, handler) {
  call <- sys.call()
  if (!inherits(app, "shiny.appobj") || !is.function(app$httpHandler)) {
    abort(sprintf(paste("`app` must be a Shiny app object, as",
                        "shiny::shinyApp() makes it, not %s."),
                  describe(app)), call)
  }
  check_mount(prefix, handler, "shiny", "/media/", call)
  reserved <- shiny_prefixes[startsWith(ascii_lower(prefix), shiny_prefixes)]
  if (length(reserved)) {
    abort(sprintf(paste("`prefix` must not be %s or under it, which Shiny",
                        "answers itself."), show_value(reserved[[1L]])), call)
  }
  others <- app$httpHandler
  app$httpHandler <- function(req) {
    mounted <- mounted_request(req, prefix)
    if (!is.null(mounted)) {
      answer <- handler(mounted)
      if (!is.null(answer)) return(when_ready(answer, shiny_response))
    }
    others(req)
  }
  app
}

# The paths that Shiny answers itself.
shiny_prefixes <- c("/shared/", "/session/")

# The answer `answer` of tavrik's as Shiny takes it:
# one with a body as Shiny's httpResponse(), its Content-Type apart and a
# file body as Shiny reads one, list(file =, owned =), which Shiny
# measures and leaves out for a HEAD; one without a body, such as a 304,
# as the Rook response it is, which Shiny passes on as it is.
shiny_response <- function(answer) {
  body <- answer$body
  if (is.null(body)) return(answer)
  if (is.character(body) && identical(names(body), "file")) {
    body <- list(file = body[["file"]], owned = FALSE)
  }
  headers <- answer$headers
  typed <- ascii_lower(names(headers)) == "content-type"
  type <- if (any(typed)) headers[[which(typed)[[1L]]]] else NULL
  shiny::httpResponse(status = answer$status, content_type = type,
                      content = body, headers = headers[!typed])
}

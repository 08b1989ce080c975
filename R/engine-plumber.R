#' Send a tavrik answer from a plumber endpoint
#'
#' Copies a response of [serve_content()], [serve_file()], [serve_dir()] or
#' a [file_server()] into the response object that plumber gives an
#' endpoint or a filter: status, fields and body.
#'
#' * plumber 1.x: `res`, the endpoint's argument, which is returned, and
#'   which plumber then sends as it is, without a serializer; a file body
#'   included.
#' * plumber2: `response`, the endpoint's argument, whose request's
#'   `request$origin` is the request for tavrik; `plumber2::Break` is
#'   returned, so that plumber2 sends the response as it is. Give the
#'   endpoint `@serializer none`.
#'
#' @param answer The response, as tavrik's functions give it: a list with
#'   `status`, `headers` and, where there is one, `body`; or a promise of
#'   one, as a [file_server()] gives for a large range that it copies.
#' @param res plumber's response object: plumber 1.x's `res`, or plumber2's
#'   `response`.
#' @return For plumber 1.x, `res`; for plumber2, `plumber2::Break`; for a
#'   promise, a promise of that.
#' @seealso [serve_content()] for computed content.
#' @export
#' @examples
#' \dontrun{
#' # plumber 1.x
#' #* @get /report
#' #* @head /report
#' function(req, res) {
#'   answer <- tavrik::serve_content(req, make_report, type = "text/csv",
#'                                   etag = report_version())
#'   tavrik::plumber_response(answer, res)
#' }
#'
#' # plumber2
#' #* @get /report
#' #* @head /report
#' #* @serializer none
#' function(request, response) {
#'   answer <- tavrik::serve_content(request$origin, make_report,
#'                                   type = "text/csv", etag = report_version())
#'   tavrik::plumber_response(answer, response)
#' }
#' }
plumber_response <- function(answer, res) {
  call <- sys.call()
  promised <- promises::is.promise(answer)
  if (!promised && (!is.list(answer) || is.object(answer) ||
                      !is.numeric(answer$status) ||
                      !is.list(answer$headers))) {
    abort(sprintf(paste("`answer` must be a response of tavrik's, a list",
                        "with `status` and `headers`, or a promise of one,",
                        "not %s."), describe(answer)), call)
  }
  # plumber 1.x's response has setHeader(); plumber2's, from reqres,
  # set_header().
  plumber2 <- is.environment(res) && is.function(res$set_header)
  if (!is.environment(res) || !(plumber2 || is.function(res$setHeader))) {
    abort(sprintf(paste("`res` must be the response object that plumber",
                        "gives an endpoint, not %s."), describe(res)), call)
  }
  when_ready(answer, function(answer) copy_to_plumber(answer, res, plumber2))
}

# Copies the answer `answer` into plumber's response `res` (plumber2's
# where `plumber2`), and gives what the endpoint returns.  plumber and
# plumber2 hand the answer to httpuv, which the answer was made for, but
# plumber2's reqres passes on a file body only as c(file = path), which
# httpuv does not remove: a file of the package's that httpuv was to
# remove once opened (a link that pins a version, or a copy) is removed
# after httpuv has opened it, which it does as the endpoint returns, before
# the next turn of the event loop.
copy_to_plumber <- function(answer, res, plumber2) {
  set <- if (plumber2) res$set_header else res$setHeader
  res$status <- answer$status
  for (name in names(answer$headers)) set(name, answer$headers[[name]])
  body <- answer$body
  if (plumber2 && is.list(body) && isTRUE(body$owned)) {
    owned <- body$file
    later::later(function() unlink(owned))
    body <- c(file = owned)
  }
  res$body <- body
  if (plumber2) plumber2::Break else res
}

#' Serve a folder, or any tavrik handler, from a plumber2 API
#'
#' Adds to the plumber2 API `api` a `GET` and a `HEAD` endpoint for every
#' path under `prefix`, answered by `handler`, a [file_server()] or any
#' `function(req)` of tavrik's, through [plumber_response()]: validators,
#' 304 and 412, ranges, `HEAD`, a caching policy by file, compression and
#' download names, where plumber2's `api_statics()` and `api_assets()`
#' send fewer of them.
#'
#' ```r
#' plumber2::api() |> plumber2_files("/files/", file_server("www"))
#' ```
#'
#' The endpoints are routr's wildcard route, `prefix` and `*`, with no
#' serializer and no parser: the handler gets the request as httpuv gave
#' it (`request$origin`), mounted at the prefix as [shiny_files()] mounts
#' it, and its answer goes as it is. A large range is copied between other
#' requests, as [file_server()] does by default.
#'
#' @param api A plumber2 API, as `plumber2::api()` makes it.
#' @param prefix The part of the URL's path that `handler` answers, with a
#'   `/` at its start and its end, such as `"/files/"`: the handler gets the
#'   rest of the path as `PATH_INFO`, and the prefix in `SCRIPT_NAME`, as
#'   Rook mounts an application.
#' @param handler A function of the request that returns tavrik's answer.
#' @return `api`, with the endpoints added.
#' @seealso `vignette("apps", package = "tavrik")`; [plumber_response()]
#'   for endpoints of one's own.
#' @export
#' @examplesIf requireNamespace("plumber2", quietly = TRUE)
#' www <- tempfile()
#' dir.create(www)
#' writeLines("<h1>Home</h1>", file.path(www, "index.html"))
#' api <- plumber2::api() |>
#'   plumber2_files("/files/", file_server(www))
#' \dontrun{
#' plumber2::api_run(api, port = 8080)
#' }
plumber2_files <- function(api, prefix, handler) {
  call <- sys.call()
  check_mount(prefix, handler, "plumber2", "/files/", call)
  if (!inherits(api, "Plumber2")) {
    abort(sprintf(paste("`api` must be a plumber2 API, as plumber2::api()",
                        "makes it, not %s."), describe(api)), call)
  }
  endpoint <- function(request, response) {
    plumber_response(handler(mounted_request(request$origin, prefix)),
                     response)
  }
  route <- paste0(prefix, "*")
  api <- plumber2::api_get(api, route, endpoint, serializers = NULL,
                           parsers = NULL)
  plumber2::api_head(api, route, endpoint, serializers = NULL, parsers = NULL)
}

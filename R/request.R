# Checks shared by the functions that take a request.

# The method of the request `req`, checked, for the function whose call is
# `call`.  `[[` reads a field from an environment, as Rook servers give a
# request, and from a list alike, NULL when it is absent.
request_method <- function(req, call) {
  if (!is.environment(req) && (!is.list(req) || is.object(req))) {
    abort(sprintf(paste(
      "`req` must be a request: an environment, as Rook servers give it,",
      "or a list, not %s."
    ), describe(req)), call)
  }
  method <- req[["REQUEST_METHOD"]]
  if (!is.character(method) || length(method) != 1L || is.na(method)) {
    abort(sprintf(paste(
      "`req` must hold the request method as a string in REQUEST_METHOD,",
      "not %s."
    ), describe(method)), call)
  }
  method
}

# The message for an `etag` that is no entity-tag; `or` names what else it
# may be.
not_an_entity_tag <- function(etag, or) {
  sprintf(paste(
    "`etag` must be an entity-tag as it goes on the wire, such as",
    "\"\\\"v2\\\"\" or \"W/\\\"v2\\\"\", or %s, not %s."
  ), or, show_value(etag))
}

# Argument checks.  Each stops with an error of class "tavrik_error" that
# names the call `call`, the exported function the user called, and most
# give back the argument as the function uses it.

# The method of the request `req`, checked, for the function whose call is
# `call`.  `[[` reads a field from an environment, as Rook servers give a
# request, and from a list alike, NULL when it is absent.
check_request <- function(req, call) {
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

# Stops with an error that names the call `call` unless `x`, the argument
# `name`, is TRUE or FALSE.
check_flag <- function(x, name, call) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    abort(sprintf("`%s` must be TRUE or FALSE, not %s.", name, describe(x)),
          call)
  }
}

# Whether `x` is one whole number, not NA, from `least` up; Inf too when
# `infinite` is TRUE.
is_count <- function(x, least, infinite = FALSE) {
  is.numeric(x) && !is.object(x) && length(x) == 1L && !is.na(x) &&
    (is.finite(x) || (infinite && x == Inf)) && x >= least &&
    x == floor(x)
}

# Stops with an error that names the call `call` unless `x`, the argument
# `name`, is a cap: `what` (such as "one whole number") from 1 up, or Inf.
# `max_ranges` caps the ranges of a field, `media_chunk` the bytes of a
# media answer.
check_cap <- function(x, name, what, call) {
  if (!is_count(x, 1, infinite = TRUE)) {
    abort(sprintf("`%s` must be %s from 1 up, or Inf, not %s.", name, what,
                  show_count(x)), call)
  }
}

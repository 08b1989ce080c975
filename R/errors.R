# Argument errors.  Every exported function checks its arguments itself and
# passes its own call here, so that an error names the function the user
# called, never a helper of the package.

# Signals the error `message`, raised by `call`, with the class
# "tavrik_error", so that a handler can tell the package's errors from
# others without reading their text.
abort <- function(message, call) {
  stop(errorCondition(message, class = "tavrik_error", call = call))
}

# What came, in a few words, for the end of a message: "..., not a list."
describe <- function(x) {
  if (is.object(x)) {
    return(sprintf("an object of class <%s>", paste(class(x), collapse = "/")))
  }
  one <- length(x) == 1L
  if (one && is.atomic(x) && is.na(x)) return("NA")
  switch(typeof(x),
    NULL = "NULL",
    logical = if (one) format(x) else "a logical vector",
    integer = , double = if (one) "a number" else "a numeric vector",
    character = if (one) "a string" else "a character vector",
    list = "a list",
    closure = , builtin = , special = "a function",
    environment = "an environment",
    symbol = "a symbol",
    language = "a call",
    sprintf("an object of type %s", typeof(x))
  )
}

# Stops with an error that names the call `call` unless `x`, the argument
# `name`, is TRUE or FALSE.
check_flag <- function(x, name, call) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    abort(sprintf("`%s` must be TRUE or FALSE, not %s.", name, describe(x)),
          call)
  }
}

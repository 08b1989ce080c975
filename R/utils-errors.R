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

# A value shown in a message: a string as R writes it, anything else
# described.
show_value <- function(x) {
  if (is.character(x) && length(x) == 1L && !is.na(x)) {
    encodeString(x, quote = "\"")
  } else {
    describe(x)
  }
}

# A number shown in a message as it was given; anything else described.
show_count <- function(x) {
  if (is.numeric(x) && !is.object(x) && length(x) == 1L && !is.na(x)) {
    format(x, digits = 15L)
  } else {
    describe(x)
  }
}

# The message for an `etag` that is no entity-tag; `or` names what else it
# may be.
not_an_entity_tag <- function(etag, or) {
  sprintf(paste(
    "`etag` must be an entity-tag as it goes on the wire, such as",
    "\"\\\"v2\\\"\" or \"W/\\\"v2\\\"\", or %s, not %s."
  ), or, show_value(etag))
}

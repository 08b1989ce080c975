# Reading the fields of a request, as Rook servers give it: a field is
# read with `[[`, from an environment or a list alike, NULL when absent.

# Whether a value read from the request is a field: text, as servers give
# it.  Anything else counts as absent.
is_field <- function(value) {
  is.character(value) && length(value) && !anyNA(value)
}

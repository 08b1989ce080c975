#' @keywords internal
#' @useDynLib tavrik, .registration = TRUE
"_PACKAGE"

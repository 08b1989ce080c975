# Download names: the Content-Disposition field of RFC 6266, with the
# name in UTF-8 by RFC 8187 where plain ASCII cannot carry it.

# The value of a Content-Disposition field that asks for the body to be
# saved as the file `name` (one string, not empty): `attachment` and a
# quoted `filename` in printable ASCII, in which every other character, a
# quote, a backslash, a "%" and a "/" are "_"; and,
# where that is not the name itself, `filename*` with the name's UTF-8
# bytes percent-encoded but for those that RFC 8187 lets stand.  A
# browser takes `filename*`, and an older client the ASCII name.  A name
# that is not valid UTF-8, as a file's name on disk may be, has only the
# ASCII name.  So no quote, backslash or control byte of the name ever
# reaches the field as it is.
content_disposition <- function(name) {
  bytes <- as.integer(charToRaw(name))
  utf8 <- validUTF8(name)
  # One "_" for each character that cannot stand, or each byte of a name
  # that is not UTF-8.
  plain <- if (utf8) utf8ToInt(name) else bytes
  plain[plain > 255L | !ascii_name_byte[pmin(plain, 255L) + 1L]] <- underscore
  ascii <- rawToChar(as.raw(plain))
  value <- paste0("attachment; filename=\"", ascii, "\"")
  if (identical(plain, bytes) || !utf8) return(value)
  encoded <- character(length(bytes))
  keep <- attr_byte[bytes + 1L]
  encoded[keep] <- rawToChar(as.raw(bytes[keep]), multiple = TRUE)
  encoded[!keep] <- sprintf("%%%02X", bytes[!keep])
  paste0(value, "; filename*=UTF-8''", paste(encoded, collapse = ""))
}
underscore <- utf8ToInt("_")

# The fields `fields` with the Content-Disposition that has the body saved
# as the file `name`, or, where it is NULL, under the name that the browser
# finds, in place of any the fields have.
with_download <- function(fields, name) {
  value <- if (is.null(name)) "attachment" else content_disposition(name)
  with_fields(fields, list(`Content-Disposition` = value))
}

# The bytes that may stand in the ASCII name: printable ASCII but the
# quote and the backslash, which would end or escape the quoted string,
# "%", which some browsers decode, and "/", which names a folder.
ascii_name_byte <- local({
  byte <- 0:255
  byte >= 0x20 & byte <= 0x7e & !byte %in% utf8ToInt("\"\\%/")
})

# The bytes that RFC 8187 lets stand unencoded in a value (attr-char).
attr_byte <- local({
  keep <- rep(FALSE, 256L)
  stand <- paste0(c(letters, LETTERS, 0:9, "!#$&+-.^_`|~"), collapse = "")
  keep[utf8ToInt(stand) + 1L] <- TRUE
  keep
})

# The name `name`, given as `download` or returned by it (`what`), in
# UTF-8; an error that names the call `call` unless it is a file name to
# save a body as: one string, not empty, in an encoding that R knows.
check_download_name <- function(name, what, call) {
  ok <- is.character(name) && length(name) == 1L && !is.na(name) &&
    nzchar(name) && !is.object(name)
  if (ok) {
    name <- enc2utf8(name)
    ok <- validUTF8(name)
  }
  if (!ok) {
    abort(sprintf(paste("%s must be a file name to save the body as: one",
                        "string, not empty, in UTF-8, not %s."),
                  what, show_value(name)), call)
  }
  name
}

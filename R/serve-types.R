# Media types of files, by their extensions.

# The media type of the file `path`, from its extension without case: the
# package's own type for a web asset, else the mime package's, else
# application/octet-stream, for an extension that neither knows, or none.
# A text type gets the parameter charset=`charset`, unless that is NULL.
file_type <- function(path, charset = NULL) {
  name <- as.integer(charToRaw(basename(path)))
  dot <- which(name == 46L)
  if (!length(dot)) return(unknown_type)
  ext <- name[-seq_len(dot[[length(dot)]])]
  ext <- ext + 32L * (ext >= 65L & ext <= 90L)
  if (!length(ext) || !all(ext %in% extension_bytes)) return(unknown_type)
  type <- file_types[rawToChar(as.raw(ext))]
  if (is.na(type)) return(unknown_type)
  with_charset(unname(type), charset)
}
unknown_type <- "application/octet-stream"
extension_bytes <- utf8ToInt("abcdefghijklmnopqrstuvwxyz0123456789")

# The media type `type` with the parameter charset=`charset` where it is a
# text type (text/*) without parameters and `charset` is not NULL: a page
# or a script without <meta charset> or a byte order mark is read in the
# encoding that the field names, and browsers guess otherwise.  JSON and
# the other application types need none (RFC 8259, section 11).
with_charset <- function(type, charset) {
  if (is.null(charset) || !startsWith(type, "text/") ||
        grepl(";", type, fixed = TRUE)) {
    return(type)
  }
  paste0(type, "; charset=", charset)
}

# The types of the assets that browsers care about, which the package
# fixes so that they do not change with the version of mime installed
# (mime 0.12 types .js as application/javascript, and 0.13 as
# text/javascript, which RFC 9239 makes the one type of JavaScript).
web_types <- c(
  html = "text/html", htm = "text/html", css = "text/css",
  js = "text/javascript", mjs = "text/javascript", txt = "text/plain",
  json = "application/json", svg = "image/svg+xml",
  wasm = "application/wasm", woff2 = "font/woff2", webp = "image/webp",
  avif = "image/avif", mp4 = "video/mp4", webm = "video/webm"
)

# The types by extension, in lower case, made when tavrik is installed:
# web_types, then those that mime::guess_type() puts before its table by
# default, then its table.
file_types <- local({
  extra <- eval(formals(mime::guess_type)$mime_extra,
                environment(mime::guess_type))
  types <- c(web_types, extra, mime::mimemap)
  types[!duplicated(names(types))]
})

# Media types of files, by their extensions.

# The media type of the file `path`, from its extension as the mime package
# knows them, without case; application/octet-stream for one that it does
# not know, or none.
file_type <- function(path) {
  name <- as.integer(charToRaw(basename(path)))
  dot <- which(name == 46L)
  if (!length(dot)) return(unknown_type)
  ext <- name[-seq_len(dot[[length(dot)]])]
  ext <- ext + 32L * (ext >= 65L & ext <= 90L)
  if (!length(ext) || !all(ext %in% extension_bytes)) return(unknown_type)
  type <- file_types[rawToChar(as.raw(ext))]
  if (is.na(type)) unknown_type else unname(type)
}
unknown_type <- "application/octet-stream"
extension_bytes <- utf8ToInt("abcdefghijklmnopqrstuvwxyz0123456789")
# The types of the mime package, read once when tavrik is installed: those
# of its table and the few that mime::guess_type() puts before them by
# default, under their extensions in lower case; then those of web assets
# that some versions of mime do not know.
file_types <- local({
  extra <- eval(formals(mime::guess_type)$mime_extra,
                environment(mime::guess_type))
  types <- c(extra, mime::mimemap,
             wasm = "application/wasm", mjs = "text/javascript")
  types[!duplicated(names(types))]
})

# Handing the bytes to a proxy in front: R decides whether a request may
# have a file, and the proxy sends it, with nginx's X-Accel-Redirect or
# the X-Sendfile of Apache's mod_xsendfile and lighttpd.  The proxy
# evaluates Range, If-Range, If-None-Match and If-Modified-Since itself,
# from the client's own request, with validators of its own; so R answers
# none of them, and sends no validators.

# The prefix of the internal location, `accel`, checked for the function
# whose call is `call`: NULL, or one path that starts with "/", given with
# a "/" at its end.  It goes into a header field as it is, so it must be
# printable ASCII, and hold no "?" or "#", which would end the path.
check_accel_prefix <- function(accel, call) {
  ok <- is.character(accel) && length(accel) == 1L && !is.na(accel) &&
    startsWith(accel, "/") && !grepl("[^!-~]|[?#%]", accel, useBytes = TRUE)
  if (!ok) {
    abort(sprintf(paste(
      "`accel` must be NULL or the path of an internal location of the",
      "proxy, such as \"/_files/\", not %s."
    ), show_value(accel)), call)
  }
  if (endsWith(accel, "/")) accel else paste0(accel, "/")
}

# The folders and prefixes of serve_file()'s `accel`, checked for the call
# `call`: NULL, or a named character vector whose names are folders that
# exist and whose values are prefixes, such as c("/srv/data" =
# "/_files/").  As a list of the folders' real paths, each with a "/" at
# its end, so that "/srv/data-old" is not under "/srv/data", and the
# prefixes, in the order given.
check_accel_map <- function(accel, call) {
  folders <- names(accel)
  ok <- is.character(accel) && !is.object(accel) && length(accel) > 0L &&
    !is.null(folders) && !anyNA(folders) && all(nzchar(folders)) &&
    all(dir.exists(folders))
  if (!ok) {
    abort(sprintf(paste(
      "`accel` must be NULL or a character vector of prefixes named by the",
      "folders, that exist, that they map, such as c(\"/srv/data\" =",
      "\"/_files/\"), not %s."
    ), describe(accel)), call)
  }
  real <- normalizePath(folders, winslash = "/", mustWork = TRUE)
  list(folders = ifelse(endsWith(real, "/"), real, paste0(real, "/")),
       prefixes = vapply(unname(accel), check_accel_prefix, "", call = call))
}

# Where the proxy is sent for the file whose real path is `path`: the
# X-Accel-Redirect or X-Sendfile field as a list, or NULL when the file is
# not to be handed off (under none of the folders mapped, or with a name
# that no field can carry).
handoff_field <- function(config, path) {
  if (config$sendfile) {
    # The path goes into the field as it is: no control byte may.
    if (grepl("[\001-\037\177]", path, useBytes = TRUE)) return(NULL)
    return(list(`X-Sendfile` = path))
  }
  if (is.null(config$root)) {
    map <- config$accel
    under <- which(startsWith(path, map$folders))
    if (!length(under)) return(NULL)
    prefix <- map$prefixes[[under[[1L]]]]
    rel <- substring(path, nchar(map$folders[[under[[1L]]]], "bytes") + 1L)
  } else {
    prefix <- config$accel
    rel <- substring(path, nchar(config$inside, "bytes") + 1L)
  }
  list(`X-Accel-Redirect` = paste0(prefix, escape_path(rel)))
}

# The path `rel` with every byte but the unreserved ones of RFC 3986 and
# "/" percent-encoded: nginx decodes the field once, and reads "?" as the
# start of arguments and "%" as an escape.
escape_path <- function(rel) {
  bytes <- charToRaw(rel)
  codes <- as.integer(bytes)
  keep <- path_byte[codes + 1L]
  if (all(keep)) return(rel)
  out <- character(length(bytes))
  out[keep] <- rawToChar(bytes[keep], multiple = TRUE)
  out[!keep] <- sprintf("%%%02X", codes[!keep])
  paste(out, collapse = "")
}
path_byte <- local({
  keep <- rep(FALSE, 256L)
  keep[utf8ToInt(paste0(c(letters, LETTERS, 0:9, "-", ".", "_", "~", "/"),
                        collapse = "")) + 1L] <- TRUE
  keep
})

# The answer that hands the file `path` (facts `info`, named `rel` by the
# request) to the proxy with the field `field`: 200, its Content-Type and
# the caller's fields, and an empty body, framed, so that a direct client
# does not wait for the connection to close and nginx can keep its
# connection to R; none after a HEAD.
handoff_answer <- function(config, req, method, path, rel, info, field) {
  record <- file_record(config$records, path, info)
  type <- if (is.null(config$type)) record$type else config$type
  fields <- with_fields(c(list(`Content-Type` = type), field),
                        caller_fields(config, rel))
  if (method == "HEAD") return(list(status = 200L, headers = fields))
  list(status = 200L, headers = no_encoding(fields, req), body = "")
}

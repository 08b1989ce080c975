# From the path of a request to a file inside the directory served.

# The file that the path of the request `req` names in the directory of
# `config`: a list of its real `path`, its path relative to the root as the
# URL names it, `rel` ("docs/index.html"), and its facts `info`; or else
# the refusal to answer with (see refusal()): 301 to a directory's own
# URL, 400 for a malformed escape, 404 for whatever names no file that may
# be served.  A folder without its index file, where `config` lists
# folders, is list(folder =, rel =, info =, url =): its real path, its
# path relative to the root ("" for the root), its facts, and its path in
# the URL, decoded.  The path is
# PATH_INFO as httpuv gives it, neither decoded nor normalised.  Whatever a
# client sends is never an error or a warning, and takes time linear in
# its length.
locate_file <- function(config, req) {
  path <- req[["PATH_INFO"]]
  # A path that escapes every byte of the longest file path is as long as
  # any URL of a file can be.
  if (!is.character(path) || length(path) != 1L || is.na(path) ||
        nchar(path, type = "bytes") > 3L * max_path_bytes) {
    return(not_found)
  }
  # Compared and cut as the bytes it is.
  if (!nzchar(path)) path <- "/"
  Encoding(path) <- "bytes"
  prefix <- config$prefix
  if (nzchar(prefix)) {
    if (path != prefix && !startsWith(path, paste0(prefix, "/"))) {
      return(not_found)
    }
    path <- substring(path, nchar(prefix, type = "bytes") + 1L)
  }
  if (is_plain_path(path)) {
    # Nothing to decode, no dot segments, no empty ones: as it is.
    rel <- substring(path, 2L)
  } else {
    segments <- url_segments(path, config$dotfiles)
    if (is.null(segments)) {
      return(bad_request)
    }
    if (anyNA(segments)) return(not_found)
    rel <- paste(segments, collapse = "/")
  }

  target <- real_inside(config, if (nzchar(rel)) {
    paste0(config$inside, rel)
  } else {
    config$root
  })
  info <- if (!is.null(target)) path_facts(target)
  ends_in_slash <- endsWith(path, "/")
  if (is.null(info) || (!info$isdir && ends_in_slash)) {
    return(no_file(config, rel))
  }
  if (!info$isdir) return(list(path = target, rel = rel, info = info))
  if (!ends_in_slash) {
    # Back to the directory's own URL, relative to where the client is:
    # its last segment as sent.
    last <- if (nzchar(rel)) {
      sub(".*/", "", path, useBytes = TRUE)
    } else {
      basename(prefix)
    }
    # A byte that a URI cannot hold as it is, which a client may have
    # sent so, is escaped: a field carries no such byte.
    location <- escape_raw_bytes(paste0("./", last, "/", query_of(req)))
    return(refusal(301L, "Moved Permanently", list(Location = location)))
  }
  dir_rel <- sub("/+$", "", rel)
  folder <- list(folder = target, rel = dir_rel, info = info,
                 url = paste0(prefix, "/",
                              if (nzchar(dir_rel)) paste0(dir_rel, "/")))
  # The first of the index files that is a file.
  for (index in config$index) {
    rel <- if (nzchar(dir_rel)) paste0(dir_rel, "/", index) else index
    target <- real_inside(config, paste0(config$inside, rel))
    info <- if (!is.null(target)) path_facts(target)
    if (!is.null(info) && !info$isdir) {
      return(list(path = target, rel = rel, info = info))
    }
  }
  if (config$listing) folder else no_file(config, dir_rel)
}

# The answer to a path that names no file, `rel` relative to the root:
# where `config` has a `fallback` file and the path's last segment has no
# extension, as the routes of a single-page app have not, that file, as
# nginx's try_files answers; else 404.  A missing asset, which has an
# extension, is not found.
no_file <- function(config, rel) {
  fallback <- config$fallback
  if (is.null(fallback) ||
        grepl(".", sub(".*/", "", rel, useBytes = TRUE), fixed = TRUE)) {
    return(not_found)
  }
  target <- real_inside(config, paste0(config$inside, fallback))
  info <- if (!is.null(target)) file_facts(target)
  if (is.null(info)) return(not_found)
  list(path = target, rel = fallback, info = info)
}

# Whether the URL path `path` needs no decoding: "/" and then bytes that
# stand for themselves, with no segment that is empty or starts with a dot.
is_plain_path <- function(path) {
  bytes <- as.integer(charToRaw(path))
  n <- length(bytes)
  slash <- bytes == 47L
  n > 0L && slash[[1L]] && all(plain_byte[bytes + 1L]) &&
    !any(slash[-n] & (slash[-1L] | bytes[-1L] == 46L))
}
plain_byte <- local({
  plain <- rep(FALSE, 256L)
  plain[utf8ToInt(paste0(c(letters, LETTERS, 0:9, "/", "_", ".", "~", "-"),
                         collapse = "")) + 1L] <- TRUE
  plain
})

# The segments of the URL path `path` (marked as bytes), percent-decoded
# once and marked as UTF-8.  NULL when an escape is malformed; NA for a
# segment that may name no file: ".", "..", one with "/", "\\", a control
# byte or (on Windows) ":", one that is not UTF-8, or, unless `dotfiles`,
# one that starts with a dot.
url_segments <- function(path, dotfiles) {
  bytes <- as.integer(charToRaw(path))
  n <- length(bytes)
  is_slash <- bytes == 47L
  # Each byte's segment, counted by the slashes before it.
  segment <- cumsum(is_slash)
  # Escapes: "%" and two hexadecimal digits, made one byte.  The digits of
  # one escape cannot start another.
  percent <- seq_len(n)[bytes == 37L]
  if (length(percent)) {
    hi <- hex_value[c(bytes, 0L, 0L)[percent + 1L] + 1L]
    lo <- hex_value[c(bytes, 0L, 0L)[percent + 2L] + 1L]
    if (anyNA(hi) || anyNA(lo)) return(NULL)
    bytes[percent] <- hi * 16L + lo
    escaped <- c(percent + 1L, percent + 2L)
    bytes <- bytes[-escaped]
    is_slash <- is_slash[-escaped]
    segment <- segment[-escaped]
  }
  bytes <- bytes[!is_slash]
  if (!length(bytes)) return(character())
  segment <- segment[!is_slash]
  # The segments are runs of bytes, in order.
  starts <- seq_along(segment)[
    c(TRUE, segment[-1L] != segment[-length(segment)])
  ]
  ends <- c(starts[-1L] - 1L, length(segment))
  decoded <- lapply(seq_along(starts), function(i) bytes[starts[[i]]:ends[[i]]])
  bad <- vapply(decoded, function(b) {
    any(b < 32L | b == 127L | b == 92L | b == 47L) ||
      (!dotfiles && b[[1L]] == 46L) ||
      (length(b) <= 2L && all(b == 46L)) ||
      (on_windows && any(b == 58L))
  }, NA)
  # Bad segments, which may hold a NUL, are never made into strings.
  text <- rep_len(NA_character_, length(decoded))
  text[!bad] <- vapply(decoded[!bad], function(b) rawToChar(as.raw(b)), "")
  text[!bad & !validUTF8(text)] <- NA
  Encoding(text) <- "UTF-8"
  text
}

# The value of each hexadecimal digit, indexed by its byte plus one; NA for
# any other byte.
hex_value <- local({
  value <- rep(NA_integer_, 256L)
  value[utf8ToInt("0123456789") + 1L] <- 0:9
  value[utf8ToInt("abcdef") + 1L] <- 10:15
  value[utf8ToInt("ABCDEF") + 1L] <- 10:15
  value
})
on_windows <- .Platform$OS.type == "windows"

# The real path of the file `path`, NULL when it lies outside the root of
# `config` once symbolic links are resolved.  A path that does not exist
# comes back as it is, inside the root, and is found to be no file when
# it is measured.
real_inside <- function(config, path) {
  if (nchar(path, type = "bytes") > max_path_bytes) return(NULL)
  real <- normalizePath(path, winslash = "/", mustWork = FALSE)
  if (real != config$root && !startsWith(real, config$inside)) {
    return(NULL)
  }
  real
}

# The query string of the request, with its "?", for a Location field;
# empty when there is none, or when it holds control bytes.
query_of <- function(req) {
  query <- req[["QUERY_STRING"]]
  if (!is.character(query) || length(query) != 1L || is.na(query) ||
        !nzchar(query)) {
    return("")
  }
  query <- as_bytes(query)
  if (grepl("[\x01-\x1f\x7f]", query, useBytes = TRUE)) return("")
  if (startsWith(query, "?")) query else paste0("?", query)
}

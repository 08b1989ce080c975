# Representations: what an answer can send, which decide() answers from.
# A representation is a list:
#  - `type`, its media type, and `size`, its length in bytes;
#  - `etag` and `modified` (whole seconds), its validators, NULL where it
#    has none, and `last_modified`, the text of `modified`;
#  - `coding`, the coding that its bytes are stored in, which the answer
#    names (a precompressed sibling), or NULL; `own_coding`, whether the
#    caller's fields name one; `gzip`, whether a whole answer is gzipped on
#    the fly; `vary`, whether the answer depends on Accept-Encoding;
#  - `fields`, the caller's fields, which replace any of the same name;
#  - its bytes: `path` and `info`, a version of a file and its facts, or
#    `bytes` in memory; `entry`, the cache's entry for that version, where
#    answers may be kept;
#  - or else `handoff`, the field that hands a file to a proxy, or
#    `refusal`, the text of a status that sends no representation.

# The representation of a refusal with the status `status`, the short
# text `text` and the fields `fields`.
refusal <- function(status, text, fields = list()) {
  list(status = status, refusal = text, fields = fields)
}
not_found <- refusal(404L, "Not Found")
bad_request <- refusal(400L, "Bad Request")
not_allowed <- refusal(405L, "Method Not Allowed", list(Allow = "GET, HEAD"))

# The answer to a file that changes under every read: one that a client
# may ask for again after a second.
busy <- refusal(503L, "Service Unavailable", list(`Retry-After` = "1"))

# The representation of the version of the file `path` whose facts are
# `info`, and whose entry in the cache is `entry`, for the request `req`
# to the server configured as `config` on the engine `engine`, with the
# caller's fields `fields`: the file itself, a precompressed sibling, or
# the file gzipped on the fly, as the client's Accept-Encoding chooses; or
# the file handed to the proxy in front.
represent_file <- function(config, req, path, info, fields, engine, entry) {
  own <- has_field(fields, "content-encoding")
  if (!is.null(config$handoff)) {
    # A file is handed off by its real path, links resolved, which a
    # directory served has found already.
    real <- if (is.null(config$root)) {
      normalizePath(path, winslash = "/", mustWork = FALSE)
    } else {
      path
    }
    field <- handoff_field(config$handoff, real)
    if (!is.null(field)) {
      return(list(type = file_record(config, entry, path, info)$type,
                  size = 0,
                  handoff = field, coding = NULL, own_coding = own,
                  gzip = FALSE, vary = FALSE, fields = fields))
    }
  }
  record <- file_record(config, entry, path, info)
  choice <- coding_choice(config, req, path, info, record$compressible, own,
                          engine)
  coding <- NULL
  if (!is.null(choice$coding)) {
    variant <- choice$variants[[choice$coding]]
    coding <- choice$coding
    path <- variant$path
    info <- variant$info
    entry <- cache_entry(config$cache, path, info)
    record <- file_record(config, entry, path, info, type = record$type)
  }
  etag <- config$etag
  etag <- if (isTRUE(etag)) record$etag else if (!isFALSE(etag)) etag
  if (!is.null(etag) && !is.null(coding)) {
    etag <- sub("\"$", paste0("-", coding, "\""), etag)
  }
  list(type = record$type, size = info$size, etag = etag,
       modified = record$modified, last_modified = record$last_modified,
       coding = coding, own_coding = own, gzip = choice$gzip,
       vary = choice$varies, fields = fields, path = path, info = info,
       entry = entry)
}

# The representation `rep` made of `bytes`, read through one open of its
# file while the file changed: they are one version, but nothing measured
# by the path can be said to be theirs, so they go without validators.
bytes_representation <- function(rep, bytes) {
  rep$bytes <- bytes
  rep$size <- length(bytes)
  rep$gzip <- rep$gzip && rep$size >= compress_floor
  rep$etag <- rep$modified <- rep$last_modified <- NULL
  rep$path <- rep$info <- rep$entry <- NULL
  rep
}

# The record of the version of the file `path` whose facts are `info`, in
# the server configured as `config`, kept in the cache's `entry` for that
# version where there is one: its media type (`type` when given, else the
# server's, else from its extension) and whether that compresses, its
# entity-tag, and its modification time in whole seconds and as the text
# of Last-Modified.
file_record <- function(config, entry, path, info, type = NULL) {
  record <- entry$record
  if (!is.null(record) && (is.null(type) || identical(record$type, type))) {
    return(record)
  }
  if (is.null(type)) type <- config$type
  if (is.null(type)) type <- file_type(path)
  modified <- floor(info$mtime)
  record <- list(type = type, compressible = is_compressible(type),
                 etag = file_etag(info), modified = modified,
                 last_modified = http_date(modified))
  if (!is.null(entry)) entry$record <- record
  record
}

# A strong entity-tag of the file whose facts are `info`: its size and its
# modification time in microseconds since 1970.
file_etag <- function(info) {
  sprintf("\"%.0f-%.0f\"", info$size, round(info$mtime * 1e6))
}

# The facts of the file or directory `path`: a list of its size, isdir,
# and its mtime and ctime in seconds since 1970, as plain numbers, which
# compare many times faster than date-times; NULL when it is missing, or
# is a file that cannot be read.  Paths that no file system takes are
# refused before file.info(), which warns on them.
path_facts <- function(path) {
  if (!nzchar(path) || nchar(path, type = "bytes") > max_path_bytes ||
        !validEnc(path)) {
    return(NULL)
  }
  # A list, whose fields cost less to read than a data frame's.
  info <- unclass(file.info(path, extra_cols = FALSE))
  if (is.na(info$isdir) || (!info$isdir && file.access(path, 4L) != 0L)) {
    return(NULL)
  }
  info$mtime <- unclass(info$mtime)
  info$ctime <- unclass(info$ctime)
  info
}

# The facts of the file `path`, as path_facts() gives them; NULL for a
# directory too.
file_facts <- function(path) {
  info <- path_facts(path)
  if (is.null(info) || info$isdir) NULL else info
}

# Paths longer than this are no file's: file.info() and normalizePath()
# warn on paths over 4096 bytes.
max_path_bytes <- 4096L

# The facts of two versions of a file agree: its size and its modification
# time.  Its change time is left out: links, made and removed by this
# package too, change it.
same_version <- function(a, b) {
  !is.null(a) && !is.null(b) && a$size == b$size && a$mtime == b$mtime
}

# Whether a file may be handed to httpuv as it is: httpuv sends it to its
# end, so it must not be growing.
is_settled <- function(info) {
  now_seconds() - info$mtime >= settle_seconds
}

# A file modified less than this many seconds ago may still be being
# written: it is never handed to httpuv, which would send what is appended
# to it, past the announced length, and its bytes are not kept.
settle_seconds <- 5

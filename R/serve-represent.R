# Representations: what an answer can send, which decide() answers from.
# A representation is a list:
#  - `type`, its media type, and `size`, its length in bytes;
#  - `etag` and `modified` (whole seconds), its validators, NULL where it
#    has none, and `last_modified`, the text of `modified`;
#  - `coding`, the coding that its bytes are stored in, which the answer
#    names (a precompressed sibling), or NULL; `gzip`, whether a whole
#    answer is gzipped on the fly; `vary`, the names of the request fields
#    that the answer depends on, such as Accept-Encoding, or NULL;
#  - `fields`, the caller's fields, which replace any of the same name;
#  - its bytes: `path` and `info`, a version of a file and its facts, or
#    `bytes` in memory, or `make`, a function that makes them, and the
#    type they go with, once an answer needs them; `entry`, the cache's
#    entry for a file's version, where answers may be kept;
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
# to the server configured as `config`, with the caller's fields `fields`:
# the file itself, a precompressed sibling, or the file gzipped on the fly,
# as the client's Accept-Encoding chooses; or the file handed to the proxy
# in front.
represent_file <- function(config, req, path, info, fields, entry) {
  own <- has_field(fields, "content-encoding")
  record <- file_record(config, entry, path, info)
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
      return(list(type = record$type, size = 0, handoff = field,
                  coding = NULL, gzip = FALSE, vary = NULL, fields = fields))
    }
  }
  # A file coded already is sent as it is.  A body is gzipped in memory,
  # so only a file of up to a piece.
  variants <- if (!is.null(config$precompressed) && !own) {
    file_variants(config, path, info)
  }
  may_gzip <- config$gzip && !own && info$size >= compress_floor &&
    record$compressible && info$size <= piece_bytes
  choice <- coding_choice(req, variants, may_gzip)
  coding <- NULL
  if (!is.null(choice$coding)) {
    variant <- choice$variants[[choice$coding]]
    coding <- choice$coding
    path <- variant$path
    info <- variant$info
    # The sibling's own entry, which keeps its bytes, and its record as a
    # coding of this file, apart from its record as a file of its own.
    entry <- cache_entry(config$cache, path, info)
    record <- coded_record(config, entry, path, info, record$type)
  }
  etag <- config$etag
  etag <- if (isTRUE(etag) || identical(etag, "content")) {
    record$etag
  } else if (!isFALSE(etag)) {
    etag
  }
  if (!is.null(etag) && !is.null(coding)) {
    etag <- sub("\"$", paste0("-", coding, "\""), etag)
  }
  list(type = record$type, size = info$size, etag = etag,
       modified = record$modified, last_modified = record$last_modified,
       coding = coding, gzip = choice$gzip,
       vary = if (choice$varies) "Accept-Encoding", fields = fields,
       path = path, info = info, entry = entry)
}

# The representation of content that a handler computes (serve_content()),
# for the request `req` to the configuration `config`: `body`, its bytes
# and default type (see content_bytes()), or a function that gives them,
# which is called only when the answer needs them, unless the tag is made
# from them; `type`, its media type, or NULL for the default of its bytes;
# `modified`, when it last changed, in whole seconds, or NULL; `fields`,
# the caller's fields.
represent_content <- function(config, req, body, type, modified, fields) {
  own <- has_field(fields, "content-encoding")
  lazy <- is.function(body) && !isTRUE(config$etag)
  if (is.function(body) && !lazy) body <- computed_content(body, config$call)
  rep <- list(type = type, modified = modified,
              last_modified = if (!is.null(modified)) http_date(modified),
              coding = NULL, fields = fields)
  if (lazy) {
    rep$make <- once(function() computed_content(body, config$call))
  } else {
    rep <- with_content(rep, body)
  }
  etag <- config$etag
  rep$etag <- if (isTRUE(etag)) content_etag(rep$bytes) else
    if (!isFALSE(etag)) etag
  # A lazy body's size is not known until it is made: its type alone
  # chooses whether it may be gzipped.
  may_gzip <- config$gzip && !own && !is.null(rep$type) &&
    is_compressible(rep$type) && (lazy || rep$size >= compress_floor)
  choice <- coding_choice(req, NULL, may_gzip)
  rep$gzip <- choice$gzip
  if (choice$varies) rep$vary <- "Accept-Encoding"
  rep
}

# The representation `rep` with the content `content`, its bytes and the
# type they have by default, where `rep` has no type.
with_content <- function(rep, content) {
  rep$bytes <- content$bytes
  rep$size <- length(content$bytes)
  if (is.null(rep$type)) rep$type <- content$type
  rep
}

# A strong entity-tag of the bytes `bytes`: their length and their 64-bit
# xxHash, the same for the same bytes in every R process and on every
# machine.
content_etag <- function(bytes) {
  sprintf("\"%.0f-%s\"", length(bytes),
          digest::digest(bytes, "xxhash64", serialize = FALSE))
}

# The function `f`, called once at most: its value, kept.
once <- function(f) {
  value <- NULL
  function() {
    if (is.null(value)) value <<- f()
    value
  }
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
# version where there is one: its media type (the server's, else from its
# extension) and whether that compresses, its entity-tag, and its
# modification time in whole seconds and as the text of Last-Modified.
file_record <- function(config, entry, path, info) {
  record <- entry$record
  if (!is.null(record)) return(record)
  type <- config$type
  if (is.null(type)) type <- file_type(path, config$charset)
  record <- version_record(config, entry, path, type, info)
  if (!is.null(entry)) entry$record <- record
  record
}

# The record of the version of a precompressed sibling whose facts are
# `info` as a coding of a file of the type `type`, kept in the sibling's
# `entry` beside, never in place of, its record as a file of its own: the
# sibling's URL names a representation of another type.
coded_record <- function(config, entry, path, info, type) {
  record <- entry$coded
  if (!is.null(record) && identical(record$type, type)) return(record)
  record <- version_record(config, entry, path, type, info)
  if (!is.null(entry)) entry$coded <- record
  record
}

# The record of the version of the file `path` whose facts are `info`, of
# the type `type`, for the server `config` whose cache keeps `entry` for
# that version: its tag is made from its size and modification time, or,
# with etag = "content", from its bytes (see content_tag()).
version_record <- function(config, entry, path, type, info) {
  modified <- floor(info$mtime)
  etag <- file_etag(info)
  if (identical(config$etag, "content")) {
    etag <- content_tag(config, entry, path, info, etag)
  }
  list(type = type, compressible = is_compressible(type), etag = etag,
       modified = modified, last_modified = http_date(modified))
}

# The tag made from the bytes of the version of the file `path` whose
# facts are `info`, the same on every machine that holds the same bytes,
# as replicas behind a balancer do: for a file of up to a piece, its
# length and XXH64, as serve_content() makes them, read once for the
# version and kept with its bytes in the cache's `entry`; for a larger
# one, its length and the XXH64 of the XXH64s of its pieces, made once in
# the background (hash_in_background()), `made` (the tag of its size and
# time) until it is ready, so that no answer waits for a hash of all of
# it.  `made` too where the file changes under its read.
content_tag <- function(config, entry, path, info, made) {
  if (!is.null(entry$content_tag)) return(entry$content_tag)
  if (info$size > piece_bytes) {
    if (!is.null(entry)) hash_in_background(entry, path, info)
    return(made)
  }
  bytes <- entry$bytes
  if (is.null(bytes)) {
    read <- read_verified(path, info)
    if (!read$same) return(made)
    bytes <- read$bytes
    keep_bytes(config$cache, entry, bytes)
  }
  tag <- content_etag(bytes)
  if (!is.null(entry)) entry$content_tag <- tag
  tag
}

# Makes the tag of the bytes of the version of the file `path` whose facts
# are `info`, a piece per turn of the event loop, from a version pinned,
# and puts it in the record of `entry` once it is whole, when the file is
# still that version; the answers kept with the tag before go.
hash_in_background <- function(entry, path, info) {
  if (isTRUE(entry$hashing)) return(invisible())
  entry$hashing <- TRUE
  pinned <- pin_version(path)
  if (is.null(pinned) || !same_version(pinned$info, info)) {
    return(release_pin(pinned))
  }
  con <- version_connection(pinned)
  if (!is.null(pinned$link)) release_link(pinned$link)
  if (is.null(con)) return(invisible())
  hashes <- character(ceiling(info$size / piece_bytes))
  k <- 0L
  turn <- function() {
    bytes <- quietly(readBin(con, "raw", piece_bytes))
    if (length(bytes) && k < length(hashes)) {
      k <<- k + 1L
      hashes[[k]] <<- digest::digest(bytes, "xxhash64", serialize = FALSE)
      return(later::later(turn))
    }
    close(con)
    # A file that was cut or grew under the hash has no tag of its bytes.
    if (k != length(hashes) || length(bytes)) return(invisible())
    tag <- sprintf("\"%.0f-%s\"", info$size,
                   digest::digest(paste(hashes, collapse = ""), "xxhash64",
                                  serialize = FALSE))
    entry$content_tag <- tag
    if (!is.null(entry$record)) entry$record$etag <- tag
    if (!is.null(entry$coded)) entry$coded$etag <- tag
    entry$answers <- list()
  }
  later::later(turn)
  invisible()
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

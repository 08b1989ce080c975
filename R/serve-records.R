# What a server knows of the files it serves: their facts, measured on each
# request, and records of what each version's facts give (its media type
# and validators), which a configured server keeps between requests, with
# the bytes of small files that have settled.  A record is found again only
# for the same version: a file that changes is seen on the next request.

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

# A strong entity-tag of the file whose facts are `info`: its size and its
# modification time in microseconds since 1970.
file_etag <- function(info) {
  sprintf("\"%.0f-%.0f\"", info$size, round(info$mtime * 1e6))
}

# Records kept between requests: by path, each the record of one version
# of a file; with their count and the bytes of the bodies they keep.
new_records <- function() {
  records <- new.env(parent = emptyenv())
  records$files <- new.env(parent = emptyenv())
  records$count <- 0L
  records$bytes <- 0
  records
}

# At most this many records are kept, and bodies of at most this many
# bytes in all, of files of at most `piece_bytes` each.  A server that
# reaches either forgets them all and starts again.
max_records <- 4096L
max_kept_bytes <- 64 * 2^20

# The record of the version of the file `path` whose facts are `info`: its
# size and modification time, its media type and whether that compresses,
# its entity-tag and the time and text of its Last-Modified field.  Found
# in `records` when they hold it, and else made, and kept there when there
# are records.
file_record <- function(records, path, info) {
  if (!is.null(records)) {
    record <- records$files[[path]]
    if (!is.null(record) && record$size == info$size &&
          record$mtime == info$mtime) {
      return(record)
    }
  }
  modified <- floor(info$mtime)
  type <- file_type(path)
  record <- list(size = info$size, mtime = info$mtime, type = type,
                 compressible = is_compressible(type), etag = file_etag(info),
                 modified = modified, last_modified = http_date(modified),
                 ctime = NULL, bytes = NULL, answer_keys = character(),
                 answers = list(), next_answer = 1L)
  if (!is.null(records)) keep_record(records, path, record)
  record
}

# Keeps `record` for `path` in `records`, in place of any other.
keep_record <- function(records, path, record) {
  old <- records$files[[path]]
  if (is.null(old)) {
    if (records$count >= max_records) forget_records(records)
    records$count <- records$count + 1L
  } else {
    records$bytes <- records$bytes - length(old$bytes)
  }
  records$bytes <- records$bytes + length(record$bytes)
  assign(path, record, envir = records$files)
}

forget_records <- function(records) {
  records$files <- new.env(parent = emptyenv())
  records$count <- 0L
  records$bytes <- 0
}

# The bytes kept of the file `path` whose facts are `info`, NULL when none
# are.  They are kept for the version of its change time too, which every
# write changes, also one that puts the modification time back.
kept_bytes <- function(records, path, info) {
  if (is.null(records)) return(NULL)
  record <- records$files[[path]]
  if (is.null(record) || is.null(record$bytes) ||
        record$size != info$size || record$mtime != info$mtime ||
        record$ctime != info$ctime) {
    return(NULL)
  }
  record$bytes
}

# Keeps `bytes`, the whole of the file `path` whose facts are `info`, when
# neither its content nor its change time has changed for `settle_seconds`:
# any change after that gives a later change time, so kept bytes cannot be
# mistaken for another version's.
keep_bytes <- function(records, path, info, bytes) {
  if (is.null(records) || records$bytes + length(bytes) > max_kept_bytes) {
    return(invisible())
  }
  now <- now_seconds()
  if (now - info$ctime < settle_seconds || now - info$mtime < settle_seconds) {
    return(invisible())
  }
  record <- file_record(records, path, info)
  record$ctime <- info$ctime
  record$bytes <- bytes
  keep_record(records, path, record)
}

# Answers kept for a version: for a GET or HEAD of the whole file with no
# precondition but If-None-Match, the answer is the same for every request
# with the same Accept-Encoding and the same fields of the caller: a 304
# when If-None-Match is the tag, else the file.  So the 304 is kept for the
# version's size and modification time, and the answer to a GET, with the
# HEAD that goes with it, with the version's kept bytes, for the last
# `answers_per_record` values of Accept-Encoding.
answers_per_record <- 8L

# The key under which the answer to the request `req` (method `method`)
# can be kept or found, in the server configured as `config`: its
# Accept-Encoding field, "" when it has none; NULL when the answer may not
# be kept, as for a range, a precondition other than If-None-Match, or a
# file with precompressed siblings, whose facts are measured anew.
answer_key <- function(config, req, method) {
  if (is.null(config$records) || !is.null(config$precompressed) ||
        (method != "GET" && method != "HEAD") ||
        !is.null(req[["HTTP_RANGE"]]) || !is.null(req[["HTTP_IF_MATCH"]]) ||
        !is.null(req[["HTTP_IF_MODIFIED_SINCE"]]) ||
        !is.null(req[["HTTP_IF_UNMODIFIED_SINCE"]])) {
    return(NULL)
  }
  coding <- req[["HTTP_ACCEPT_ENCODING"]]
  if (is.null(coding)) return("")
  if (is.character(coding) && length(coding) == 1L && !is.na(coding)) coding
}

# The answer kept for the request `req` (method `method`) for the file
# `found` (its path, name and facts), NULL when there is none.
kept_answer <- function(config, req, method, found) {
  key <- answer_key(config, req, method)
  if (is.null(key)) return(NULL)
  record <- config$records$files[[found$path]]
  info <- found$info
  if (is.null(record) || record$size != info$size ||
        record$mtime != info$mtime) {
    return(NULL)
  }
  i <- match(key, record$answer_keys)
  if (is.na(i)) return(NULL)
  kept <- record$answers[[i]]
  if (!is.null(config$headers_of) &&
        !identical(caller_fields(config, found$rel), kept$caller)) {
    return(NULL)
  }
  tag <- req[["HTTP_IF_NONE_MATCH"]]
  if (!is.null(tag)) {
    return(if (identical(tag, kept$etag)) kept$not_modified)
  }
  # A body kept for another change time may be another version's.
  if (is.null(kept$answer) || record$ctime != info$ctime) return(NULL)
  if (method == "HEAD") kept$head else kept$answer
}

# Keeps the answers to a request planned as `plan` for the file `path`:
# the 304 that goes with it and, when `answer` is given, the answer to its
# GET and the HEAD that goes with that, provided its body is the bytes kept
# of that version.
keep_answer <- function(records, path, plan, answer = NULL) {
  record <- records$files[[path]]
  info <- plan$info
  if (is.null(record) || record$size != info$size ||
        record$mtime != info$mtime) {
    return(invisible())
  }
  kept <- list(etag = plan$validators$ETag, caller = plan$caller,
               not_modified = list(status = 304L,
                                   headers = plan$not_modified))
  i <- match(plan$key, record$answer_keys)
  before <- if (!is.na(i)) record$answers[[i]]
  if (is.na(i)) {
    i <- record$next_answer
    record$next_answer <- i %% answers_per_record + 1L
  }
  if (!is.null(answer) && !is.null(record$bytes) &&
        record$ctime == info$ctime) {
    head <- answer$headers
    if (plan$gzip) {
      head$`Content-Encoding` <- "gzip"
    } else {
      head$`Content-Length` <- format_bytes(info$size)
    }
    kept$answer <- answer
    kept$head <- list(status = 200L, headers = head)
  } else if (identical(before[c("etag", "caller")],
                       kept[c("etag", "caller")])) {
    # A 304 leaves the answer kept beside it.
    kept$answer <- before$answer
    kept$head <- before$head
  }
  record$answer_keys[[i]] <- plan$key
  record$answers[[i]] <- kept
  assign(path, record, envir = records$files)
}

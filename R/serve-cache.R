# What a file server keeps between requests: one cache, bounded, whose
# least recently used entries go first.  An entry is kept by the path of
# a file for one version of it, its size, modification time and change
# time, and holds what that version gives: its record (media type and
# validators), its bytes, and the answers that decide() gave for it.  A
# request measures its file again, and a version that differs in any of
# the three replaces the entry whole, so that nothing kept can answer for
# another version: every write changes the change time, also one that puts
# the size and the modification time back.  A file larger than a piece,
# whose bytes are never kept, is kept by its size and modification time,
# as its tag is made: the links that pin its versions change its change
# time at every request, and the tag of its bytes is made once for all.
#
# The bounds are options, read when the server is made:
#  - tavrik.cache_files, the files (entries) kept, 4096 by default;
#  - tavrik.cache_mib, the MiB of file bytes kept, 64 by default, of files
#    of up to a piece (1 MiB) each, whose content and change time have not
#    changed for settle_seconds.
# Past a bound, the least recently used eighth is dropped: entries past the
# first, bytes (and the answers that hold them) past the second.

default_cache_files <- 4096L
default_cache_mib <- 64

# A new cache for the exported function whose call is `call`, sized by the
# options; an error of that call when an option is no size.
new_cache <- function(call) {
  files <- getOption("tavrik.cache_files", default_cache_files)
  mib <- getOption("tavrik.cache_mib", default_cache_mib)
  if (!is_count(files, 0)) {
    abort(sprintf(paste("The option tavrik.cache_files must be a whole",
                        "number of files from 0 up, not %s."),
                  show_count(files)), call)
  }
  if (!is.numeric(mib) || length(mib) != 1L || is.na(mib) || mib < 0 ||
        is.object(mib) || !is.finite(mib)) {
    abort(sprintf(paste("The option tavrik.cache_mib must be a number of",
                        "MiB from 0 up, not %s."), show_count(mib)), call)
  }
  cache <- new.env(parent = emptyenv())
  cache$entries <- new.env(parent = emptyenv())
  cache$count <- 0L
  cache$bytes <- 0
  cache$tick <- 0
  cache$max_files <- files
  cache$max_bytes <- mib * 2^20
  cache
}

# The entry of `cache` for the version of the file `path` whose facts are
# `info`, marked as just used: the one kept, or else a new one, empty, in
# place of any other version's.  NULL without a cache.
cache_entry <- function(cache, path, info) {
  if (is.null(cache)) return(NULL)
  tick <- cache$tick + 1
  cache$tick <- tick
  entry <- cache$entries[[path]]
  if (is_entry_of(entry, info)) {
    entry$used <- tick
    return(entry)
  }
  if (!is.null(entry)) {
    cache$bytes <- cache$bytes - kept_bytes(entry)
  } else {
    if (cache$count >= cache$max_files) evict_entries(cache)
    if (cache$max_files == 0L) return(NULL)
    cache$count <- cache$count + 1L
  }
  entry <- new.env(parent = emptyenv())
  entry$size <- info$size
  entry$mtime <- info$mtime
  entry$ctime <- info$ctime
  entry$used <- tick
  entry$answers <- list()
  assign(path, entry, envir = cache$entries)
  entry
}

# Whether `entry` is that of the version of a file whose facts are `info`:
# its size, modification time and, for a file of up to a piece, change
# time.
is_entry_of <- function(entry, info) {
  !is.null(entry) && entry$size == info$size && entry$mtime == info$mtime &&
    (entry$ctime == info$ctime || info$size > piece_bytes)
}

# Keeps `bytes`, the whole of the version of `entry`, when neither its
# content nor its change time has changed for settle_seconds: any change
# after that gives a later change time, so kept bytes cannot be mistaken
# for another version's.
keep_bytes <- function(cache, entry, bytes) {
  if (is.null(entry) || !is.null(entry$bytes) ||
        length(bytes) > cache$max_bytes || !settled_version(entry)) {
    return(invisible())
  }
  entry$bytes <- bytes
  cache$bytes <- cache$bytes + length(bytes)
  if (cache$bytes > cache$max_bytes) evict_bytes(cache)
}

# Keeps `gzipped`, the bytes kept of the version of `entry` gzipped, with
# them: it is counted with them, and dropped with them.
keep_gzipped <- function(cache, entry, gzipped) {
  if (is.null(entry$bytes)) return(invisible())
  entry$gzipped <- gzipped
  cache$bytes <- cache$bytes + length(gzipped)
  if (cache$bytes > cache$max_bytes) evict_bytes(cache)
}

settled_version <- function(entry) {
  now <- now_seconds()
  now - entry$ctime >= settle_seconds && now - entry$mtime >= settle_seconds
}

# The key of the answer that the request `req` (method `method`) gets, for
# answers that depend on nothing else of the request and on the file's
# version: a GET or HEAD with no Range and no precondition but
# If-None-Match, keyed by its method, Accept-Encoding and If-None-Match.
# NULL for any other request.
answer_key <- function(req, method) {
  coding <- req[["HTTP_ACCEPT_ENCODING"]]
  tag <- req[["HTTP_IF_NONE_MATCH"]]
  if ((method != "GET" && method != "HEAD") ||
        !is.null(req[["HTTP_RANGE"]]) || !is.null(req[["HTTP_IF_MATCH"]]) ||
        !is.null(req[["HTTP_IF_MODIFIED_SINCE"]]) ||
        !is.null(req[["HTTP_IF_UNMODIFIED_SINCE"]]) ||
        (!is.null(coding) && (!is.character(coding) ||
                                length(coding) != 1L || is.na(coding))) ||
        (!is.null(tag) && (!is.character(tag) || length(tag) != 1L ||
                             is.na(tag)))) {
    return(NULL)
  }
  # Each field with its length, so that no two requests share a key.
  paste0(method,
         if (is.null(coding)) " -" else
           paste0(" ", nchar(coding, "bytes"), ":"),
         coding,
         if (is.null(tag)) " -" else paste0(" ", nchar(tag, "bytes"), ":"), tag)
}

# The answer kept in the cache of the server configured as `config` under
# the key `key` (see answer_key(), NULL for a request whose answer is not
# kept) for the file `found` (its `path` and facts `info`) with the
# caller's fields `fields`, NULL when there is none: kept for the same
# version, key and fields.
kept_answer <- function(config, key, found, fields) {
  if (is.null(key)) return(NULL)
  cache <- config$cache
  entry <- cache$entries[[found$path]]
  if (!length(entry$answers) || !is_entry_of(entry, found$info)) return(NULL)
  kept <- entry$answers[[key]]
  if (is.null(kept) || !identical(kept$fields, fields)) return(NULL)
  tick <- cache$tick + 1
  cache$tick <- tick
  entry$used <- tick
  kept$answer
}

# Keeps `answer`, which decide() and deliver() gave for the version of
# `entry` under `key` with the caller's fields `fields`, when it is the
# same for every such request: its caller makes sure that its body is
# none, or made of the bytes kept of that version, and it is kept only
# while its modification time, `modified`, is not in the future, which
# would count as now.  An entry keeps the answers of its last
# `answers_per_entry` keys.
keep_answer <- function(entry, key, fields, answer, modified) {
  if (is.null(modified) || modified > now_seconds()) return(invisible())
  answers <- entry$answers
  answers[[key]] <- list(fields = fields, answer = answer)
  if (length(answers) > answers_per_entry) answers <- answers[-1L]
  entry$answers <- answers
}
answers_per_entry <- 8L

# Drops the least recently used eighth of the entries of `cache`.
evict_entries <- function(cache) {
  used <- unlist(eapply(cache$entries, `[[`, "used"))
  if (!length(used)) return(invisible())
  drop <- names(used)[order(used)][seq_len(max(1L, length(used) %/% 8L))]
  for (path in drop) {
    cache$bytes <- cache$bytes - kept_bytes(cache$entries[[path]])
  }
  rm(list = drop, envir = cache$entries)
  cache$count <- cache$count - length(drop)
}

# Drops the bytes, and the answers that hold them, of the least recently
# used entries of `cache` until they take at most seven eighths of its
# bound.
evict_bytes <- function(cache) {
  sizes <- unlist(eapply(cache$entries, kept_bytes))
  sizes <- sizes[sizes > 0]
  used <- unlist(eapply(cache$entries, `[[`, "used"))[names(sizes)]
  over <- cache$bytes - cache$max_bytes * 7 / 8
  for (path in names(sizes)[order(used)]) {
    if (over <= 0) break
    entry <- cache$entries[[path]]
    entry$answers <- Filter(function(kept) is.null(kept$answer$body),
                            entry$answers)
    entry$bytes <- entry$gzipped <- NULL
    cache$bytes <- cache$bytes - sizes[[path]]
    over <- over - sizes[[path]]
  }
}

# The bytes that `entry` keeps: those of its version, and their gzip.
kept_bytes <- function(entry) length(entry$bytes) + length(entry$gzipped)

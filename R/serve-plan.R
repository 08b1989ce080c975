# One plan per request: what a request for a file gets, decided from the
# file's facts before any of it is read.  In order: the representation (the
# file, a precompressed sibling, or the file gzipped by httpuv), its
# validators, the status that the preconditions give, and the ranges.

# What the request `req` (method `method`) gets from the file `path` (named
# `rel` by the request) of the server configured as `config`, planned from
# its facts, `info` or measured now: NULL when it is no file that can be
# read; else the status that its preconditions give (200, 304 or 412), the
# fields of that answer, the representation chosen (`path`, its facts
# `info`, and whether httpuv gzips it, `gzip`), its media type, and the
# ranges of a Range field that counts (NULL for the whole file, no row when
# none is satisfiable; always NULL with `whole_only`).
plan_file <- function(config, req, method, path, rel, info, whole_only) {
  if (is.null(info)) info <- file_facts(path)
  if (is.null(info)) return(NULL)
  record <- file_record(config$records, path, info)
  type <- record$type
  compressible <- record$compressible
  if (!is.null(config$type)) {
    type <- config$type
    compressible <- is_compressible(type)
  }
  headers <- caller_fields(config, rel)
  own <- has_field(headers, "content-encoding")
  choice <- coding_choice(config, req, path, info, compressible, own)
  fields <- list(`Content-Type` = type, `Accept-Ranges` = "bytes")
  if (choice$varies) fields$Vary <- "Accept-Encoding"
  coding <- NULL
  if (!is.null(choice$coding)) {
    variant <- choice$variants[[choice$coding]]
    coding <- choice$coding
    path <- variant$path
    info <- variant$info
    record <- file_record(config$records, path, info)
    fields$`Content-Encoding` <- coding
  }
  plan <- file_plan(req, method, record, config$etag, coding,
                    config$max_ranges, choice$gzip, whole_only)
  if (plan$status == 304L) {
    fields <- fields[names(fields) == "Vary"]
  }
  plan$fields <- with_fields(c(fields, plan$validators), headers)
  # The answer to such a request may be kept, with the 304 that goes with
  # it.
  plan$key <- if (!own) answer_key(config, req, method)
  if (!is.null(plan$key)) {
    plan$caller <- headers
    plan$not_modified <- with_fields(
      c(fields[names(fields) == "Vary"], plan$validators), headers
    )
  }
  plan$path <- path
  plan$info <- info
  plan$type <- type
  plan$gzip <- choice$gzip && is.null(plan$ranges)
  plan$coded <- own || !is.null(coding)
  plan
}

# What the request `req` (method `method`) gets from the version of a file
# whose record is `record`, stored in the content coding `coding` (NULL for
# none): its validators, made from the record, the status that its
# preconditions give (200, 304 or 412), and the ranges of a Range field
# that counts (NULL for the whole file; no row when none is satisfiable).
# `etag` is the caller's entity-tag, NULL for the record's, or FALSE for
# none.  When `gzip` tells that a whole file would be compressed on the
# fly, its entity-tag is weak: compressed anew on every request, the bytes
# may differ.  A range is never compressed, and keeps the strong tag that
# If-Range compares.
file_plan <- function(req, method, record, etag, coding, max_ranges, gzip,
                      whole_only = FALSE) {
  modified <- record$modified
  last_modified <- record$last_modified
  # A modification time in the future counts as now.
  if (modified > now_seconds()) {
    modified <- not_after_now(modified)
    last_modified <- http_date(modified)
  }
  if (is.null(etag)) etag <- record$etag
  if (!isFALSE(etag) && !is.null(coding)) {
    etag <- sub("\"$", paste0("-", coding, "\""), etag)
  }
  validators <- list(`Last-Modified` = last_modified)
  outcome <- precondition_outcome(req, method, if (!isFALSE(etag)) etag,
                                  modified, exists = TRUE)
  range <- req[["HTTP_RANGE"]]
  ranges <- if (outcome$range_counts && !whole_only && length(range) == 1L &&
                  record$size) {
    read_ranges(range, record$size, max_ranges)
  }
  if (!isFALSE(etag)) {
    validators$ETag <- if (gzip && is.null(ranges)) weak_etag(etag) else etag
  }
  list(status = outcome$status, validators = validators, ranges = ranges)
}

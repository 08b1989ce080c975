# The one place where an answer is decided.  Every answer of a file server,
# of serve_file() and of serve_content() comes from decide(): refusals,
# handoffs, 304, 412, 416, HEAD, ranges, media chunks and the whole
# representation, on every engine.  It reads top to bottom, as Go's
# serveContent does: what is refused, what a proxy sends, the
# preconditions, the ranges, then the fields and the body.  What it gives
# is a plan: the status, every field, and what the body is made of, which
# deliver() turns into bytes for the engine (serve-body.R).

# The answer to the request `req` (method `method`) from the
# representation `rep` (see serve-represent.R), for the server configured
# as `config` on the engine `engine`: a list of the `status`, the
# `headers`, and the `body`, which is NULL when there is none, a string
# for a short text, or the plan of a representation's bytes: its `parts`
# (raw vectors, and c(start, end) ranges of the representation), their
# `total` bytes, whether they are all of the representation (`whole`, for a
# 200 and for a 206 of all of it), and whether the engine is to `compress`
# them with gzip.
decide <- function(rep, req, method, config, engine) {
  head <- method == "HEAD"
  # A short text goes as it is: httpuv would gzip it for a client whose
  # Accept-Encoding holds "gzip", even gzip;q=0, and without Vary, which a
  # shared cache could hand to a client that cannot decode it.
  refuse <- function(status, text, fields = list()) {
    if (engine$gzips && httpuv_gzips(req)) {
      fields$`Content-Encoding` <- "identity"
    }
    short_answer(status, text, fields, head)
  }
  if (!is.null(rep$refusal)) {
    return(refuse(rep$status, rep$refusal, rep$fields))
  }
  if (!is.null(rep$handoff)) {
    # The proxy evaluates the preconditions and ranges, from the client's
    # own request, with validators of its own.
    answer <- list(status = 200L,
                   headers = answer_fields(rep, req, 200L, NULL, head, engine))
    if (!head) answer$body <- ""
    return(answer)
  }

  # A modification time in the future counts as now.
  modified <- rep$modified
  if (!is.null(modified) && modified > now_seconds()) {
    rep$modified <- modified <- not_after_now(modified)
    rep$last_modified <- http_date(modified)
  }
  outcome <- precondition_outcome(req, method, rep$etag, modified,
                                  exists = TRUE)
  if (outcome$status == 304L) {
    return(list(status = 304L,
                headers = answer_fields(rep, req, 304L, NULL, head, engine)))
  }
  if (outcome$status == 412L) {
    return(refuse(412L, "Precondition Failed"))
  }
  # The bytes of computed content are made once the answer needs them.
  if (!is.null(rep$make)) rep <- with_content(rep, rep$make())

  ranges <- if (outcome$range_counts && rep$size > 0) {
    read_ranges(req[["HTTP_RANGE"]], rep$size, config$max_ranges)
  }
  if (!is.null(ranges) && !nrow(ranges)) {
    return(refuse(416L, "Range Not Satisfiable", list(
      `Content-Range` = paste0("bytes */", format_bytes(rep$size))
    )))
  }
  if (!is.null(ranges)) {
    ranges <- sendable_ranges(ranges, rep, req, config, engine)
  }
  whole <- is.null(ranges)
  # A 206 of all of it is sent as the whole representation, with no copy.
  all_of_it <- whole || (nrow(ranges) == 1L && ranges[[1L, 1L]] == 0 &&
                           ranges[[1L, 2L]] == rep$size - 1)
  if (all_of_it && needs_copy(rep, rep$size, TRUE, engine) &&
        !copy_fits(rep$size, config$call)) {
    # A large file that may still be growing is copied as announced, and
    # there is no room for the copy now.
    return(refuse(503L, "Service Unavailable",
                  list(`Retry-After` = format_bytes(settle_seconds))))
  }

  status <- if (whole) 200L else 206L
  # An engine that measures a HEAD by the body it is handed gets the body
  # of an answer gzipped on the fly, whose length only its bytes tell.
  if (head && engine$head_body && whole && rep$gzip) head <- FALSE
  if (head) {
    return(list(status = status,
                headers = answer_fields(rep, req, status, ranges, TRUE,
                                        engine)))
  }
  boundary <- if (!whole && nrow(ranges) > 1L) random_boundary()
  parts <- if (all_of_it) {
    list(c(0, rep$size - 1))
  } else if (is.null(boundary)) {
    list(ranges[1L, ])
  } else {
    byteranges_parts(ranges, rep$size, rep$type, boundary)
  }
  list(status = status,
       headers = answer_fields(rep, req, status, ranges, FALSE, engine,
                               boundary),
       body = list(parts = parts,
                   total = if (all_of_it) rep$size else parts_bytes(parts),
                   whole = all_of_it,
                   compress = whole && rep$gzip && !engine$gzips))
}

# The ranges of `ranges` (satisfiable ones) that the answer sends, NULL for
# the whole representation.  A media element asks again for what it still
# needs, so it gets a bounded part of a long range: a seek costs one chunk,
# not the rest of the file, and a player that leaves leaves little behind.
# Where the engine needs a copy of a large part of a file and the copy does
# not fit, a media request gets a chunk that is read into memory, and any
# other request the whole representation, which needs no copy.
sendable_ranges <- function(ranges, rep, req, config, engine) {
  if (nrow(ranges) == 1L && is_media_request(req)) {
    chunk <- config$media_chunk
    if (needs_copy(rep, min(chunk, ranges[[1L, 2L]] - ranges[[1L, 1L]] + 1),
                   FALSE, engine) && !copy_fits(chunk, config$call)) {
      chunk <- piece_bytes
    }
    ranges[[1L, 2L]] <- min(ranges[[1L, 2L]], ranges[[1L, 1L]] + chunk - 1)
    return(ranges)
  }
  total <- sum(ranges[, 2L] - ranges[, 1L] + 1)
  if (nrow(ranges) == 1L && total == rep$size) {
    # All of it, which needs no copy when whole: sent as a 206 all the same.
    return(ranges)
  }
  if (needs_copy(rep, total, FALSE, engine) &&
        !copy_fits(total, config$call)) {
    return(NULL)
  }
  ranges
}

# Whether `total` bytes of the representation `rep` (`whole` or not) must
# be copied for the engine `engine` to send them: an engine that cannot
# send part of a file (httpuv) sends a part of more than a piece from a
# copy, and a whole file that may still be growing too, as it sends a
# file to its end.  Bytes in memory, and engines that send parts, need
# none.
needs_copy <- function(rep, total, whole, engine) {
  !engine$partial && is.null(rep$bytes) && total > piece_bytes &&
    (!whole || !is_settled(rep$info))
}

# Every field of the answer with status `status` (200, 206 or 304) from
# the representation `rep` (its modification time not in the future),
# sending the ranges `ranges` (NULL for the
# whole), for a HEAD when `head`, framed by `boundary` when there are
# several parts.  The fields of the caller, `rep$fields`, replace those of
# the same name; the fields that frame the body come last, and are the
# engine's where it frames bodies itself.
answer_fields <- function(rep, req, status, ranges, head, engine,
                          boundary = NULL) {
  whole <- is.null(ranges)
  gzip <- whole && rep$gzip
  fields <- list()
  if (status != 304L) fields$`Content-Type` <- rep$type
  if (is.null(rep$handoff) && status != 304L) fields$`Accept-Ranges` <- "bytes"
  if (length(rep$vary)) {
    fields$Vary <- if (length(rep$vary) == 1L) rep$vary else
      paste(rep$vary, collapse = ", ")
  }
  # Where a stored coding is named, and where the engine compresses.
  coding <- rep$coding
  if (is.null(coding) && gzip && !engine$gzips && status != 304L) {
    coding <- "gzip"
  }
  if (!is.null(coding) && status != 304L) fields$`Content-Encoding` <- coding
  if (!is.null(rep$handoff)) {
    fields <- c(fields, rep$handoff)
  } else {
    if (!is.null(rep$modified)) fields$`Last-Modified` <- rep$last_modified
    # Compressed anew on every request, the bytes may differ: the tag is
    # weak.  A range is never compressed, and keeps the strong tag that
    # If-Range compares.
    if (!is.null(rep$etag)) {
      fields$ETag <- if (gzip) weak_etag(rep$etag) else rep$etag
    }
  }
  caller <- rep$fields
  if (status == 304L) {
    # A 304 has no body to name.
    if (has_field(caller, "content-disposition")) {
      caller <- caller[ascii_lower(names(caller)) != "content-disposition"]
    }
    return(with_fields(fields, caller))
  }
  fields <- with_fields(fields, caller)

  # httpuv gzips any body without Content-Encoding for a client whose
  # Accept-Encoding holds "gzip": a body that must go as it is says so,
  # and so does the HEAD that goes with it.
  if (engine$gzips && !gzip && !rep$own_coding && is.null(rep$coding) &&
        httpuv_gzips(req)) {
    fields$`Content-Encoding` <- "identity"
  }
  if (head && gzip) fields$`Content-Encoding` <- "gzip"
  if (!whole && is.null(boundary)) {
    fields$`Content-Range` <- content_range(ranges[1L, ], rep$size)
  }
  if (!is.null(boundary)) {
    fields$`Content-Type` <- paste0("multipart/byteranges; boundary=",
                                    boundary)
  }
  # A HEAD has no body to measure: the length of its GET's, unless that
  # is compressed on the fly, or handed off.
  if (head && !gzip && is.null(rep$handoff)) {
    fields$`Content-Length` <- format_bytes(rep$size)
  }
  fields
}

# An answer with a short text for a status that sends no representation,
# with the fields `fields`.  For a HEAD (`head`), the text's length and no
# body: httpuv sends any body it is given, and one after a HEAD breaks the
# client's next request on the connection.
short_answer <- function(status, text, fields = list(), head = FALSE) {
  headers <- c(list(`Content-Type` = "text/plain; charset=utf-8"), fields)
  if (head) {
    headers$`Content-Length` <- format_bytes(nchar(text, type = "bytes"))
    return(list(status = status, headers = headers))
  }
  list(status = status, headers = headers, body = text)
}

# Whether the request comes from a media element, by its Sec-Fetch-Dest
# field (Fetch Metadata), which browsers send with every request.
is_media_request <- function(req) {
  dest <- req[["HTTP_SEC_FETCH_DEST"]]
  is.character(dest) && length(dest) == 1L && !is.na(dest) &&
    (dest == "video" || dest == "audio" || dest == "track")
}

# A number of bytes as the digits of a header field, for any size.
format_bytes <- function(n) sprintf("%.0f", n)

content_range <- function(range, size) {
  sprintf("bytes %.0f-%.0f/%.0f", range[[1L]], range[[2L]], size)
}

# The fields `fields` with those of `extra` added, each replacing a field of
# the same name in any case.
with_fields <- function(fields, extra) {
  if (!length(extra)) return(fields)
  given <- ascii_lower(names(extra))
  fields <- fields[!ascii_lower(names(fields)) %in% given]
  c(fields, extra)
}

# Whether the fields `fields` have the field `name` (in lower case), in any
# case.
has_field <- function(fields, name) {
  length(fields) > 0L && name %in% ascii_lower(names(fields))
}

# The parts of the multipart/byteranges body of the ranges `ranges` of a
# representation of `size` bytes (RFC 9110, section 14.6): each part has
# its Content-Type and Content-Range, and the parts are framed by
# `boundary`.
byteranges_parts <- function(ranges, size, type, boundary) {
  heads <- sprintf("--%s\r\nContent-Type: %s\r\nContent-Range: %s\r\n\r\n",
                   boundary, type,
                   vapply(seq_len(nrow(ranges)), function(i) {
                     content_range(ranges[i, ], size)
                   }, ""))
  heads[-1L] <- paste0("\r\n", heads[-1L])
  parts <- vector("list", 2L * nrow(ranges) + 1L)
  parts[2L * seq_len(nrow(ranges)) - 1L] <- lapply(heads, charToRaw)
  parts[2L * seq_len(nrow(ranges))] <- lapply(seq_len(nrow(ranges)),
                                              function(i) ranges[i, ])
  parts[[length(parts)]] <- charToRaw(sprintf("\r\n--%s--\r\n", boundary))
  parts
}

# The bytes that `parts` make up.
parts_bytes <- function(parts) {
  sum(vapply(parts, function(part) {
    if (is.raw(part)) length(part) else part[[2L]] - part[[1L]] + 1
  }, 0))
}

# A boundary for a multipart body: 32 random hexadecimal digits, drawn
# without changing the session's random numbers.
random_boundary <- function() {
  # R keeps its generator's state in the global .Random.seed.
  state <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit({
    if (is.null(state)) {
      rm(".Random.seed", envir = globalenv())
    } else {
      # nolint next: object_name_linter.
      assign(".Random.seed", state, envir = globalenv())
    }
  })
  set.seed(NULL)
  paste(sample(c(0:9, letters[1:6]), 32L, replace = TRUE), collapse = "")
}

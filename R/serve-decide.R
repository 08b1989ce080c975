# The one place where an answer is decided.  Every answer of a file server,
# of serve_file() and of serve_content() comes from decide(): refusals,
# handoffs, 304, 412, 416, HEAD, ranges, media chunks and the whole
# representation.  It reads top to bottom, as Go's serveContent does: what
# is refused, what a proxy sends, the preconditions, the ranges, then the
# fields and the body.  It knows no server: what it gives is a plan, the
# status, every field, and what the body is made of, which serve-read.R
# turns into bytes or a version of a file, and an engine (engine.R) into
# its server's answer.

# The answer to the request `req` (method `method`) from the
# representation `rep` (see serve-represent.R), for the server configured
# as `config`: a list of the `status`, the `headers`, and the `body`, which
# is NULL when there is none, a string for a short text, or the plan of a
# representation's bytes: its `parts` (raw vectors, and c(start, end)
# ranges of the representation), their `total` bytes, whether they are all
# of the representation (`whole`, for a 200 and for a 206 of all of it),
# whether they are gzipped on the fly (`gzip`), and whether the answer is
# to a HEAD (`head`), whose body is made only to be measured: the length
# of a body gzipped on the fly is known once it is.
decide <- function(rep, req, method, config) {
  head <- method == "HEAD"
  if (!is.null(rep$refusal)) {
    return(short_answer(rep$status, rep$refusal, rep$fields, head))
  }
  if (!is.null(rep$handoff)) {
    # The proxy evaluates the preconditions and ranges, from the client's
    # own request, with validators of its own.
    answer <- list(status = 200L,
                   headers = answer_fields(rep, 200L, NULL, head))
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
                headers = answer_fields(rep, 304L, NULL, head)))
  }
  if (outcome$status == 412L) {
    return(short_answer(412L, "Precondition Failed", head = head))
  }
  # The bytes of computed content are made once the answer needs them.
  if (!is.null(rep$make)) rep <- with_content(rep, rep$make())

  ranges <- if (outcome$range_counts && rep$size > 0) {
    read_ranges(req[["HTTP_RANGE"]], rep$size, config$max_ranges)
  }
  if (!is.null(ranges) && !nrow(ranges)) {
    return(short_answer(416L, "Range Not Satisfiable", list(
      `Content-Range` = paste0("bytes */", format_bytes(rep$size))
    ), head))
  }
  if (!is.null(ranges)) ranges <- media_ranges(ranges, req, config)
  whole <- is.null(ranges)
  status <- if (whole) 200L else 206L
  gzip <- whole && rep$gzip
  if (head && !gzip) {
    return(list(status = status,
                headers = answer_fields(rep, status, ranges, TRUE)))
  }
  # A 206 of all of it is sent as the whole representation.
  all_of_it <- whole || (nrow(ranges) == 1L && ranges[[1L, 1L]] == 0 &&
                           ranges[[1L, 2L]] == rep$size - 1)
  boundary <- if (!whole && nrow(ranges) > 1L) random_boundary()
  parts <- if (all_of_it) {
    list(c(0, rep$size - 1))
  } else if (is.null(boundary)) {
    list(ranges[1L, ])
  } else {
    byteranges_parts(ranges, rep$size, rep$type, boundary)
  }
  list(status = status,
       headers = answer_fields(rep, status, ranges, head, boundary),
       body = list(parts = parts,
                   total = if (all_of_it) rep$size else parts_bytes(parts),
                   whole = all_of_it, gzip = gzip, head = head))
}

# The ranges `ranges` (satisfiable ones) that the answer sends.  A media
# element asks again for what it still needs, so it gets a bounded part of
# a long range: a seek costs one chunk, not the rest of the file, and a
# player that leaves leaves little behind.
media_ranges <- function(ranges, req, config) {
  if (nrow(ranges) == 1L && is_media_request(req)) {
    ranges[[1L, 2L]] <- min(ranges[[1L, 2L]],
                            ranges[[1L, 1L]] + config$media_chunk - 1)
  }
  ranges
}

# Every field of the answer with status `status` (200, 206 or 304) from
# the representation `rep` (its modification time not in the future),
# sending the ranges `ranges` (NULL for the whole), for a HEAD when
# `head`, framed by `boundary` when there are several parts.  The fields
# of the caller, `rep$fields`, replace those of the same name; the fields
# that frame a body come last, and only a HEAD gets Content-Length, which
# an engine gives any body it sends.  A HEAD of a body gzipped on the fly
# gets its length once the body is made (see serve-read.R).
answer_fields <- function(rep, status, ranges, head, boundary = NULL) {
  whole <- is.null(ranges)
  gzip <- whole && rep$gzip
  fields <- list()
  if (status != 304L) fields$`Content-Type` <- rep$type
  if (is.null(rep$handoff) && status != 304L) fields$`Accept-Ranges` <- "bytes"
  if (length(rep$vary)) {
    fields$Vary <- if (length(rep$vary) == 1L) rep$vary else
      paste(rep$vary, collapse = ", ")
  }
  # Where a stored coding is named, and where the body is gzipped.
  coding <- rep$coding
  if (is.null(coding) && gzip) coding <- "gzip"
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
  if (!whole && is.null(boundary)) {
    fields$`Content-Range` <- content_range(ranges[1L, ], rep$size)
  }
  if (!is.null(boundary)) {
    fields$`Content-Type` <- paste0("multipart/byteranges; boundary=",
                                    boundary)
  }
  # A HEAD has no body to measure: the length of its GET's, unless that
  # is gzipped on the fly, or handed off.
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

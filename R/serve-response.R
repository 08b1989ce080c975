# The answer to a request for a file, from its plan to its body, and the
# pieces that answers are made of.

# The answer to a GET or HEAD (`method`) for the file `path`, named `rel`
# by the request (its path relative to the root served), from the server
# configured as `config`; `info`, its facts when they were just measured.
# The answer is planned from the facts of the file, and its body made from
# exactly the version planned: when the bytes read turn out to be of
# another version, it is planned again, `attempt` counting the tries, from
# the file as it is then.  With `whole_only`, a Range field is ignored: the
# answer when copying a large range would exceed the budget of copies.
file_answer <- function(config, req, method, path, rel, info = NULL,
                        attempt = 1L, whole_only = FALSE) {
  head <- method == "HEAD"
  if (attempt > max_attempts) return(busy(1))
  plan <- plan_file(config, req, method, path, rel, info, whole_only)
  if (is.null(plan)) return(not_found(head))
  if (plan$status == 304L) {
    if (!is.null(plan$key)) keep_answer(config$records, plan$path, plan)
    return(list(status = 304L, headers = plan$fields))
  }
  if (plan$status == 412L) {
    return(short_answer(412L, "Precondition Failed", head = head))
  }
  fields <- plan$fields
  size <- plan$info$size
  ranges <- plan$ranges
  again <- function() {
    file_answer(config, req, method, path, rel, NULL, attempt + 1L,
                whole_only)
  }
  if (is.null(ranges)) {
    # The whole file, which httpuv gzips when it may; a HEAD gets the
    # fields of a GET.
    if (!plan$gzip && !plan$coded) fields <- no_encoding(fields, req)
    if (head) {
      if (plan$gzip) {
        fields$`Content-Encoding` <- "gzip"
      } else {
        fields$`Content-Length` <- format_bytes(size)
      }
      return(list(status = 200L, headers = fields))
    }
    return(deliver(config, plan, list(c(0, size - 1)), size, whole = TRUE,
                   responder(200L, fields), again))
  }
  if (!nrow(ranges)) {
    return(short_answer(416L, "Range Not Satisfiable",
                        list(`Content-Range` = paste0("bytes */",
                                                      format_bytes(size)))))
  }
  if (!plan$coded) fields <- no_encoding(fields, req)
  if (nrow(ranges) == 1L) {
    part <- ranges[1L, ]
    # A media element asks again for what it still needs, so it gets a
    # bounded part of a long range: a seek costs one chunk, not the rest of
    # the file, and a player that leaves leaves little behind.  A chunk
    # that would be copied past the budget of copies is read into memory.
    media <- is_media_request(req)
    if (media) {
      chunk <- config$media_chunk
      if (chunk > piece_bytes && !copy_fits(chunk, config$call)) {
        chunk <- piece_bytes
      }
      part[[2L]] <- min(part[[2L]], part[[1L]] + chunk - 1)
    }
    fields$`Content-Range` <- content_range(part, size)
    body <- deliver(config, plan, list(part), part[[2L]] - part[[1L]] + 1,
                    whole = !media && part[[1L]] == 0 &&
                      part[[2L]] == size - 1,
                    responder(206L, fields), again)
  } else {
    boundary <- random_boundary()
    parts <- byteranges_parts(ranges, size, plan$type, boundary)
    fields$`Content-Type` <- paste0("multipart/byteranges; boundary=",
                                    boundary)
    body <- deliver(config, plan, parts, parts_bytes(parts), whole = FALSE,
                    responder(206L, fields), again)
  }
  # Past the budget of copies, the whole file, which needs none.
  if (identical(body, over_budget)) {
    return(file_answer(config, req, method, path, rel, NULL, attempt,
                       whole_only = TRUE))
  }
  body
}

# The function that gives the response of status `status` with the fields
# `fields` around a body, once deliver() has made it.
responder <- function(status, fields) {
  force(fields)
  function(body) list(status = status, headers = fields, body = body)
}

# Tries at an answer from a file that keeps changing while it is read,
# before a 503.
max_attempts <- 5L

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

# The fields `fields` of a body that must go out as it is, in no coding,
# for the request `req`: with Content-Encoding: identity where httpuv would
# gzip it otherwise.  "identity" belongs in Accept-Encoding, so it is sent
# only where it is the only way to keep httpuv from compressing.
no_encoding <- function(fields, req) {
  if (httpuv_gzips(req)) fields$`Content-Encoding` <- "identity"
  fields
}

# Whether the fields `fields` have the field `name` (in lower case), in any
# case.
has_field <- function(fields, name) {
  length(fields) > 0L && name %in% ascii_lower(names(fields))
}

# An answer with a short text for a status that sends no representation.
# For a HEAD (`head`), the text's length and no body: httpuv sends any body
# it is given, and one after a HEAD breaks the client's next request on
# the connection.
short_answer <- function(status, text, fields = list(), head = FALSE) {
  headers <- c(list(`Content-Type` = "text/plain"), fields)
  if (head) {
    headers$`Content-Length` <- format_bytes(nchar(text, type = "bytes"))
    return(list(status = status, headers = headers))
  }
  list(status = status, headers = headers, body = text)
}

not_found <- function(head) short_answer(404L, "Not Found", head = head)

# The answer when the file cannot be sent now, which a client may ask for
# again after `seconds`.
busy <- function(seconds) {
  short_answer(503L, "Service Unavailable",
               list(`Retry-After` = format_bytes(seconds)))
}

# The answer to a method other than GET and HEAD.
not_allowed <- function() {
  short_answer(405L, "Method Not Allowed", list(Allow = "GET, HEAD"))
}

# The parts of the multipart/byteranges body of the ranges `ranges` of a
# file of `size` bytes (RFC 9110, section 14.6), for deliver(): each part
# has its Content-Type and Content-Range, and the parts are framed by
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

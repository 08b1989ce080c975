#' Evaluate the preconditions of a conditional request
#'
#' Tells a request handler how to answer a conditional request: with
#' `304 Not Modified`, with `412 Precondition Failed`, or by going on, with or
#' without honouring a `Range` field. It evaluates the fields `If-Match`,
#' `If-Unmodified-Since`, `If-None-Match`, `If-Modified-Since` and `If-Range`
#' against the current entity-tag and modification time of the target, in
#' the order and by the rules of RFC 9110, section 13.
#'
#' Call it once the handler has found the target and would otherwise answer
#' with a 2xx status: a request that would get a 404 or any other error
#' keeps it, whatever its preconditions (RFC 9110, section 13.2.1). The
#' methods CONNECT, OPTIONS and TRACE select no representation, so their
#' preconditions are not evaluated.
#'
#' The preconditions are evaluated in this order (section 13.2.2):
#' 1. `If-Match`, compared strongly: `*` is true when `exists`. False gives
#'    412.
#' 2. `If-Unmodified-Since`, when there is no `If-Match`: false, when the
#'    target was modified after the date, gives 412.
#' 3. `If-None-Match`, compared weakly: `*` is false when `exists`. False
#'    gives 304 for GET and HEAD and 412 for other methods.
#' 4. `If-Modified-Since`, for GET and HEAD when there is no `If-None-Match`:
#'    false, when the target was not modified after the date, gives 304.
#' 5. `If-Range`, for GET with a `Range` field: an entity-tag is compared
#'    strongly, so a weak one never matches, and a date is true only when it
#'    equals `last_modified` to the second. True, or a `Range` field without
#'    `If-Range`, gives 206; false gives 200.
#'
#' A date field that is not a valid HTTP date, as [parse_http_date()] reads
#' them by default, is ignored, and so is a date field when there is no
#' `last_modified`. A `last_modified` later than the current time counts as
#' the current time (section 8.8.2.1), and times are compared to the second,
#' the resolution of an HTTP date, with the fraction of a second of
#' `last_modified` dropped.
#'
#' A field that does not follow the grammar of a list of entity-tags never
#' lets a request through that the field could have stopped: a malformed
#' `If-Match` gives 412, as does an empty one; a malformed `If-None-Match`
#' never gives 304, and gives 412 for methods other than GET and HEAD.
#' Entity-tags are compared byte for byte, whatever their encoding. Nothing
#' that a client sends is an error: any field value gives a status, in time
#' linear in its length.
#'
#' @param req The request, as Rook-based servers such as httpuv hand it to a
#'   handler: an environment holding `REQUEST_METHOD` and the fields as
#'   `HTTP_IF_MATCH`, `HTTP_IF_NONE_MATCH`, `HTTP_IF_MODIFIED_SINCE`,
#'   `HTTP_IF_UNMODIFIED_SINCE`, `HTTP_IF_RANGE` and `HTTP_RANGE`; or a list
#'   with the same names.
#' @param etag The current entity-tag of the target, as it goes on the wire,
#'   quotes included: `"\"v2\""`, or `"W/\"v2\""` for a weak one; `FALSE`
#'   when it has none. (`NULL`, the spelling of tavrik 0.6, still means
#'   none, with a deprecation warning.)
#' @param last_modified When the target was last modified, in any form that
#'   [http_date()] takes. `NULL` or `NA` when that is not known.
#' @param exists `TRUE` when the target has a current representation, which
#'   a `*` in `If-Match` or `If-None-Match` asks about; `FALSE`, for example,
#'   for a PUT that would create it.
#' @return One integer HTTP status:
#'   * `304L`: answer 304 Not Modified, without content, with the `ETag`,
#'     `Last-Modified`, `Cache-Control`, `Expires` and `Vary` fields that a
#'     200 would carry;
#'   * `412L`: answer 412 Precondition Failed, and do not carry out the
#'     request;
#'   * `206L`: go on; the `Range` field may be honoured;
#'   * `200L`: go on, ignoring any `Range` field.
#' @seealso [http_date()] for the `Last-Modified` field, [parse_http_date()]
#'   to read dates.
#' @export
#' @examples
#' changed <- as.POSIXct("2026-03-01 10:00:00", tz = "UTC")
#' # A client revalidates its copy by entity-tag or by date.
#' http_precondition(
#'   list(REQUEST_METHOD = "GET", HTTP_IF_NONE_MATCH = "\"v1\", \"v2\""),
#'   etag = "\"v2\"", last_modified = changed
#' )
#' http_precondition(
#'   list(REQUEST_METHOD = "GET",
#'        HTTP_IF_MODIFIED_SINCE = "Sun, 01 Mar 2026 10:00:00 GMT"),
#'   etag = "\"v2\"", last_modified = changed
#' )
#' # An edit based on an old version is refused.
#' http_precondition(
#'   list(REQUEST_METHOD = "PUT", HTTP_IF_MATCH = "\"v1\""),
#'   etag = "\"v2\"", last_modified = changed
#' )
#'
#' # In an httpuv handler: a 304 has no body, and carries the validators.
#' handler <- function(req) {
#'   path <- "index.html"
#'   changed <- file.mtime(path)
#'   if (is.na(changed)) {
#'     return(list(status = 404L, headers = list(), body = "Not Found"))
#'   }
#'   headers <- list(`Last-Modified` = http_date(changed), ETag = "\"v2\"")
#'   status <- http_precondition(req, etag = "\"v2\"", last_modified = changed)
#'   if (status == 304L) return(list(status = 304L, headers = headers))
#'   if (status == 412L) {
#'     return(list(status = 412L, headers = list(),
#'                 body = "Precondition Failed"))
#'   }
#'   list(status = 200L, headers = headers,
#'        body = readChar(path, file.size(path), useBytes = TRUE))
#' }
http_precondition <- function(req, etag = FALSE, last_modified = NULL,
                              exists = TRUE) {
  method <- check_request(req, sys.call())
  etag <- check_etag(etag, FALSE, sys.call())
  if (isFALSE(etag)) etag <- NULL
  last_modified <- check_last_modified(last_modified, sys.call())
  if (!is.logical(exists) || length(exists) != 1L || is.na(exists)) {
    abort(sprintf("`exists` must be TRUE or FALSE, not %s.", describe(exists)),
          sys.call())
  }

  outcome <- precondition_outcome(req, method, etag, last_modified, exists)
  if (outcome$status == 200L && outcome$range_counts) 206L else outcome$status
}

# The time `last_modified`, in any form that http_date() takes, checked
# for the exported function whose call is `call`, as whole seconds since
# 1970-01-01 00:00:00 UTC; NULL for NULL and NA, a time that is not known.
check_last_modified <- function(last_modified, call) {
  if (is.null(last_modified)) return(NULL)
  # One POSIXct or number, the common case, is checked with primitives.
  if (is.double(last_modified) && length(last_modified) == 1L &&
        (!is.object(last_modified) || inherits(last_modified, "POSIXct"))) {
    last_modified <- floor(unclass(last_modified))
  } else {
    last_modified <- unix_seconds(last_modified, "last_modified", call)
    if (length(last_modified) != 1L) {
      abort(sprintf("`last_modified` must be one time, not %d.",
                    length(last_modified)), call)
    }
  }
  if (is.na(last_modified)) return(NULL)
  if (!in_year_range(last_modified)) {
    check_range(last_modified, "last_modified", call)
  }
  last_modified
}

# What the preconditions of the request `req` (method `method`) give for a
# target with the checked validators `etag` and `last_modified` (whole
# seconds, or NULL; a time in the future counts as now) that `exists` or
# not: the status, 200, 304 or 412, and whether a Range field counts, as
# RFC 9110, section 13.2.2, orders them.  http_precondition() and the file
# responses share it.
precondition_outcome <- function(req, method, etag, last_modified, exists) {
  done <- function(status) list(status = status, range_counts = FALSE)
  # These methods select no representation.
  if (method == "CONNECT" || method == "OPTIONS" || method == "TRACE") {
    return(done(200L))
  }
  safe <- method == "GET" || method == "HEAD"

  # A field is read only when it is there: most requests have none.
  if_match <- req[["HTTP_IF_MATCH"]]
  if (!is.null(if_match) && is_field(if_match)) {
    if (!tag_list_matches(if_match, etag, exists, strong = TRUE,
                          if_malformed = FALSE)) {
      return(done(412L))
    }
  } else if (!is.null(last_modified) &&
               !is.null(req[["HTTP_IF_UNMODIFIED_SINCE"]])) {
    since <- field_date(req[["HTTP_IF_UNMODIFIED_SINCE"]])
    if (!is.na(since) && since < not_after_now(last_modified)) {
      return(done(412L))
    }
  }

  if_none_match <- req[["HTTP_IF_NONE_MATCH"]]
  if (!is.null(if_none_match) && is_field(if_none_match)) {
    # A malformed field is taken not to match a safe request, which then
    # gets no 304, and to match any other, which gets a 412.
    if (tag_list_matches(if_none_match, etag, exists, strong = FALSE,
                         if_malformed = !safe)) {
      return(done(if (safe) 304L else 412L))
    }
  } else if (safe && !is.null(last_modified) &&
               !is.null(req[["HTTP_IF_MODIFIED_SINCE"]])) {
    since <- field_date(req[["HTTP_IF_MODIFIED_SINCE"]])
    if (!is.na(since) && since >= not_after_now(last_modified)) {
      return(done(304L))
    }
  }

  range_counts <- FALSE
  if (method == "GET") {
    range <- req[["HTTP_RANGE"]]
    if (!is.null(range) && is_field(range)) {
      if_range <- req[["HTTP_IF_RANGE"]]
      range_counts <- is.null(if_range) || !is_field(if_range) ||
        if_range_holds(if_range, etag, last_modified)
    }
  }
  list(status = 200L, range_counts = range_counts)
}

# The date of a field as seconds since 1970-01-01 00:00:00 UTC, NA when the
# field is absent or not an HTTP date.  A field given more than once is
# joined into a list, which is no date.
field_date <- function(value) {
  if (is.null(value) || !is_field(value) || length(value) != 1L) {
    return(NA_real_)
  }
  unclass(parse_http_date(value))
}

# Whether a field holding "*" or a list of entity-tags matches `etag`: for
# "*", whether the target `exists`; for a list, whether one of its tags
# equals `etag`, compared strongly or weakly.  A field that is not such a
# list gives `if_malformed`.  The strings are marked as bytes before they
# are joined, so that paste() cannot re-encode them.
tag_list_matches <- function(value, etag, exists, strong, if_malformed) {
  value <- as_bytes(value)
  if (length(value) > 1L) value <- paste(value, collapse = ",")
  if (!is.null(etag)) etag <- as_bytes(etag)
  # The common case, the one tag the server sent, needs no parsing.
  if (!is.null(etag) && value == etag) return(!strong || !is_weak(etag))
  if (grepl(star_field, value, perl = TRUE, useBytes = TRUE)) return(exists)
  if (!grepl(tag_list_field, value, perl = TRUE, useBytes = TRUE)) {
    return(if_malformed)
  }
  if (is.null(etag)) return(FALSE)
  tags <- regmatches(value, gregexpr(entity_tag, value, perl = TRUE,
                                     useBytes = TRUE))[[1L]]
  tags <- as_bytes(tags)
  if (strong) {
    !is_weak(etag) && any(tags == etag)
  } else {
    any(opaque_tag(tags) == opaque_tag(etag))
  }
}

# Whether If-Range holds: an entity-tag that strongly matches `etag`, or a
# date that equals `last_modified` to the second.  Blanks
# around the value are not part of it (RFC 9110, section 5.5).
if_range_holds <- function(value, etag, last_modified) {
  if (length(value) != 1L) return(FALSE)
  value <- trim_blanks(as_bytes(value))
  if (startsWith(value, "W/") || startsWith(value, "\"")) {
    return(!is.null(etag) && !is_weak(etag) && is_entity_tag(value) &&
             value == as_bytes(etag))
  }
  if (is.null(last_modified)) return(FALSE)
  since <- field_date(value)
  !is.na(since) && since == not_after_now(last_modified)
}

# The grammar of entity-tags (RFC 9110, section 8.8.3): an optional weak
# mark, "W/", and an opaque tag of the bytes `etag_byte` in double quotes.
# etag_byte, indexed by the byte plus one, serves is_entity_tag(), and the
# regular expressions below are made from it.
etag_byte <- local({
  byte <- 0:255
  byte == 0x21 | (byte >= 0x23 & byte <= 0x7e) | byte >= 0x80
})
entity_tag <- local({
  # The runs of allowed bytes as a character class: [\x21\x23-\x7e...].
  allowed <- which(etag_byte) - 1L
  starts <- allowed[c(TRUE, diff(allowed) > 1L)]
  ends <- allowed[c(diff(allowed) > 1L, TRUE)]
  class <- paste0("[", paste0(sprintf("\\x%02x", starts),
                              ifelse(ends > starts,
                                     sprintf("-\\x%02x", ends), ""),
                              collapse = ""), "]")
  # Every repetition is possessive, so matching takes linear time.
  paste0("(?:W/)?+\"", class, "*+\"")
})
# A list of them, comma-separated with optional blanks, empty elements
# allowed, or "*".
tag_list_field <- paste0(
  "^[ \t]*+(?:", entity_tag, "[ \t]*+)?+",
  "(?:,[ \t]*+(?:", entity_tag, "[ \t]*+)?+)*+$"
)
star_field <- "^[ \t]*+\\*[ \t]*+$"

# Whether `x` is one entity-tag, read from its bytes: a table lookup is
# quicker than a regular expression for this check, made on every call.
is_entity_tag <- function(x) {
  if (!is.character(x) || length(x) != 1L || is.na(x)) return(FALSE)
  b <- as.integer(charToRaw(x))
  n <- length(b)
  # The opaque tag starts at `s`, after an optional W/.
  s <- if (n >= 4L && b[[1L]] == w_byte && b[[2L]] == slash_byte) 3L else 1L
  n > s && b[[s]] == dquote_byte && b[[n]] == dquote_byte &&
    (n - s < 2L || all(etag_byte[b[(s + 1L):(n - 1L)] + 1L]))
}
w_byte <- utf8ToInt("W")
slash_byte <- utf8ToInt("/")
dquote_byte <- utf8ToInt("\"")

is_weak <- function(tag) startsWith(tag, "W/")

# The tags without their weak mark, for the weak comparison.
opaque_tag <- function(tags) {
  weak <- is_weak(tags)
  tags[weak] <- substring(tags[weak], 3L)
  tags
}

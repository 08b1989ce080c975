# Content codings: what a client accepts, which files compress, and which
# precompressed sibling of a file answers a request.

# The q-values of the codings that the Accept-Encoding field `value` names
# (RFC 9110, section 12.5.3), as a numeric vector named by the codings in
# lower case, "*" among them when it is named; NULL when there is no field.
# Elements that break the grammar are skipped.  A client's text is never an
# error or a warning, and is read in time linear in its length.
accepted_codings <- function(value) {
  if (!is_field(value)) return(NULL)
  elements <- strsplit(as_bytes(value[[1L]]), ",", fixed = TRUE)[[1L]]
  found <- regmatches(elements, regexec(accept_element, elements,
                                        perl = TRUE, useBytes = TRUE))
  found <- found[lengths(found) > 0L]
  if (!length(found)) return(stats::setNames(numeric(), character()))
  names <- ascii_lower(vapply(found, `[[`, "", 2L))
  q <- vapply(found, function(m) {
    if (nzchar(m[[3L]])) as.numeric(m[[3L]]) else 1
  }, 0)
  stats::setNames(q, names)
}

# One element of Accept-Encoding: a coding, and a weight whose qvalue is
# 0 to 1 with at most three decimals.  Blanks around the parts are
# allowed, and "q" in either case.
accept_element <- paste0(
  "^[ \t]*([!#$%&'*+.^_`|~0-9A-Za-z-]+)[ \t]*",
  "(?:;[ \t]*[qQ][ \t]*=[ \t]*(0(?:[.][0-9]{0,3})?|1(?:[.]0{0,3})?)[ \t]*)?$"
)

# The q-value that the codings `accepted` give the coding `coding` (in lower
# case): its own, else that of "*", else 1 for identity and 0 for any other.
# Without the field, only identity is taken as accepted: servers compress
# only for clients that ask.
coding_quality <- function(accepted, coding) {
  q <- accepted[names(accepted) == coding]
  if (length(q)) return(q[[1L]])
  star <- accepted[names(accepted) == "*"]
  if (length(star)) return(star[[1L]])
  if (coding == "identity") 1 else 0
}

# Whether httpuv will gzip a body sent without Content-Encoding for the
# request `req`: it looks for the text "gzip" anywhere in Accept-Encoding,
# whatever its q-value, and for no other spelling.
httpuv_gzips <- function(req) {
  value <- req[["HTTP_ACCEPT_ENCODING"]]
  is_field(value) &&
    grepl("gzip", value[[1L]], fixed = TRUE, useBytes = TRUE)
}

# Whether a body of the media type `type` gains from gzip: text, JSON,
# JavaScript, XML (SVG among the +xml types) and WebAssembly.  Images,
# audio, video, fonts and archives are compressed already.
is_compressible <- function(type) {
  type <- ascii_lower(sub("[ \t]*;.*", "", type, useBytes = TRUE))
  startsWith(type, "text/") || endsWith(type, "+json") ||
    endsWith(type, "+xml") || type %in% compressible_types
}
compressible_types <- c("application/json", "application/javascript",
                        "application/x-javascript", "application/xml",
                        "application/wasm")

# Files smaller than this are not compressed: gzip's own framing and the
# chunked encoding would eat most of the gain.
compress_floor <- 1024

# The precompressed siblings of the file `path` (facts `info`) that may
# stand for it: a list by coding, in the order of `precompressed`, of the
# sibling's path and facts.  A sibling is `path` with the coding's suffix;
# it must be a file that can be read and, in a directory served by
# serve_dir(), lie inside `root` once links are resolved.  One older than
# the file is stale and left out.
file_variants <- function(path, info, precompressed, root) {
  variants <- list()
  for (coding in names(precompressed)) {
    sibling <- paste0(path, precompressed[[coding]])
    if (!is.null(root)) sibling <- real_inside(root, sibling)
    sibling_info <- if (!is.null(sibling)) file_facts(sibling)
    if (!is.null(sibling_info) && sibling_info$mtime >= info$mtime) {
      variants[[coding]] <- list(path = sibling, info = sibling_info)
    }
  }
  variants
}

# The coding of `variants` that the client prefers by the codings it
# accepts, `accepted`: the highest q-value above 0, ties going to the one
# given first; NULL for none, or when the client prefers identity.
preferred_variant <- function(variants, accepted) {
  if (!length(variants) || is.null(accepted)) return(NULL)
  q <- vapply(names(variants), function(coding) {
    coding_quality(accepted, ascii_lower(coding))
  }, 0)
  best <- which.max(q)
  if (q[[best]] <= 0 || q[[best]] < coding_quality(accepted, "identity")) {
    return(NULL)
  }
  names(variants)[[best]]
}

# The entity-tag of the variant in `coding` of a file: the tag that the
# file would have, `etag`, or else one made from the variant's facts
# `info`, with the coding added, so that no two variants share a tag.
variant_etag <- function(etag, info, coding) {
  if (isFALSE(etag)) return(FALSE)
  if (is.null(etag)) etag <- file_etag(info)
  sub("\"$", paste0("-", coding, "\""), etag)
}

# An entity-tag made weak, for a body that httpuv compresses anew on
# every request.
weak_etag <- function(etag) if (is_weak(etag)) etag else paste0("W/", etag)

# How the file `path` (facts `info`, media type `type`) is coded for the
# request `req`: `variants`, its precompressed siblings; `coding`, the one
# chosen, or NULL for the file itself; `gzip`, whether httpuv may gzip the
# file itself for this client; and `varies`, whether the answer depends on
# Accept-Encoding at all.  A Content-Encoding given by the caller in
# `headers` says that the file is coded already: nothing else is tried.
coding_choice <- function(req, path, info, type, headers, precompressed,
                          compress, root) {
  own <- "content-encoding" %in% tolower(names(headers))
  variants <- if (!is.null(precompressed) && !own) {
    file_variants(path, info, precompressed, root)
  }
  may_gzip <- compress && !own && info$size >= compress_floor &&
    is_compressible(type)
  varies <- length(variants) > 0L || may_gzip
  if (!varies) {
    return(list(variants = variants, coding = NULL, gzip = FALSE,
                varies = FALSE))
  }
  # The field is read only where there is a choice to make.
  accepted <- accepted_codings(req[["HTTP_ACCEPT_ENCODING"]])
  coding <- preferred_variant(variants, accepted)
  list(variants = variants, coding = coding,
       gzip = may_gzip && is.null(coding) &&
         coding_quality(accepted, "gzip") > 0,
       varies = TRUE)
}

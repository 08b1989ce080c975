# Content codings: what a client accepts, which files compress, and which
# precompressed sibling of a file answers a request.

# The weights of the codings that the Accept-Encoding field `value` names
# (RFC 9110, section 12.5.3), as a numeric vector named by the codings in
# lower case, "*" among them when it is named, and "x-gzip" read as "gzip";
# NULL when there is no field.  An element is a coding and parameters after
# ";": "q" in either case gives its weight, a qvalue of 0 to 1 with at most
# three decimals, and other parameters are ignored.  Elements that are no
# token, or whose weight breaks the grammar, are skipped.  A client's text
# is never an error or a warning, and is read in time linear in its length:
# the regular expressions are TRE's, which never backtrack.
accepted_codings <- function(value) {
  if (!is_field(value)) return(NULL)
  elements <- strsplit(paste(value, collapse = ","), ",", fixed = TRUE,
                       useBytes = TRUE)[[1L]]
  pieces <- strsplit(elements, ";", fixed = TRUE, useBytes = TRUE)
  element <- rep(seq_along(pieces), lengths(pieces))
  pieces <- gsub(around_blanks, "", unlist(pieces), useBytes = TRUE)
  first <- !duplicated(element)
  codings <- pieces[first]
  # Only tokens, all ASCII, are folded: chartr() refuses invalid text.
  ok <- grepl(token_pattern, codings, useBytes = TRUE)
  codings[ok] <- ascii_lower(codings[ok])
  codings[codings == "x-gzip"] <- "gzip"
  q <- rep_len(1, length(codings))
  # The weights, where a parameter named q gives one; a second one, or one
  # that is no qvalue, spoils its element.
  params <- pieces[!first]
  owner <- match(element[!first], element[first])
  is_q <- grepl(q_name_pattern, params, useBytes = TRUE)
  weights <- sub(q_name_pattern, "", params[is_q], useBytes = TRUE)
  owner <- owner[is_q]
  valid <- grepl(qvalue_pattern, weights, useBytes = TRUE)
  ok[owner[!valid | duplicated(owner)]] <- FALSE
  q[owner[valid]] <- as.numeric(weights[valid])
  stats::setNames(q[ok], codings[ok])
}
around_blanks <- "^[ \t]+|[ \t]+$"
token_pattern <- "^[!#$%&'*+.^_`|~0-9A-Za-z-]+$"
q_name_pattern <- "^[qQ][ \t]*=[ \t]*"
qvalue_pattern <- "^(0([.][0-9]{0,3})?|1([.]0{0,3})?)$"

# The weight that the codings `accepted` give the coding `coding` (in lower
# case): its own, else that of "*", else 0.  Identity is acceptable unless
# excluded by name or by "*;q=0", but a client that does not name it
# prefers any coding that it names with a weight above 0 (RFC 9110,
# section 12.5.3): it weighs less than the smallest qvalue, 0.001.
coding_weight <- function(accepted, coding) {
  q <- accepted[names(accepted) == coding]
  if (length(q)) return(q[[1L]])
  star <- accepted[names(accepted) == "*"]
  if (coding == "identity") {
    if (length(star) && star[[1L]] == 0) 0 else unnamed_identity
  } else {
    if (length(star)) star[[1L]] else 0
  }
}
unnamed_identity <- 0.0005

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

# The entity-tag of the file whose facts are `info`, stored in the coding
# `coding` (NULL for none): the tag given, `etag`, or else one made from the
# facts; a coding is added to it, so that no two representations share a
# tag.  FALSE for none.
representation_etag <- function(etag, info, coding) {
  if (isFALSE(etag)) return(FALSE)
  if (is.null(etag)) etag <- file_etag(info)
  if (is.null(coding)) etag else sub("\"$", paste0("-", coding, "\""), etag)
}

# An entity-tag made weak, for a body that httpuv compresses anew on
# every request.
weak_etag <- function(etag) if (is_weak(etag)) etag else paste0("W/", etag)

# How the file `path` (facts `info`, media type `type`) is coded for the
# request `req`: `variants`, its precompressed siblings; `coding`, the one
# chosen, or NULL for the file itself; `gzip`, whether httpuv gzips the
# file itself for this client; and `varies`, whether the answer depends on
# Accept-Encoding at all.  One choice among every representation there is,
# by the client's weights: the siblings, in the order of `precompressed`,
# then the file gzipped by httpuv, which only happens where httpuv sees
# "gzip" in the field, then the file as it is; ties go to the first.  When
# none is acceptable, the file goes as it is.  A Content-Encoding given by
# the caller in `headers` says that the file is coded already: nothing else
# is tried.
coding_choice <- function(req, path, info, type, headers, precompressed,
                          compress, root) {
  own <- "content-encoding" %in% ascii_lower(names(headers))
  variants <- if (!is.null(precompressed) && !own) {
    file_variants(path, info, precompressed, root)
  }
  may_gzip <- compress && !own && info$size >= compress_floor &&
    is_compressible(type)
  varies <- length(variants) > 0L || may_gzip
  choice <- list(variants = variants, coding = NULL, gzip = FALSE,
                 varies = varies)
  if (!varies) return(choice)
  # The field is read only where there is a choice to make.
  accepted <- accepted_codings(req[["HTTP_ACCEPT_ENCODING"]])
  if (is.null(accepted)) return(choice)
  codings <- ascii_lower(names(variants))
  gzips <- may_gzip && httpuv_gzips(req)
  weights <- vapply(c(codings, if (gzips) "gzip", "identity"),
                    coding_weight, 0, accepted = accepted)
  best <- which.max(weights)
  if (weights[[best]] <= 0) return(choice)
  if (best <= length(codings)) {
    choice$coding <- names(variants)[[best]]
  } else if (gzips && best == length(codings) + 1L) {
    choice$gzip <- TRUE
  }
  choice
}

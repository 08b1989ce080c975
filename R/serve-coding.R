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
# the regular expressions are TRE's, which never backtrack, or possessive.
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
  ok <- is_token(codings)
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

# Whether each of the strings `x` is a token (RFC 9110, section 5.6.2),
# read byte by byte, in linear time: the repetition is possessive.
is_token <- function(x) {
  grepl("^[!#$%&'*+.^_`|~0-9A-Za-z-]++$", x, perl = TRUE, useBytes = TRUE)
}
q_name_pattern <- "^[qQ][ \t]*=[ \t]*"
qvalue_pattern <- "^(0([.][0-9]{0,3})?|1([.]0{0,3})?)$"

# The weights that the codings `accepted` give the codings `codings` (in
# lower case): each its own, else that of "*", else 0.  Identity is
# acceptable unless excluded by name or by "*;q=0", but a client that does
# not name it prefers any coding that it names with a weight above 0 (RFC
# 9110, section 12.5.3): it weighs less than the smallest qvalue, 0.001.
coding_weights <- function(accepted, codings) {
  weights <- accepted[match(codings, names(accepted))]
  unnamed <- is.na(weights)
  if (any(unnamed)) {
    star <- accepted[match("*", names(accepted))]
    identity <- unnamed & codings == "identity"
    weights[unnamed] <- if (is.na(star)) 0 else star
    if (any(identity)) {
      excluded <- !is.na(star) && star == 0
      weights[identity] <- if (excluded) 0 else unnamed_identity
    }
  }
  weights
}
unnamed_identity <- 0.0005

# Whether a body of the media type `type` gains from gzip: text, JSON,
# JavaScript, XML (SVG among the +xml types) and WebAssembly.  Images,
# audio, video, fonts and archives are compressed already.  The answer is
# remembered for the last types asked about, which the caller or the
# table of extensions gives, never a client.
is_compressible <- function(type) {
  known <- if (nzchar(type)) compressible_memo[[type]]
  if (!is.null(known)) return(known)
  base <- ascii_lower(sub("[ \t]*;.*", "", type, useBytes = TRUE))
  answer <- startsWith(base, "text/") || endsWith(base, "+json") ||
    endsWith(base, "+xml") || base %in% compressible_types
  if (length(compressible_memo) >= memo_types) {
    rm(list = ls(compressible_memo), envir = compressible_memo)
  }
  if (nzchar(type)) assign(type, answer, envir = compressible_memo)
  answer
}
compressible_memo <- new.env(parent = emptyenv())
memo_types <- 256L
compressible_types <- c("application/json", "application/javascript",
                        "application/x-javascript", "application/xml",
                        "application/wasm")

# Files smaller than this are not compressed: gzip's own framing and the
# chunked encoding would eat most of the gain.
compress_floor <- 1024

# The precompressed siblings of the file `path` (facts `info`) of the
# server configured as `config` that may stand for it: a list by coding, in
# the order of `precompressed`, of the sibling's path and facts.  A sibling
# is `path` with the coding's suffix; it must be a file that can be read
# and, in a directory served, lie inside the root once links are resolved.
# One older than the file is stale and left out.
file_variants <- function(config, path, info) {
  variants <- list()
  precompressed <- config$precompressed
  for (coding in names(precompressed)) {
    sibling <- paste0(path, precompressed[[coding]])
    if (!is.null(config$root)) sibling <- real_inside(config, sibling)
    sibling_info <- if (!is.null(sibling)) file_facts(sibling)
    if (!is.null(sibling_info) && sibling_info$mtime >= info$mtime) {
      variants[[coding]] <- list(path = sibling, info = sibling_info)
    }
  }
  variants
}

# An entity-tag made weak, for a body that httpuv compresses anew on
# every request.
weak_etag <- function(etag) if (is_weak(etag)) etag else paste0("W/", etag)

# How a representation is coded for the request `req`: `variants`, the
# precompressed siblings that may stand for it (see file_variants()), and
# `may_gzip`, whether it may be gzipped on the fly.  A list of the
# `variants`; `coding`, the sibling's coding chosen, or NULL for the
# representation itself; `gzip`, whether it is gzipped on the fly for this
# client; and `varies`, whether the answer depends on Accept-Encoding at
# all.  One choice among every representation there is, by the client's
# weights: the siblings, in the order of `precompressed`, then gzip on the
# fly, then the representation as it is; ties go to the first.  When none
# is acceptable, the representation goes as it is.
coding_choice <- function(req, variants, may_gzip) {
  varies <- length(variants) > 0L || may_gzip
  choice <- list(variants = variants, coding = NULL, gzip = FALSE,
                 varies = varies)
  if (!varies) return(choice)
  # The field is read only where there is a choice to make.
  accepted <- remembered_codings(req[["HTTP_ACCEPT_ENCODING"]])
  if (is.null(accepted)) return(choice)
  codings <- names(variants)
  weights <- coding_weights(accepted, c(codings, if (may_gzip) "gzip",
                                        "identity"))
  best <- which.max(weights)
  if (weights[[best]] <= 0) return(choice)
  if (best <= length(codings)) {
    choice$coding <- codings[[best]]
  } else if (may_gzip && best == length(codings) + 1L) {
    choice$gzip <- TRUE
  }
  choice
}

# accepted_codings() of the field `value`, remembered for the last
# `memo_size` values of up to `memo_bytes` bytes: browsers send a handful
# of values, each on every request.  The memo is a vector searched with
# match(), as a client's text made a name in an environment would stay in
# R's table of symbols for good.
remembered_codings <- function(value) {
  if (!is.character(value) || length(value) != 1L || is.na(value)) {
    return(accepted_codings(value))
  }
  i <- match(value, codings_memo$keys)
  if (!is.na(i)) return(codings_memo$values[[i]])
  accepted <- accepted_codings(value)
  if (nchar(value, type = "bytes") <= memo_bytes) {
    slot <- codings_memo$next_slot
    codings_memo$keys[[slot]] <- value
    codings_memo$values[[slot]] <- accepted
    codings_memo$next_slot <- slot %% memo_size + 1L
  }
  accepted
}
memo_size <- 16L
memo_bytes <- 256L
codings_memo <- new.env(parent = emptyenv())
codings_memo$keys <- rep(NA_character_, memo_size)
codings_memo$values <- vector("list", memo_size)
codings_memo$next_slot <- 1L

#' @include date-shapes.R date-seconds.R
NULL

# Dates read for a whole vector at once, without a regular expression and
# without a loop over elements.  The elements of one shape (see
# date-shapes.R) are read together, piece by piece: each piece is a
# substring that must be one of a table of its valid spellings, each of
# which gives the values of the parts it holds.  Elements are tried first
# as the shape of the layout most sent at their width, and then as the
# shape their bytes make; the rest once more without blanks around them
# and, by default, with each run of blanks made one blank.
#
# Seconds since 1970-01-01 00:00:00 UTC of each date in `x` read as
# `reading` says, NA where an element is not one.  `now` decides the
# century of a two-digit year, and is evaluated only when there is one.
read_date_vector <- function(x, reading, now) {
  secs <- read_shapes(x, reading, now)
  failed <- which(is.na(secs) & !is.na(x))
  if (length(failed)) {
    tidy <- gsub(around_date, "", x[failed], useBytes = TRUE)
    if (!reading$strict) tidy <- gsub(blank_run, " ", tidy, useBytes = TRUE)
    # Tidying only removes bytes, so their count tells what changed.
    changed <- nchar(tidy, type = "bytes") < nchar(x[failed], type = "bytes")
    if (any(changed)) {
      secs[failed[changed]] <- read_shapes(tidy[changed], reading, now)
    }
  }
  secs
}

# Blanks and line breaks around a date, and a run of blanks, as regular
# expressions.
around_date <- local({
  any_of <- paste0("[", paste(c(blanks, line_breaks), collapse = ""), "]+")
  paste0("^", any_of, "|", any_of, "$")
})
blank_run <- paste0("[", paste(blanks, collapse = ""), "]+")

# The same, for text exactly as a shape writes it.
read_shapes <- function(x, reading, now) {
  secs <- rep_len(NA_real_, length(x))
  likely <- reading$likely[nchar(x, type = "bytes") + 1L]
  likely[is.na(x)] <- NA
  for (k in unique(likely[!is.na(likely)])) {
    at <- which(likely == k)
    secs[at] <- read_readable(x[at], k, reading, now)
  }
  rest <- which(is.na(secs) & !is.na(x))
  rest <- rest[readable(x[rest])]
  if (!length(rest)) return(secs)
  shape <- match(chartr(byte_kind_from, byte_kind_to, x[rest]),
                 reading$shapes)
  # A text whose likely shape failed was read already.
  shape[shape == likely[rest]] <- NA
  for (k in unique(shape[!is.na(shape)])) {
    at <- rest[which(shape == k)]
    secs[at] <- read_shape(x[at], k, reading, now)
  }
  secs
}

# read_shape() for texts that may hold bytes invalid in their encoding, on
# which substr() stops.  Checking the encoding of every text first would
# cost a tenth of the time, so only a vector that substr() refused is
# checked.
read_readable <- function(x, k, reading, now) {
  tryCatch(read_shape(x, k, reading, now), error = function(e) {
    secs <- rep_len(NA_real_, length(x))
    ok <- readable(x)
    secs[ok] <- read_shape(x[ok], k, reading, now)
    secs
  })
}

# Whether each text can hold a date: substrings are taken by characters,
# which needs text valid in its encoding, and text marked as bytes holds
# bytes that no date has.
readable <- function(x) {
  validEnc(x) & Encoding(x) != "bytes"
}

# Seconds of the texts `x`, each as wide as the shape `k`, NA where one is
# not a valid date of that shape.
read_shape <- function(x, k, reading, now) {
  secs <- rep_len(NA_real_, length(x))
  at <- seq_along(x)
  part <- list()
  for (piece in shape_pieces(reading, k)) {
    i <- match(substr(x, piece$first, piece$last), piece$table)
    # Text that fails a piece is dropped, so that text of another shape
    # costs little more than the first piece.
    if (anyNA(i)) {
      ok <- !is.na(i)
      x <- x[ok]
      at <- at[ok]
      i <- i[ok]
      part <- lapply(part, `[`, ok)
    }
    for (name in names(piece$values)) part[[name]] <- piece$values[[name]][i]
  }
  if (!length(at)) return(secs)
  # Parts that the shape leaves out are 0: no seconds, no zone (UTC).
  for (name in setdiff(date_parts, names(part))) part[[name]] <- 0
  offset <- part$zone + reading$sign[[k]] *
    (part$offset_hours * 3600 + part$offset_minutes * 60)
  secs[at] <- date_seconds(part[date_parts], part$month, offset,
                           reading$two_digit_year[[k]], now)
  secs
}

# The pieces of the shape `k` of `reading`: runs of its atoms, each with
# the table of all the run's valid spellings and the values of the parts
# that each gives.  A run grows while its table stays small enough to be
# looked up quickly.  Made the first time the shape is met, and kept.
shape_pieces <- function(reading, k) {
  key <- paste(reading$strict, k)
  pieces <- kept_pieces[[key]]
  if (!is.null(pieces)) return(pieces)
  pieces <- list()
  first <- 1L
  run <- list()
  size <- 1
  for (atom in reading$atom_table[reading$atoms[[k]]]) {
    n <- length(atom_spellings(atom, reading$strict))
    if (length(run) && size * n > max_piece_table) {
      pieces <- c(pieces, list(make_piece(run, first, reading$strict)))
      first <- pieces[[length(pieces)]]$last + 1L
      run <- list()
      size <- 1
    }
    run <- c(run, list(atom))
    size <- size * n
  }
  pieces <- c(pieces, list(make_piece(run, first, reading$strict)))
  assign(key, pieces, envir = kept_pieces)
  pieces
}
kept_pieces <- new.env(parent = emptyenv())
max_piece_table <- 20000

# A piece from byte `first` on, made of the atoms `atoms`.
make_piece <- function(atoms, first, strict) {
  table <- ""
  values <- list()
  for (atom in atoms) {
    spelled <- atom_spellings(atom, strict)
    n <- length(table)
    table <- paste0(rep(table, times = length(spelled)),
                    rep(names(spelled), each = n))
    values <- lapply(values, rep, times = length(spelled))
    if (nzchar(atom$means)) {
      values[[atom$means]] <- rep(unname(spelled), each = n)
    }
  }
  list(first = first, last = first + nchar(table[[1L]]) - 1L,
       table = table, values = values)
}

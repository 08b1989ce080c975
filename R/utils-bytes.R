# Text handled as bytes: header values come from a peer in no known
# encoding, and are compared and trimmed byte for byte.

# Strings marked as bytes, so that == compares their bytes.  Without the
# mark, R translates strings of different encodings to UTF-8 before it
# compares them, so that a latin1 tag would equal a UTF-8 tag of other bytes;
# and a string that a byte-wise regular expression returns, marked as bytes,
# would equal no string marked otherwise.
as_bytes <- function(x) {
  Encoding(x) <- "bytes"
  x
}

# The string `x` without the blanks (spaces and tabs) at either end, found
# on its bytes: a regular expression anchored at the end would try every
# start, in time that grows with the square of a run of blanks.
trim_blanks <- function(x) {
  bytes <- charToRaw(x)
  kept <- which(bytes != as.raw(0x20) & bytes != as.raw(0x09))
  if (length(kept) == length(bytes)) return(x)
  if (!length(kept)) return("")
  as_bytes(rawToChar(bytes[kept[[1L]]:kept[[length(kept)]]]))
}

# The URI text `x` with every byte that a URI cannot hold as it is (bytes
# past ASCII, controls, blanks and DEL) percent-encoded, and every other
# byte left as it is, "%" included, so that escapes already there stay as
# they are: one string of ASCII, which substr() cuts where its bytes are.
escape_raw_bytes <- function(x) {
  if (!grepl("[^!-~]", x, useBytes = TRUE)) return(x)
  codes <- as.integer(charToRaw(x))
  raw_byte <- codes < 0x21L | codes > 0x7eL
  out <- rawToChar(as.raw(codes), multiple = TRUE)
  out[raw_byte] <- sprintf("%%%02X", codes[raw_byte])
  paste(out, collapse = "")
}

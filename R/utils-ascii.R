# ASCII letters in lower case, the same under every
# locale: tolower() follows the locale, and under Turkish turns "I" into a
# dotless i.  Header names, codings and the names in dates are ASCII; text
# that a peer sent may be anything, and goes to ascii_lower_any().
ascii_lower <- function(x) {
  chartr("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz", x)
}

# ASCII letters in upper case, the same under every locale, as for
# ascii_lower().
ascii_upper <- function(x) {
  chartr("abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", x)
}

# ascii_lower() for text as a peer sends it: a string that is not valid in
# the session's encoding, or is marked as bytes, which chartr() refuses, is
# changed byte by byte, its marking kept.
ascii_lower_any <- function(x) {
  raw <- Encoding(x) == "bytes" | !validUTF8(x)
  x[!raw] <- ascii_lower(x[!raw])
  x[raw] <- vapply(x[raw], function(s) {
    bytes <- charToRaw(s)
    capital <- bytes >= as.raw(0x41L) & bytes <= as.raw(0x5aL)
    bytes[capital] <- as.raw(as.integer(bytes[capital]) + 32L)
    out <- rawToChar(bytes)
    Encoding(out) <- Encoding(s)
    out
  }, "", USE.NAMES = FALSE)
  x
}

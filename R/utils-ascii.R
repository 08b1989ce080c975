# ASCII letters in lower case, the same under every
# locale: tolower() follows the locale, and under Turkish turns "I" into a
# dotless i.  Header values, codings and the names in dates are ASCII.  A
# value that is not valid in the locale's encoding, or is marked as bytes,
# as a peer may send, is changed byte by byte, as chartr() refuses it.
ascii_lower <- function(x) {
  # The names of a list that has none.
  if (is.null(x)) return(character())
  raw <- Encoding(x) == "bytes" | !validUTF8(x)
  if (!any(raw)) {
    return(chartr("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz",
                  x))
  }
  x[!raw] <- ascii_lower(x[!raw])
  x[raw] <- vapply(x[raw], lower_bytes, "", USE.NAMES = FALSE)
  x
}

# The string `x` with the bytes of ASCII capitals made small, and its
# marking kept.
lower_bytes <- function(x) {
  bytes <- charToRaw(x)
  capital <- bytes >= as.raw(0x41L) & bytes <= as.raw(0x5aL)
  bytes[capital] <- as.raw(as.integer(bytes[capital]) + 32L)
  out <- rawToChar(bytes)
  Encoding(out) <- Encoding(x)
  out
}

# ASCII letters in lower case, the same under every
# locale: tolower() follows the locale, and under Turkish turns "I" into a
# dotless i.  Header values, codings and the names in dates are ASCII.
ascii_lower <- function(x) {
  chartr("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz", x)
}

// HTTP date formatting for R: one .Call routine and its registration.
//
// The library is built with hidden visibility; only the two functions
// declared attribute_visible below leave the shared object.

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include <cstring>
#include <ctime>

extern "C" {
attribute_visible SEXP fmt_http_time(SEXP x);
attribute_visible void R_init_tavrik(DllInfo *dll);
}

// Formats the time given as the first element of the integer vector `x`
// (seconds since 1970-01-01 00:00:00 UTC), or the current time when `x` is
// empty, as an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
//
// Day and month names are strftime's, from the process's time locale, which
// the routine leaves alone.  Nothing in this frame needs destroying, so
// Rf_error may long-jump out of it.
SEXP fmt_http_time(SEXP x) {
  std::time_t t;
  // Rf_xlength rather than Rf_length: a long vector (such as a compact
  // sequence of more than 2^31 - 1 elements) has a first element too.
  if (Rf_xlength(x) != 0) {
    // INTEGER_ELT reads one element without expanding a compact sequence,
    // but it trusts the type, so check it first.
    if (TYPEOF(x) != INTSXP) Rf_error("Time must be given as an integer vector.");
    t = static_cast<std::time_t>(INTEGER_ELT(x, 0));  // widened with its sign
  } else {
    t = std::time(nullptr);
    if (t == static_cast<std::time_t>(-1)) Rf_error("Failed to format time.");
  }

  std::tm tm;
#ifdef _WIN32
  const bool converted = gmtime_s(&tm, &t) == 0;
#else
  const bool converted = gmtime_r(&t, &tm) != nullptr;
#endif
  if (!converted) Rf_error("Failed to format time.");

  // strftime may use 64 bytes, its NUL included; the rest is room for " GMT",
  // which goes over the NUL.  The explicit length below bounds the text.
  char buf[64 + 4];
  const std::size_t n = std::strftime(buf, 64, "%a, %d %b %Y %H:%M:%S", &tm);
  if (n == 0) Rf_error("Failed to format time.");
  std::memcpy(buf + n, " GMT", 4);
  return Rf_ScalarString(Rf_mkCharLen(buf, static_cast<int>(n + 4)));
}

static const R_CallMethodDef call_methods[] = {
  {"fmt_http_time_c", reinterpret_cast<DL_FUNC>(fmt_http_time), 1},
  {nullptr,           nullptr,                                   0}
};

void R_init_tavrik(DllInfo *dll) {
  R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
  R_useDynamicSymbols(dll, TRUE);
}

# Every kind of R object, fed to the routine and to http_date(): each gives a
# result or a clear R error, and leaves the session's time locale alone.

methods::setClass("tavrik_stamp", contains = "numeric", where = environment())

epoch <- "Thu, 01 Jan 1970 00:00:00 GMT"
one_sec <- "Thu, 01 Jan 1970 00:00:01 GMT"
refused <- "^Time must be given as an integer vector\\.$"
not_time <- "^`x` must be a POSIXct, POSIXlt or Date time"
out_of_range <- "^`x` must lie between"

# For each input: what the routine gives (a text, "now", or an error
# pattern in `raw_error`) and what http_date() gives (a value, or an error
# pattern in `error`).
sweep <- list(
  "NULL"            = list(x = NULL,           raw = "now", error = not_time),
  "logical(0)"      = list(x = logical(),      raw = "now", value = character()),
  "NA"              = list(x = NA,             raw_error = refused, value = NA_character_),
  "TRUE, FALSE"     = list(x = c(TRUE, FALSE), raw_error = refused, error = not_time),
  "integer(0)"      = list(x = integer(),      raw = "now", value = character()),
  "integer with NA" = list(x = c(1L, NA, 0L),  raw = one_sec, value = c(one_sec, NA, epoch)),
  "double(0)"       = list(x = double(),       raw = "now", value = character()),
  "double with NaN" = list(x = c(0, NaN),      raw_error = refused, value = c(epoch, NA)),
  "NaN, Inf"        = list(x = c(NaN, Inf),    raw_error = refused, error = out_of_range),
  "-Inf, 0"         = list(x = c(-Inf, 0),     raw_error = refused, error = out_of_range),
  "complex(0)"      = list(x = complex(),      raw = "now", error = not_time),
  "complex"         = list(x = c(1i, 2i),      raw_error = refused, error = not_time),
  "character(0)"    = list(x = character(),    raw = "now", error = not_time),
  "character"       = list(x = c("0", "1"),    raw_error = refused, error = not_time),
  "list()"          = list(x = list(),         raw = "now", error = not_time),
  "list"            = list(x = list(0L, 1L),   raw_error = refused, error = not_time),
  "raw"             = list(x = as.raw(0:2),    raw_error = refused, error = not_time),
  "empty env"       = list(x = new.env(),      raw = "now", error = not_time),
  "env"             = list(x = list2env(list(a = 1)), raw_error = refused, error = not_time),
  "closure"         = list(x = function() 0L,  raw_error = refused, error = not_time),
  "builtin"         = list(x = sum,            raw_error = refused, error = not_time),
  "symbol"          = list(x = quote(x),       raw_error = refused, error = not_time),
  "call"            = list(x = quote(f(x)),    raw_error = refused, error = not_time),
  # A factor is an integer vector to the routine, which reads its first code.
  "factor"          = list(x = factor(c("b", "a")),
                           raw = "Thu, 01 Jan 1970 00:00:02 GMT", error = not_time),
  "S4 numeric"      = list(x = methods::new("tavrik_stamp", c(0, 1)),
                           raw_error = refused, error = not_time),
  # http_date() would format all two billion of these: the routine alone.
  "1:2000000000"    = list(x = 1:2000000000,   raw = one_sec),
  "0:99999"         = list(x = 0:99999,        raw = epoch,
                           value = reference_http_date(0:99999))
)

# The routine's names follow the time locale: with `english` FALSE, its text
# is checked for its shape only.
run_sweep <- function(english = TRUE) {
  locale <- Sys.getlocale("LC_TIME")
  for (label in names(sweep)) {
    case <- sweep[[label]]
    if (!is.null(case$raw_error)) {
      expect_error(fmt(case$x), case$raw_error, label = label)
    } else if (!english) {
      expect_match(fmt(case$x), "^[^,]+, [0-3][0-9] .+ [0-9]{4} [0-9:]{8} GMT$",
                   label = label)
    } else if (identical(case$raw, "now")) {
      expect_current_http_date(fmt(case$x))
    } else {
      expect_identical(fmt(case$x), case$raw, label = label)
    }

    if (!is.null(case$error)) {
      expect_error(http_date(case$x), case$error, class = "tavrik_error",
                   label = label)
    } else if ("value" %in% names(case)) {
      expect_identical(http_date(case$x), case$value, label = label)
    }
    expect_identical(Sys.getlocale("LC_TIME"), locale, label = label)
  }
}

test_that("any object gives a result or a clear error", {
  run_sweep()
})

test_that("any object gives a result or a clear error under other names", {
  local_german_time()
  run_sweep(english = FALSE)
})

test_that("any object given to any argument gives a result or an error of the function called", {
  withr::local_options(warn = 2)
  req <- list(REQUEST_METHOD = "GET", HTTP_IF_NONE_MATCH = '"v2"',
              HTTP_IF_MODIFIED_SINCE = "Sun, 06 Nov 1994 08:49:37 GMT")
  path <- withr::local_tempfile()
  writeBin(as.raw(1:10), path)
  root <- dirname(path)
  get <- list(REQUEST_METHOD = "GET", PATH_INFO = "/")
  calls <- list(
    parse_http_range = function(x) parse_http_range(x, 10),
    parse_http_range = function(x) parse_http_range("bytes=0-1", x),
    parse_http_range = function(x) parse_http_range("bytes=0-1", 10, x),
    serve_file = function(x) serve_file(x, path),
    serve_file = function(x) serve_file(get, x),
    serve_file = function(x) serve_file(get, path, type = x),
    # NULL is the deprecated spelling of TRUE, which warns.
    serve_file = function(x) if (!is.null(x)) serve_file(get, path, etag = x),
    serve_file = function(x) serve_file(get, path, headers = x),
    serve_file = function(x) serve_file(get, path, media_chunk = x),
    serve_file = function(x) serve_file(get, path, async = x),
    serve_file = function(x) serve_file(list(REQUEST_METHOD = "GET", HTTP_RANGE = "bytes=0-",
                                             HTTP_SEC_FETCH_DEST = x), path, media_chunk = 2),
    serve_dir = function(x) serve_dir(get, x),
    serve_dir = function(x) serve_dir(get, root, media_chunk = x),
    serve_dir = function(x) serve_dir(get, root, async = x),
    serve_dir = function(x) serve_dir(get, root, precompressed = x),
    serve_dir = function(x) serve_dir(get, root, gzip = x),
    serve_file = function(x) serve_file(list(REQUEST_METHOD = "GET", HTTP_ACCEPT_ENCODING = x),
                                        path, precompressed = c(gzip = ".gz")),
    serve_dir = function(x) serve_dir(get, root, prefix = x),
    serve_dir = function(x) serve_dir(list(REQUEST_METHOD = "GET", PATH_INFO = x), root),
    parse_http_date = function(x) parse_http_date(x),
    parse_http_date = function(x) parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT", x),
    http_precondition = function(x) http_precondition(x),
    http_precondition = function(x) if (!is.null(x)) http_precondition(req, etag = x),
    http_precondition = function(x) http_precondition(req, last_modified = x),
    http_precondition = function(x) http_precondition(req, exists = x),
    http_precondition = function(x) http_precondition(list(REQUEST_METHOD = x))
  )
  objects <- lapply(sweep[names(sweep) != "1:2000000000"], `[[`, "x")
  for (label in names(objects)) {
    for (i in seq_along(calls)) {
      err <- tryCatch({
        calls[[i]](objects[[label]])
        NULL
      }, error = identity)
      if (!is.null(err)) {
        expect_identical(deparse(conditionCall(err)[[1L]]), names(calls)[[i]],
                         label = paste(names(calls)[[i]], i, label))
        expect_s3_class(err, "tavrik_error")
      }
    }
  }
})

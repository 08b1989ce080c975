# The configuration of a file server: every option checked, and everything
# that does not depend on the request worked out, once.  file_server()
# makes one for all the requests of its handler; serve_dir() and
# serve_file() make one for each call.

# The configuration for the exported function whose call is `call`, which
# names it in any error.  `root` is the directory served, or missing for
# one file, with its `type` and `etag`.  `remember` keeps records of the files
# served between requests (see serve-records.R).
server_config <- function(call, root = NULL, prefix = "", index = "index.html",
                          dotfiles = FALSE, headers = NULL, max_age = NULL,
                          immutable = FALSE, fallthrough = FALSE,
                          max_ranges = 100L, media_chunk = 1048576,
                          async = TRUE, precompressed = NULL, compress = TRUE,
                          accel = NULL, sendfile = FALSE, type = NULL,
                          etag = NULL, remember = FALSE) {
  config <- new.env(parent = emptyenv())
  config$call <- call
  if (!missing(root)) set_root(config, root, prefix, index, call)
  check_flag(dotfiles, "dotfiles", call)
  check_flag(immutable, "immutable", call)
  check_flag(fallthrough, "fallthrough", call)
  check_cap(max_ranges, "max_ranges", "one whole number", call)
  check_cap(media_chunk, "media_chunk", "a number of bytes", call)
  check_flag(async, "async", call)
  check_precompressed(precompressed, call)
  check_flag(compress, "compress", call)
  config$dotfiles <- dotfiles
  config$fallthrough <- fallthrough
  config$max_ranges <- max_ranges
  config$media_chunk <- media_chunk
  config$async <- async
  # Codings are compared in lower case.
  if (!is.null(precompressed)) {
    names(precompressed) <- ascii_lower(names(precompressed))
  }
  config$precompressed <- precompressed
  config$compress <- compress
  set_handoff(config, accel, sendfile, precompressed, call)
  config$type <- type
  config$etag <- etag
  config$cache_control <- cache_control(max_age, immutable, call)
  if (is.function(headers)) {
    config$headers_of <- headers
    config$headers <- list()
  } else {
    config$headers <- check_headers(headers, call)
  }
  config$headers <- with_fields(config$cache_control, config$headers)
  if (remember) config$records <- new_records()
  config
}

# Sets the directory `root` of `config`, with its `prefix` and `index`.
set_root <- function(config, root, prefix, index, call) {
  if (!is.character(root) || length(root) != 1L || is.na(root) ||
        !dir.exists(root)) {
    abort(sprintf("`root` must name a directory that exists, not %s.",
                  show_value(root)), call)
  }
  if (!is.character(prefix) || length(prefix) != 1L || is.na(prefix) ||
        (nzchar(prefix) && !startsWith(prefix, "/"))) {
    abort(sprintf(
      "`prefix` must be \"\" or a path that starts with \"/\", not %s.",
      show_value(prefix)
    ), call)
  }
  if (!is.null(index) && (!is.character(index) || length(index) != 1L ||
                            is.na(index) || !nzchar(index))) {
    abort(sprintf("`index` must be the name of a file, or NULL, not %s.",
                  show_value(index)), call)
  }
  config$root <- normalizePath(root, winslash = "/", mustWork = TRUE)
  config$inside <- if (endsWith(config$root, "/")) config$root else
    paste0(config$root, "/")
  config$prefix <- as_bytes(sub("/+$", "", prefix))
  config$index <- index
}

# Sets how `config` hands files to a proxy in front: `accel`, the prefix
# of nginx's internal location for a directory, or the folders and their
# prefixes for one file; or `sendfile`, for X-Sendfile.  The proxy then
# sends and compresses the files, and `precompressed` is refused.
set_handoff <- function(config, accel, sendfile, precompressed, call) {
  check_flag(sendfile, "sendfile", call)
  config$sendfile <- sendfile
  config$handoff <- sendfile || !is.null(accel)
  if (!config$handoff) return(invisible())
  if (sendfile && !is.null(accel)) {
    abort("`accel` and `sendfile` name two ways to hand files off: give one.",
          call)
  }
  if (!is.null(precompressed)) {
    abort(paste(
      "`precompressed` must be NULL when the proxy sends the files",
      "(`accel` or `sendfile`): its own setting (nginx's gzip_static) sends",
      "the siblings."
    ), call)
  }
  if (!is.null(accel)) {
    config$accel <- if (is.null(config$root)) {
      check_accel_map(accel, call)
    } else {
      check_accel_prefix(accel, call)
    }
  }
}

# The Cache-Control field that `max_age` (seconds, or NULL for none) and
# `immutable` ask for, as a list of fields: none, or one.
cache_control <- function(max_age, immutable, call) {
  if (is.null(max_age)) {
    if (immutable) {
      abort("`immutable` needs `max_age`, the seconds that a copy stays fresh.",
            call)
    }
    return(list())
  }
  if (!is_count(max_age, 0)) {
    abort(sprintf(paste("`max_age` must be a whole number of seconds from 0",
                        "up, or NULL, not %s."), show_count(max_age)), call)
  }
  list(`Cache-Control` = paste0("public, max-age=", format_bytes(max_age),
                                if (immutable) ", immutable"))
}

# Stops with an error that names the call `call` unless `precompressed` is
# NULL or a named character vector of codings and file suffixes.
check_precompressed <- function(precompressed, call) {
  if (is.null(precompressed)) return(invisible())
  codings <- names(precompressed)
  ok <- is.character(precompressed) && !is.object(precompressed) &&
    length(precompressed) > 0L && !anyNA(precompressed) &&
    all(nzchar(precompressed)) && !any(grepl("[/\\\\]", precompressed)) &&
    !is.null(codings) && !anyNA(codings) &&
    all(grepl(token_pattern, codings)) &&
    !anyDuplicated(ascii_lower(codings))
  if (!ok) {
    abort(sprintf(paste(
      "`precompressed` must be NULL or a character vector of file suffixes",
      "named by their codings, such as c(br = \".br\", gzip = \".gz\"),",
      "not %s."
    ), describe(precompressed)), call)
  }
}

# The header fields given by a caller, as a named list of strings, checked
# for the function whose call is `call`.
check_headers <- function(headers, call) {
  if (is.null(headers)) return(list())
  strings <- if (is.list(headers)) {
    all(vapply(headers, function(h) {
      is.character(h) && length(h) == 1L && !is.na(h)
    }, NA))
  } else {
    is.character(headers) && !anyNA(headers)
  }
  named <- !is.null(names(headers)) && all(nzchar(names(headers))) &&
    !anyNA(names(headers))
  if (is.object(headers) || !strings || (length(headers) && !named)) {
    abort(sprintf(paste(
      "`headers` must be a named list of strings or a named character",
      "vector, a function that gives one, or NULL, not %s."
    ), describe(headers)), call)
  }
  framing <- ascii_lower(names(headers)) %in%
    c("content-length", "content-range", "transfer-encoding")
  if (any(framing)) {
    abort(sprintf("`headers` must not give %s, which frames the body.",
                  names(headers)[framing][[1L]]), call)
  }
  as.list(headers)
}

# The fields that the caller gives for the file whose path relative to the
# root is `rel`: those of `headers`, or of the function given as
# `headers`, checked on each call, after the Cache-Control field.  A
# function that fails is an error of the exported function called.
caller_fields <- function(config, rel) {
  make <- config$headers_of
  if (is.null(make)) return(config$headers)
  fields <- tryCatch(make(rel), error = function(e) {
    abort(sprintf("`headers`, a function, failed for %s: %s",
                  show_value(rel), conditionMessage(e)), config$call)
  })
  with_fields(config$cache_control, check_headers(fields, config$call))
}

# The configuration of a file server: every option checked, and everything
# that does not depend on the request worked out, once.  file_server()
# makes one for all the requests of its handler; serve_dir() and
# serve_file() make one for each call.

# The configuration for the exported function whose call is `call`, which
# names it in any error, from `options`, the arguments that it was given,
# by name: those of file_server() and serve_dir(), and for one file those
# of serve_file() (no `root`, and its `type` and `etag`).  What a function
# does not take has the default of the function that does.  The spellings
# of 0.6, `compress`, `accel` and `sendfile`, are made those of now.
# `remember` keeps a cache of the files served between requests (see
# serve-cache.R).  This is the one place where the options are read:
# adding one is an argument of the exported functions and a line here.
server_config <- function(call, options, remember = FALSE) {
  option <- function(name, default = NULL) {
    if (name %in% names(options)) options[[name]] else default
  }
  config <- new.env(parent = emptyenv())
  config$call <- call
  upgraded <- upgrade_options(option("gzip", TRUE), option("handoff"),
                              option("compress"), option("accel"),
                              option("sendfile"),
                              has_root = "root" %in% names(options), call)
  if ("root" %in% names(options)) {
    set_root(config, options$root, option("prefix", ""),
             option("index", "index.html"), call)
  }
  for (flag in c("dotfiles", "fallthrough", "listing")) {
    value <- option(flag, FALSE)
    check_flag(value, flag, call)
    config[[flag]] <- value
  }
  config$max_ranges <- option("max_ranges", 100L)
  check_cap(config$max_ranges, "max_ranges", "one whole number", call)
  config$media_chunk <- option("media_chunk", piece_bytes)
  check_cap(config$media_chunk, "media_chunk", "a number of bytes", call)
  config$async <- check_async(option("async"), call)
  precompressed <- option("precompressed")
  check_precompressed(precompressed, call)
  # Codings are compared in lower case.
  if (!is.null(precompressed)) {
    names(precompressed) <- ascii_lower(names(precompressed))
  }
  config$precompressed <- precompressed
  check_flag(upgraded$gzip, "gzip", call)
  config$gzip <- upgraded$gzip
  config$handoff <- check_handoff(upgraded$handoff, config$inside, call)
  if (!is.null(config$handoff) && !is.null(precompressed)) {
    abort(paste(
      "`precompressed` must be NULL when the proxy sends the files",
      "(`handoff`): its own setting (nginx's gzip_static) sends the",
      "siblings."
    ), call)
  }
  config$charset <- option("charset", "utf-8")
  check_charset(config$charset, call)
  config$type <- option("type")
  config$etag <- check_etag(option("etag", TRUE), TRUE, call)
  if (!is.null(config$root) && is.character(config$etag) &&
        config$etag != "content") {
    abort(paste("`etag` must be TRUE, FALSE or \"content\" for a folder: one",
                "tag would stand for every file in it."), call)
  }
  config$fallback <- check_fallback(option("fallback"), config, call)
  config$cache_control <- cache_control(option("max_age"),
                                        option("immutable", FALSE),
                                        option("private", FALSE), call)
  headers <- option("headers")
  if (is.function(headers)) {
    config$headers_of <- headers
    config$headers <- list()
  } else {
    config$headers <- check_headers(headers, call)
  }
  config$headers <- with_fields(config$cache_control, config$headers)
  # A name given once is a field given once; the file's own name, or a
  # function's, is made for each request.
  download <- check_download(option("download"), call)
  if (is.character(download)) {
    config$headers <- with_download(config$headers, download)
  } else {
    config$download_of <- download
  }
  config$same_fields <- is.null(config$headers_of) &&
    is.null(config$download_of)
  if (remember) config$cache <- new_cache(call)
  config
}

# The `fallback` of the server `config`, for the call `call`, checked: NULL,
# or the path of a file relative to its root, which a path may name, as
# it is used.
check_fallback <- function(fallback, config, call) {
  if (is.null(fallback)) return(NULL)
  ok <- is.character(fallback) && length(fallback) == 1L &&
    !is.na(fallback) && nzchar(fallback) && !is.null(config$root) &&
    !startsWith(fallback, "/") && validUTF8(fallback) &&
    !grepl("[\001-\037\177\\\\]", fallback) &&
    !any(strsplit(fallback, "/", fixed = TRUE)[[1L]] %in% c("", ".", ".."))
  if (!ok) {
    abort(sprintf(paste(
      "`fallback` must be NULL or the path of a file relative to `root`,",
      "such as \"index.html\", not %s."
    ), show_value(fallback)), call)
  }
  fallback
}

# `async` checked for the call `call`: TRUE, FALSE or NULL.
check_async <- function(async, call) {
  if (!is.null(async) && (!is.logical(async) || length(async) != 1L ||
                            is.na(async))) {
    abort(sprintf("`async` must be TRUE, FALSE or NULL, not %s.",
                  describe(async)), call)
  }
  async
}

# The `download` given to the exported function whose call is `call`,
# checked: NULL, for no download name; TRUE, for the name of the file
# sent; a name; or a function of the file's path (relative to the root,
# for a directory) that gives a name or NULL.
check_download <- function(download, call) {
  if (is.null(download) || isTRUE(download) || is.function(download)) {
    return(download)
  }
  if (is.character(download)) {
    return(check_download_name(download, "`download`", call))
  }
  abort(sprintf(paste(
    "`download` must be NULL, TRUE for the name of the file, a file name,",
    "or a function of the path that gives a file name or NULL, not %s."
  ), describe(download)), call)
}

# The `gzip` and `handoff` that the exported function whose call is `call`
# is given, as a list, with the spellings of 0.6, `compress`, `accel` and
# `sendfile`, which work for one minor version more, made into them, each
# with a deprecation warning that names the new one.  `has_root` tells
# whether the function serves a directory, whose root an `accel` prefix
# maps.
upgrade_options <- function(gzip, handoff, compress, accel, sendfile,
                            has_root, call) {
  if (!is.null(compress)) {
    check_flag(compress, "compress", call)
    deprecated("compress", "gzip", call)
    gzip <- compress
  }
  if (!is.null(sendfile)) check_flag(sendfile, "sendfile", call)
  if (!is.null(accel) && isTRUE(sendfile)) {
    abort("`accel` and `sendfile` name two ways to hand files off: give one.",
          call)
  }
  if (!is.null(accel) || isTRUE(sendfile)) {
    if (!is.null(handoff)) {
      abort("`handoff` replaces `accel` and `sendfile`: give `handoff` alone.",
            call)
    }
    handoff <- if (isTRUE(sendfile)) handoff_sendfile() else
      accel_handoff(accel, has_root, call)
  }
  if (!is.null(accel)) deprecated("accel", "handoff = handoff_nginx()", call)
  if (!is.null(sendfile)) {
    deprecated("sendfile", "handoff = handoff_sendfile()", call)
  }
  list(gzip = gzip, handoff = handoff)
}

# The handoff to nginx that the 0.6 spelling `accel` gave: a prefix for the
# root of a directory served, or for one file, its folders mapped to
# prefixes; checked as 0.6 checked it.
accel_handoff <- function(accel, has_root, call) {
  if (!has_root) {
    folders <- names(accel)
    ok <- is.character(accel) && !is.object(accel) && length(accel) > 0L &&
      !is.null(folders) && !anyNA(folders) && all(nzchar(folders)) &&
      all(dir.exists(folders))
    if (!ok) {
      abort(sprintf(paste(
        "`accel` must be NULL or a character vector of prefixes named by the",
        "folders, that exist, that they map, such as c(\"/srv/data\" =",
        "\"/_files/\"), not %s."
      ), describe(accel)), call)
    }
  } else if (is.null(names(accel))) {
    check_location(accel, "accel", call)
  }
  handoff_locations(accel, "accel", call)
}

# Warns, once in a session, that the argument `old` of the function whose
# call is `call` is deprecated as of the version `since`, and names what
# replaces it, `new`: with the class "deprecatedWarning", as r-lib's
# lifecycle does.
deprecated <- function(old, new, call, since = "0.7.0") {
  fun <- deparse(call[[1L]])
  key <- paste(fun, old)
  if (!is.null(deprecations_shown[[key]])) return(invisible())
  assign(key, TRUE, envir = deprecations_shown)
  warning(warningCondition(
    sprintf("`%s` of %s() is deprecated as of tavrik %s: use `%s`.",
            old, fun, since, new),
    class = c("tavrik_deprecated", "deprecatedWarning"), call = call
  ))
}
deprecations_shown <- new.env(parent = emptyenv())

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
  if (!is.null(index) && (!is.character(index) || !length(index) ||
                            anyNA(index) || !all(nzchar(index)) ||
                            any(grepl("/", index, fixed = TRUE)))) {
    abort(sprintf(paste("`index` must be the names of files, tried in order,",
                        "or NULL, not %s."), show_value(index)), call)
  }
  config$root <- normalizePath(root, winslash = "/", mustWork = TRUE)
  config$inside <- if (endsWith(config$root, "/")) config$root else
    paste0(config$root, "/")
  config$prefix <- as_bytes(sub("/+$", "", prefix))
  config$index <- index
}

# The Cache-Control field that `max_age` (seconds, or NULL for none),
# `immutable` and `private` ask for, as a list of fields: none, or one.
# An answer that any cache may store is public; one that varies by user,
# only the user's own browser may (RFC 9111, section 5.2.2.7).
cache_control <- function(max_age, immutable, private, call) {
  check_flag(immutable, "immutable", call)
  check_flag(private, "private", call)
  scope <- if (private) "private" else "public"
  if (is.null(max_age)) {
    if (immutable) {
      abort("`immutable` needs `max_age`, the seconds that a copy stays fresh.",
            call)
    }
    return(if (private) list(`Cache-Control` = "private") else list())
  }
  if (!is_count(max_age, 0)) {
    abort(sprintf(paste("`max_age` must be a whole number of seconds from 0",
                        "up, or NULL, not %s."), show_count(max_age)), call)
  }
  list(`Cache-Control` = paste0(scope, ", max-age=", format_bytes(max_age),
                                if (immutable) ", immutable"))
}

# Stops with an error that names the call `call` unless `charset` is NULL
# or the name of a character encoding, a token (RFC 9110, section 8.3.2).
check_charset <- function(charset, call) {
  if (is.null(charset)) return(invisible())
  if (!is.character(charset) || length(charset) != 1L || is.na(charset) ||
        !is_token(charset)) {
    abort(sprintf(paste(
      "`charset` must be NULL or the name of a character encoding, such as",
      "\"utf-8\", not %s."
    ), show_value(charset)), call)
  }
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
    all(is_token(codings)) &&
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
# `headers`, checked on each call, after the Cache-Control field; and the
# Content-Disposition of `download` where it names the file and `named`.
# A function that fails is an error of the exported function called.
caller_fields <- function(config, rel, named = TRUE) {
  fields <- config$headers
  make <- config$headers_of
  if (!is.null(make)) {
    given <- tryCatch(make(rel), error = function(e) {
      abort(sprintf("`headers`, a function, failed for %s: %s",
                    show_value(rel), conditionMessage(e)), config$call)
    })
    fields <- with_fields(config$cache_control,
                          check_headers(given, config$call))
  }
  download <- config$download_of
  if (is.null(download) || !named) return(fields)
  name <- if (isTRUE(download)) {
    basename(rel)
  } else {
    name <- tryCatch(download(rel), error = function(e) {
      abort(sprintf("`download`, a function, failed for %s: %s",
                    show_value(rel), conditionMessage(e)), config$call)
    })
    if (is.null(name)) return(fields)
    check_download_name(name, "The name that `download` gives",
                        config$call)
  }
  with_download(fields, name)
}

# Stops with an error that names the call `call` unless `etag` is FALSE,
# an entity-tag, or, where a tag can be made (`made`), TRUE.  `etag =
# NULL`, the 0.6 spelling of TRUE where a tag is made and of FALSE where
# not, works with a deprecation warning.  Returns it as the answer uses it.
check_etag <- function(etag, made, call) {
  if (is.null(etag)) {
    deprecated("etag = NULL", paste("etag =", made), call)
    return(made)
  }
  content <- made && identical(etag, "content")
  if (!isFALSE(etag) && !(made && isTRUE(etag)) && !content &&
        !is_entity_tag(etag)) {
    abort(not_an_entity_tag(etag, if (made) "TRUE, FALSE or \"content\"" else
      "FALSE"), call)
  }
  etag
}

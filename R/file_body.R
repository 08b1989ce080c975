# The body of a file response, made so that the bytes that go out are
# exactly the bytes announced, whatever happens to the file meanwhile.
#
# httpuv opens a file body only after the handler has returned, and sends
# it to its end, past the length it announced.  So a file is first pinned:
# hard-linked into a folder of the package's own, so that a rename over the
# original cannot swap it, and measured through the link.  A whole file
# that has not changed for `settle_seconds` is handed to httpuv through its
# link.  Other bodies of up to `piece_bytes`, media chunks among them, are
# read into memory.  Anything else is copied, exactly as announced, to a
# temporary file, a piece at a time: a piece per turn of the event loop
# when the answer may be a promise, so that other requests are served
# between pieces.

# Pieces of at most this many bytes are read into memory; larger bodies go
# to a temporary file in pieces of this size.
piece_bytes <- 1048576

# A file modified less than this many seconds ago may still be being
# written: it is never handed to httpuv, which would send what is appended
# to it, past the announced length.
settle_seconds <- 5

# Directories whose files could not be hard-linked into the pin folder
# (another file system, or a system without hard links), by path: they are
# not tried again.
no_links <- new.env(parent = emptyenv())

# The file `path`, pinned: a list with `source`, the path to read it by (a
# hard link of the package's, or `path` itself where no link can be made),
# `linked`, and `info`, its size and modification time, read through the
# link.  NULL when it is no longer a file that can be read.
pin_file <- function(path) {
  dir <- dirname(path)
  if (is.null(no_links[[dir]])) {
    folder <- pin_folder()
    link <- tempfile("pin-", tmpdir = folder)
    linked <- suppressWarnings(file.link(path, link))
    if (!linked && !dir.exists(folder)) {
      # The folder is made when first needed, and again should something
      # have removed it.
      dir.create(folder, showWarnings = FALSE)
      linked <- suppressWarnings(file.link(path, link))
    }
    if (linked) {
      # The link's own facts: those of the version that will be read.
      info <- unclass(file.info(link, extra_cols = FALSE))
      if (is.na(info$isdir)) return(NULL)
      return(list(source = link, linked = TRUE, info = info))
    }
    # A file that is gone cannot be linked either; only a file that is
    # there tells that links fail in its directory.
    if (file.exists(path)) no_links[[dir]] <- TRUE
  }
  info <- file_facts(path)
  if (is.null(info)) return(NULL)
  list(source = path, linked = FALSE, info = info)
}

# The package's folder for pins, inside the session's temporary folder.
pin_folder <- function() file.path(tempdir(), "tavrik-pins")

release_pin <- function(pin) {
  if (isTRUE(pin$linked)) suppressWarnings(file.remove(pin$source))
  invisible()
}

# Whether a pinned file may be handed to httpuv as it is: httpuv sends it
# to its end, so it must not be growing.
is_settled <- function(info) {
  now_seconds() - unclass(info$mtime) >= settle_seconds
}

# The response `respond(body)` with the body made of `parts` of the pinned
# file `pin`: raw vectors, and c(start, end) ranges of the file, `total`
# bytes in all.  `whole` tells that the parts are the whole file, which may
# then be handed to httpuv as it is.  When the body must be copied to a
# temporary file and `async` is TRUE, returns a promise of the response,
# and copies a piece per turn of the event loop.  A file that is gone by
# the time it is read gets 404, and one cut short 503.
deliver <- function(pin, parts, total, whole, async, respond) {
  if (whole && is_settled(pin$info)) {
    # httpuv deletes an owned file once it has opened it.
    if (pin$linked) return(respond(list(file = pin$source, owned = TRUE)))
    return(respond(c(file = pin$source)))
  }
  if (total <= piece_bytes) {
    body <- read_parts(pin$source, parts)
    failed <- if (is.raw(body)) NULL else unreadable(pin)
    release_pin(pin)
    return(if (is.null(failed)) respond(body) else failed)
  }
  job <- quietly(copy_job(pin$source, parts))
  if (is.null(job)) {
    failed <- unreadable(pin)
    release_pin(pin)
    return(failed)
  }
  finish <- function(copied) {
    force(copied)
    job$close()
    failed <- if (!copied) unreadable(pin)
    release_pin(pin)
    if (is.null(failed)) return(respond(list(file = job$out, owned = TRUE)))
    suppressWarnings(file.remove(job$out))
    failed
  }
  if (!async) {
    copied <- isTRUE(quietly({
      while (job$step()) NULL
      TRUE
    }))
    return(finish(copied))
  }
  promises::promise(function(resolve, reject) {
    turn <- function() {
      more <- quietly(job$step())
      if (isTRUE(more)) return(later::later(turn))
      resolve(finish(isFALSE(more)))
    }
    later::later(turn)
  })
}

# The value of `expr`, or NULL when it signals an error; no warning gets
# out, so that a file that changes under a request is never a warning.
quietly <- function(expr) {
  suppressWarnings(tryCatch(expr, error = function(e) NULL))
}

# The answer for a pinned file that could not be read as announced: 404
# when it is no longer a readable file, 503 when it was cut short, which a
# client may try again.
unreadable <- function(pin) {
  if (is.null(file_facts(pin$source))) return(not_found(FALSE))
  short_answer(503L, "Service Unavailable", list(`Retry-After` = "1"))
}

# The bytes of `parts` of the file `source`, as one raw vector; NULL when
# the file cannot be opened or holds fewer bytes than asked for.
read_parts <- function(source, parts) {
  con <- quietly(file(source, "rb"))
  if (is.null(con)) return(NULL)
  on.exit(close(con))
  bytes <- lapply(parts, function(part) {
    if (is.raw(part)) return(part)
    n <- part[[2L]] - part[[1L]] + 1
    seek(con, part[[1L]])
    got <- readBin(con, "raw", n)
    if (length(got) == n) got
  })
  if (any(vapply(bytes, is.null, NA))) return(NULL)
  # c() joins raw vectors many times faster than unlist().
  if (length(bytes) == 1L) bytes[[1L]] else do.call(c, bytes)
}

# A copy of `parts` of the file `source` into a temporary file: `out`, the
# file; `step()`, which copies one piece of at most piece_bytes and returns
# FALSE once nothing is left, and signals an error when the file holds
# fewer bytes than asked for; and `close()`.
copy_job <- function(source, parts) {
  from <- file(source, "rb")
  out <- tempfile("tavrik-body-")
  # A connection left open would be closed later by the garbage collector,
  # with a warning.
  to <- tryCatch(file(out, "wb"), error = function(e) {
    close(from)
    stop(e)
  })
  k <- 1L
  left <- NA_real_
  step <- function() {
    while (k <= length(parts)) {
      part <- parts[[k]]
      if (is.raw(part)) {
        writeBin(part, to)
        k <<- k + 1L
        next
      }
      if (is.na(left)) {
        seek(from, part[[1L]])
        left <<- part[[2L]] - part[[1L]] + 1
      }
      bytes <- readBin(from, "raw", min(left, piece_bytes))
      if (!length(bytes)) stop("the file is shorter than announced")
      writeBin(bytes, to)
      left <<- left - length(bytes)
      if (left == 0) {
        k <<- k + 1L
        left <<- NA_real_
      }
      return(TRUE)
    }
    FALSE
  }
  list(out = out, step = step, close = function() {
    close(from)
    close(to)
  })
}

# The body of a file response, made so that the bytes that go out are
# exactly the bytes announced, whatever happens to the file meanwhile.
#
# httpuv opens a file body only after the handler has returned, and sends
# it to its end, past the length it announced.  So:
#  - a body of up to `piece_bytes` is read in R through one open, and the
#    file is measured again once it has been read: when it is no longer
#    the version that the answer was planned from, the answer is planned
#    again from the file as it is then;
#  - a whole file that has not changed for `settle_seconds` is handed to
#    httpuv through a hard link of the package's own, measured through the
#    link, so that a rename over the original cannot swap the version sent;
#    where no link can be made, by its path;
#  - anything else is copied, exactly as announced, from an open
#    connection to a temporary file, a piece at a time: a piece per turn of
#    the event loop when the answer may be a promise, so that other requests
#    are served between pieces.  httpuv holds a copy until R exits when its
#    client leaves mid-body, so the copies it may hold are kept within a
#    budget (see copy_budget()).

# Pieces of at most this many bytes are read into memory; larger bodies go
# to a temporary file in pieces of this size.
piece_bytes <- 1048576

# A file modified less than this many seconds ago may still be being
# written: it is never handed to httpuv, which would send what is appended
# to it, past the announced length.
settle_seconds <- 5

# The response `respond(body)` of the server configured as `config`, with
# the body made of `parts` of the file that `plan` chose (its `path` and
# facts `info`): raw vectors, and c(start, end) ranges of the file, `total`
# bytes in all.  `whole` tells that the parts are the whole file, which may
# then be handed to httpuv as it is, or kept.  When the file turns out to
# be another version, the answer of `again()`, which plans it anew.  When a
# copy is needed and would not fit in the budget, `over_budget`.  When the
# body is copied and the configuration is `async`, a promise of the
# response.
deliver <- function(config, plan, parts, total, whole, respond, again) {
  path <- plan$path
  info <- plan$info
  if (total <= piece_bytes) {
    body <- if (whole) kept_bytes(config$records, path, info)
    if (is.null(body)) {
      body <- read_verified(path, info, parts)
      if (is.null(body)) return(again())
      if (whole) keep_bytes(config$records, path, info, body)
    }
    answer <- respond(body)
    if (whole && !is.null(plan$key)) {
      keep_answer(config$records, path, plan, answer)
    }
    return(answer)
  }
  if (whole && is_settled(info)) {
    link <- pin_link(path)
    if (!is.null(link)) {
      # The link's own facts: those of the version that httpuv will send.
      if (!same_version(file_facts(link), info)) {
        release_link(link)
        return(again())
      }
      # httpuv deletes an owned file once it has opened it.
      return(respond(list(file = link, owned = TRUE)))
    }
    # No link can be made: the file goes by its path, as measured.
    if (!same_version(file_facts(path), info)) return(again())
    return(respond(c(file = path)))
  }
  if (!copy_fits(total, config$call)) {
    # A whole file that may still be growing, or ranges, past the budget.
    if (whole) return(busy(settle_seconds))
    return(over_budget)
  }
  copy_body(path, info, parts, total, config$async, respond, again)
}

# What deliver() gives when a copy would not fit in the budget.
over_budget <- structure(list(), class = "tavrik_over_budget")

# The facts of two versions of a file agree: its size and its modification
# time.  Its change time is left out: links, made and removed by this
# package too, change it.
same_version <- function(a, b) {
  !is.null(a) && !is.null(b) && a$size == b$size && a$mtime == b$mtime
}

# Whether a file may be handed to httpuv as it is: httpuv sends it to its
# end, so it must not be growing.
is_settled <- function(info) {
  now_seconds() - info$mtime >= settle_seconds
}

# The bytes of `parts` of the file `path`, read through one open, as one
# raw vector; NULL when it cannot be opened, holds fewer bytes than asked
# for, or is no longer the version whose facts are `info` once read.
read_verified <- function(path, info, parts) {
  con <- quietly(file(path, "rb"))
  if (is.null(con)) return(NULL)
  bytes <- quietly(read_parts(con, parts))
  close(con)
  if (is.null(bytes) || !same_version(file_facts(path), info)) return(NULL)
  bytes
}

# The value of `expr`, or NULL when it signals an error; no warning gets
# out, so that a file that changes under a request is never a warning.
quietly <- function(expr) {
  suppressWarnings(tryCatch(expr, error = function(e) NULL))
}

# The bytes of `parts` read from the connection `con`, as one raw vector;
# NULL when the file holds fewer bytes than asked for.
read_parts <- function(con, parts) {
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

# A hard link to the file `path` in the package's folder of links, NULL
# where none can be made.  A failure is remembered, for `relink_seconds`,
# only when it recurs at once with the file still there, as links into
# another file system, or to another user's files where Linux protects
# them (fs.protected_hardlinks), do; a transient one, as when a rename takes
# the name during the call, is tried again at once.
pin_link <- function(path) {
  failed <- link_failures[[path]]
  if (!is.null(failed)) {
    if (now_seconds() - failed < relink_seconds) return(NULL)
    rm(list = path, envir = link_failures)
  }
  for (try in 1:2) {
    link <- make_link(path)
    # A file that is gone, or no longer a file, tells nothing of links.
    if (!is.null(link) || is.null(file_facts(path))) return(link)
  }
  assign(path, now_seconds(), envir = link_failures)
  NULL
}
link_failures <- new.env(parent = emptyenv())
relink_seconds <- 60

# A new hard link to `path` in the folder of links, NULL when it cannot be
# made.  The folder is made when first needed, and again should something
# have removed it.
make_link <- function(path) {
  folder <- file.path(tempdir(), "tavrik-pins")
  link <- tempfile("pin-", tmpdir = folder)
  linked <- suppressWarnings(file.link(path, link))
  if (!linked && !dir.exists(folder)) {
    dir.create(folder, showWarnings = FALSE)
    linked <- suppressWarnings(file.link(path, link))
  }
  if (linked) link
}

release_link <- function(link) {
  suppressWarnings(file.remove(link))
  invisible()
}

# The response `respond(body)` with `parts` of the file `path` (facts
# `info`, `total` bytes) copied to a temporary file that httpuv deletes
# once it has opened it; a promise of it when `async`.  The copy is read
# from a connection opened before the file is measured again, so that it
# is of the version planned; one that comes up short gives `again()`.
copy_body <- function(path, info, parts, total, async, respond, again) {
  from <- quietly(file(path, "rb"))
  if (is.null(from)) return(again())
  if (!same_version(file_facts(path), info)) {
    close(from)
    return(again())
  }
  job <- quietly(copy_job(from, parts, total))
  if (is.null(job)) {
    close(from)
    return(again())
  }
  finish <- function(copied) {
    force(copied)
    job$close()
    if (copied) return(respond(list(file = job$out, owned = TRUE)))
    job$discard()
    again()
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

# A copy of `parts` (`total` bytes) of the file open on the connection
# `from` into a temporary file, counted among the copies that httpuv may
# hold: `out`, the file; `step()`, which copies one piece of at most
# piece_bytes and returns FALSE once nothing is left, and signals an error
# when the file holds fewer bytes than asked for; `close()`; and
# `discard()`, which removes a copy that is not sent.
copy_job <- function(from, parts, total) {
  out <- tempfile("tavrik-body-")
  to <- file(out, "wb")
  hold_copy(out, total)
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
  }, discard = function() {
    suppressWarnings(file.remove(out))
    held_copy_bytes()
  })
}

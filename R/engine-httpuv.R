#' @include engine.R
NULL

# The engine of httpuv, and of the servers built on it (Shiny, plumber):
# what httpuv does to an answer, and what tavrik does about it.
#  - httpuv gzips any body without Content-Encoding for a request whose
#    Accept-Encoding holds the text "gzip", even gzip;q=0, and without
#    Vary: an answer that must go as it is says Content-Encoding: identity.
#  - It sends a file body from the disk, but to the file's end: a whole
#    file that has settled goes as the link that pins its version (which
#    httpuv removes once it has opened it), or by its path; any other body
#    of a file larger than a piece is copied first, to a temporary file.
#  - It frames a HEAD by the Content-Length it is given.
#  - It never releases a response whose client left mid-body, which bounds
#    the copies (below).
# The "rook" engine answers a request that no server made, such as a list
# made by hand, in the same shape, without httpuv's gzip to guard against.

# The answer of httpuv to the request `req` from `answer`, as decide() and
# read_body() made it for the server configured as `config`: a version of
# a file sent from the disk or copied, and a promise where the
# configuration's `async` is TRUE, or is NULL and the body is copied.  An
# engine that `gzips` guards against its gzip.
httpuv_send <- function(answer, req, config, gzips) {
  if (is.list(answer$body) && !is.null(answer$body$version)) {
    answer <- version_answer(answer, req, config)
  }
  if (gzips) {
    guard <- function(answer) {
      if (httpuv_gzips(req) && needs_identity(answer)) {
        answer$headers$`Content-Encoding` <- "identity"
      }
      answer
    }
    answer <- when_ready(answer, guard)
  }
  if (isTRUE(config$async) && !promises::is.promise(answer)) {
    return(promises::promise_resolve(answer))
  }
  answer
}

# Whether httpuv will gzip a body sent without Content-Encoding for the
# request `req`: it looks for the text "gzip" anywhere in Accept-Encoding,
# whatever its q-value, and for no other spelling.
httpuv_gzips <- function(req) {
  value <- req[["HTTP_ACCEPT_ENCODING"]]
  is_field(value) &&
    grepl("gzip", value[[1L]], fixed = TRUE, useBytes = TRUE)
}

# Whether the answer `answer` has, or for a HEAD stands for, a body that
# names no coding: a status that carries content, and no Content-Encoding.
needs_identity <- function(answer) {
  status <- answer$status
  # The field as the package spells it first: a caller's may be in any
  # case.
  status >= 200L && status != 204L && status != 304L &&
    is.null(answer$headers[["Content-Encoding"]]) &&
    !has_field(answer$headers, "content-encoding")
}

# The answer `answer` with its body, a part larger than a piece of the
# version of a file pinned (see read_body()), made for httpuv, as the
# request `req` to the server configured as `config` asks: a whole file
# that has settled goes from the disk, through its link; any other body is
# copied, where a copy fits, else refused.
version_answer <- function(answer, req, config) {
  plan <- answer$body
  version <- plan$version
  if (plan$whole && is_settled(version$info)) {
    # httpuv removes an owned file once it has opened it; a version that
    # could not be linked goes by its path, as just measured.
    if (!is.null(version$con)) close(version$con)
    answer$body <- if (is.null(version$link)) {
      c(file = version$path)
    } else {
      list(file = version$link, owned = TRUE)
    }
    return(answer)
  }
  if (!copy_fits(plan$total, config$call)) {
    release_pin(version)
    return(engine_refusal(paste(
      "there is no room now to copy this part of the file, which httpuv",
      "sends only to its end."
    ), settle_seconds, req$REQUEST_METHOD))
  }
  con <- version_connection(version)
  if (is.null(con)) {
    release_pin(version)
    return(changed_refusal(req))
  }
  # A connection opened through the link holds the version.
  if (!is.null(version$link)) release_link(version$link)
  copy_body(answer, con, plan, req, config)
}

httpuv_engine <- register_engine(new_engine(
  "httpuv", sends_file = TRUE, sends_part = FALSE, gzips = TRUE,
  frames_head = TRUE, max_body = Inf,
  send = function(answer, req, config) {
    httpuv_send(answer, req, config, gzips = TRUE)
  },
  listen = function(host, port, handler) {
    handle <- httpuv::startServer(host, port, list(call = handler))
    list(serve = function() httpuv::service(1000),
         stop = function() httpuv::stopServer(handle))
  }
))

register_engine(new_engine(
  "rook", sends_file = TRUE, sends_part = FALSE, gzips = FALSE,
  frames_head = TRUE, max_body = Inf,
  send = function(answer, req, config) {
    httpuv_send(answer, req, config, gzips = FALSE)
  }
))

# Copies of bodies for httpuv, which cannot send part of a file: a large
# range is copied to a temporary file, which httpuv deletes once it has
# opened it and releases once it has sent it.  But httpuv never releases a
# response whose client left mid-body: the copy stays on disk, unlinked,
# held open until R exits.  So:
#  - a copy is made only where it leaves room: by default, where the
#    temporary file system keeps a reserve free after it (the larger of
#    1 GiB and a tenth of the file system), so that copies never fill the
#    disk; with the option tavrik.copy_budget, where the copies that httpuv
#    may still hold stay within that many bytes;
#  - on Linux, where /proc shows how far httpuv has read each copy, a copy
#    that has not been read for `stall_seconds` is emptied through
#    /proc/self/fd, which frees its blocks: its client has gone, or has
#    read nothing for that long, and gets a short body that it can resume;
#  - a copy that httpuv has not opened within `orphan_seconds` is removed.
# Where /proc shows nothing (other systems), a copy counts until R exits,
# and the free space or the budget bounds what abandoned copies leave.

# The copies made, by their real paths, with their sizes, when they were
# made, and, once httpuv holds them open, how far it had read them when
# that last changed, and since when.
copies <- new.env(parent = emptyenv())
copies$path <- character()
copies$bytes <- numeric()
copies$made <- numeric()
copies$pos <- numeric()
copies$since <- numeric()
copies$reaping <- FALSE

stall_seconds <- 20
orphan_seconds <- 60
reap_seconds <- 5

# The answer `answer` with its body, the parts of `plan`, copied from the
# connection `from`, open on the version that the answer was decided from
# (see pin_version()), to a temporary file that httpuv deletes once it has
# opened it: a promise of the answer, a piece copied per turn of the event
# loop, unless the configuration `config`'s `async` is FALSE, when the copy
# is made first.  A copy that cannot be begun, or that comes up short, as
# a file cut in place does, gets 503.
copy_body <- function(answer, from, plan, req, config) {
  job <- quietly(copy_job(from, plan$parts, plan$total))
  if (is.null(job)) {
    close(from)
    return(changed_refusal(req))
  }
  finish <- function(copied) {
    force(copied)
    job$close()
    if (copied) {
      answer$body <- list(file = job$out, owned = TRUE)
      return(answer)
    }
    job$discard()
    changed_refusal(req)
  }
  if (isFALSE(config$async)) {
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
# `from` into a temporary file, counted among the copies: `out`, the file;
# `step()`, which copies one piece of at most piece_bytes and returns FALSE
# once nothing is left, and signals an error when the file holds fewer
# bytes than asked for; `close()`; and `discard()`, which removes a copy
# that is not sent.  Pieces of zeros are skipped over, so that a copy is
# sparse where its file is.
copy_job <- function(from, parts, total) {
  out <- tempfile("tavrik-body-")
  to <- file(out, "wb")
  hold_copy(out, total)
  k <- 1L
  left <- NA_real_
  written <- 0
  skipped <- FALSE
  put <- function(bytes) {
    if (identical(bytes, raw(length(bytes)))) {
      skipped <<- TRUE
      seek(to, written + length(bytes), rw = "write")
    } else {
      writeBin(bytes, to)
      skipped <<- FALSE
    }
    written <<- written + length(bytes)
  }
  step <- function() {
    while (k <= length(parts)) {
      part <- parts[[k]]
      if (is.raw(part)) {
        put(part)
        k <<- k + 1L
        next
      }
      if (is.na(left)) {
        seek(from, part[[1L]])
        left <<- part[[2L]] - part[[1L]] + 1
      }
      bytes <- readBin(from, "raw", min(left, piece_bytes))
      if (!length(bytes)) stop("the file is shorter than announced")
      put(bytes)
      left <<- left - length(bytes)
      if (left == 0) {
        k <<- k + 1L
        left <<- NA_real_
      }
      return(TRUE)
    }
    # A copy that ends in a hole gets its length from its last byte.
    if (skipped) {
      seek(to, written - 1, rw = "write")
      writeBin(as.raw(0), to)
      skipped <<- FALSE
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

# Whether a copy of `bytes` fits now, for the exported function whose call
# is `call`: within the option tavrik.copy_budget where it is set (an
# error of that call when it is no number of bytes), else within the free
# space of the temporary file system less its reserve, else, where that
# cannot be read, within 1 GiB of copies held.
copy_fits <- function(bytes, call) {
  budget <- getOption("tavrik.copy_budget")
  if (!is.null(budget)) {
    if (!is_count(budget, 0, infinite = TRUE)) {
      abort(sprintf(paste(
        "The option tavrik.copy_budget must be a number of bytes from 0 up,",
        "or Inf, not %s."
      ), show_count(budget)), call)
    }
    return(budget == Inf || held_copy_bytes() + bytes <= budget)
  }
  space <- temp_space()
  if (is.null(space)) return(held_copy_bytes() + bytes <= 2^30)
  bytes <= space$free - max(2^30, space$size / 10)
}

# The size and the free space, for this user, of the file system of the
# temporary folder, in bytes, from POSIX df; NULL where it cannot be read.
temp_space <- function() {
  out <- tryCatch(
    suppressWarnings(system2("df", c("-P", "-k", shQuote(tempdir())),
                             stdout = TRUE, stderr = FALSE)),
    error = function(e) NULL
  )
  fields <- strsplit(trimws(out[length(out)]), "[[:space:]]+")[[1L]]
  kib <- suppressWarnings(as.numeric(fields[c(2L, 4L)]))
  if (length(out) < 2L || anyNA(kib)) return(NULL)
  list(size = kib[[1L]] * 1024, free = kib[[2L]] * 1024)
}

# Counts the copy `path` of `bytes` bytes, just begun, and starts the
# reaper where it can see the copies.
hold_copy <- function(path, bytes) {
  held_copy_bytes()
  copies$path <- c(copies$path, normalizePath(path, mustWork = FALSE))
  copies$bytes <- c(copies$bytes, bytes)
  copies$made <- c(copies$made, now_seconds())
  copies$pos <- c(copies$pos, NA)
  copies$since <- c(copies$since, NA)
  if (!copies$reaping && dir.exists("/proc/self/fdinfo")) {
    copies$reaping <- TRUE
    later::later(reap_copies, reap_seconds)
  }
}

# The bytes of the copies that may still be held, once those that are
# released have been forgotten: a copy is released once it is gone from the
# disk and no descriptor of the process holds it.
held_copy_bytes <- function() {
  if (!length(copies$path)) return(0)
  open <- open_copies()
  held <- file.exists(copies$path) |
    (if (is.null(open)) TRUE else copies$path %in% names(open))
  keep_copies(held)
  sum(copies$bytes)
}

keep_copies <- function(keep) {
  for (name in c("path", "bytes", "made", "pos", "since")) {
    copies[[name]] <- copies[[name]][keep]
  }
}

# The descriptors of the process that hold files, deleted or not, named by
# the files' paths; NULL where the system does not show them.
open_copies <- function() {
  fd <- "/proc/self/fd"
  if (!dir.exists(fd)) return(NULL)
  fds <- list.files(fd, full.names = TRUE)
  links <- suppressWarnings(Sys.readlink(fds))
  stats::setNames(fds, sub(" (deleted)", "", links, fixed = TRUE))
}

# Empties the copies that httpuv holds open but has not read for
# stall_seconds, and removes those that it has not opened within
# orphan_seconds; then runs again in reap_seconds while copies are held.
reap_copies <- function() {
  held_copy_bytes()
  open <- open_copies()
  now <- now_seconds()
  for (i in seq_along(copies$path)) {
    fd <- open[copies$path[[i]]]
    if (is.na(fd)) {
      if (now - copies$made[[i]] >= orphan_seconds) {
        suppressWarnings(file.remove(copies$path[[i]]))
      }
      next
    }
    pos <- read_position(fd)
    if (is.na(copies$pos[[i]]) || !identical(pos, copies$pos[[i]])) {
      copies$pos[[i]] <- pos
      copies$since[[i]] <- now
    } else if (now - copies$since[[i]] >= stall_seconds &&
                 copies$bytes[[i]] > 0) {
      empty_copy(fd)
      copies$bytes[[i]] <- 0
    }
  }
  if (length(copies$path)) {
    later::later(reap_copies, reap_seconds)
  } else {
    copies$reaping <- FALSE
  }
}

# The read position of the descriptor `fd` (its path in /proc/self/fd),
# from /proc/self/fdinfo; NA where it cannot be read.
read_position <- function(fd) {
  info <- quietly(readLines(sub("/fd/", "/fdinfo/", fd, fixed = TRUE),
                            n = 1L))
  pos <- suppressWarnings(as.numeric(sub("^pos:[[:space:]]*", "", info)))
  if (length(pos) == 1L) pos else NA_real_
}

# Cuts the file that the descriptor `fd` holds to nothing, which frees its
# blocks although it has no name left.
empty_copy <- function(fd) {
  con <- quietly(file(fd, "wb"))
  if (!is.null(con)) close(con)
  invisible()
}

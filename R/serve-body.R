# The body of an answer, made from the plan that decide() gave, so that
# the bytes that go out are exactly the bytes announced, whatever happens
# to the file meanwhile.
#
# httpuv opens a file body only after the handler has returned, and sends
# it to its end, past the length it announced.  So:
#  - a file of up to `piece_bytes` is read through one open, whole, and
#    measured again once read: its bytes are one version, whichever, and
#    when that is not the version that the answer was decided from, and is
#    not either when decided anew, they are answered for themselves
#    (bytes_representation());
#  - the version of a larger file is pinned first (pin_version()): a
#    whole file that has not changed for `settle_seconds` by a hard link of
#    the package's own, measured through the link, which is handed to
#    httpuv, so that a rename over the original cannot swap the version
#    sent (where no link can be made, by its path); anything else by a
#    connection opened between two measures that agree;
#  - a part of up to `piece_bytes` is read from that connection, and
#    anything else copied from it, exactly as announced, to a temporary
#    file, a piece at a time (see serve-copies.R).
# A body that turns out to be of another version is decided anew from the
# file as it is then (see answer_file()), from the version pinned.

# Pieces of at most this many bytes are read into memory; larger bodies go
# to a temporary file in pieces of this size.
piece_bytes <- 1048576

# The answer `answer` that decide() gave from the representation `rep`,
# with its body made for the engine of `context` (a list of the `req`, its
# `method`, the `config` and the `engine`), as list(answer =); or, when
# the file turned out to be another version, list(changed = TRUE), with
# the `bytes` of the version that was read, for a file read whole, or the
# version `pinned` for a larger file (see pin_version()), which the answer
# decided anew from it may be sent from.  `pinned` is a version pinned by
# the pass before.
deliver <- function(answer, rep, context, pinned = NULL) {
  plan <- answer$body
  if (!is.list(plan)) {
    release_pin(pinned)
    return(list(answer = answer))
  }
  # Bytes in memory, made, or kept of this very version.
  bytes <- rep$bytes
  if (is.null(bytes) && !is.null(rep$make)) bytes <- rep$make()$bytes
  if (is.null(bytes)) bytes <- rep$entry$bytes
  if (is.null(bytes) && rep$info$size <= piece_bytes) {
    # Read through one open: the connection of the version pinned by the
    # pass before, where it is this one, else a new one.
    read <- if (is_pinned(pinned, rep)) {
      bytes <- quietly(read_whole(pinned$con, rep$info$size))
      close(pinned$con)
      pinned <- NULL
      list(bytes = bytes, same = length(bytes) == rep$info$size)
    } else {
      read_verified(rep$path, rep$info)
    }
    if (!read$same) {
      release_pin(pinned)
      return(list(changed = TRUE, bytes = read$bytes))
    }
    bytes <- read$bytes
    keep_bytes(context$config$cache, rep$entry, bytes)
  }
  if (!is.null(bytes)) {
    release_pin(pinned)
    answer$body <- gathered(bytes, plan)
    return(list(answer = answer))
  }
  deliver_large(answer, rep, context, pinned)
}

# The answer `answer` of `rep`, a file larger than a piece, with its body
# made for the engine of `context`, as deliver() gives it: its version is
# pinned first (see pin_version()), or taken from `pinned`, the pass
# before's, and the answer must be of that version.
deliver_large <- function(answer, rep, context, pinned) {
  plan <- answer$body
  by_link <- plan$whole && plan$total > piece_bytes &&
    !context$engine$partial && is_settled(rep$info)
  if (!is.null(pinned) && (pinned$by_link != by_link ||
                             !identical(pinned$path, rep$path))) {
    release_pin(pinned)
    pinned <- NULL
  }
  if (is.null(pinned)) pinned <- pin_version(rep$path, by_link)
  if (is.null(pinned)) return(list(changed = TRUE))
  if (!same_version(pinned$info, rep$info)) {
    return(list(changed = TRUE, pinned = pinned))
  }
  if (by_link) {
    # httpuv deletes an owned file once it has opened it; a file that
    # could not be linked goes by its path, as just measured.
    answer$body <- if (is.null(pinned$link)) {
      c(file = rep$path)
    } else {
      list(file = pinned$link, owned = TRUE)
    }
    return(list(answer = answer))
  }
  if (plan$total <= piece_bytes || context$engine$partial) {
    bytes <- quietly(read_parts(pinned$con, plan$parts))
    close(pinned$con)
    if (is.null(bytes)) return(list(changed = TRUE))
    answer$body <- bytes
    return(list(answer = answer))
  }
  copy_body(answer, pinned$con, context)
}

# One version of the file `path`, pinned so that what is sent of it is of
# that version whatever is renamed over the path meanwhile: a list of its
# facts, `info`, whether it is pinned `by_link`, its `path`, and either a
# hard link of the package's own, `link` (see pin_link()), or, unless
# `by_link`, an open connection, `con`.  A link is measured through
# itself, and a connection opened through a link, which is then removed:
# no rename over the path can reach either.  Where no link can be made,
# `by_link` gives the path measured once more, without `link`, and a
# connection is opened between two measures of the path, taken a moment
# apart, that agree.  NULL when the file is gone, or cannot be opened, or
# changes at every open.
pin_version <- function(path, by_link) {
  pinned <- list(path = path, by_link = by_link)
  link <- pin_link(path)
  if (!is.null(link)) {
    pinned$info <- file_facts(link)
    if (by_link && !is.null(pinned$info)) {
      pinned$link <- link
      return(pinned)
    }
    # A connection opened through the link holds the version once the link
    # is gone.
    pinned$con <- if (!by_link && !is.null(pinned$info)) {
      quietly(file(link, "rb"))
    }
    release_link(link)
    return(if (!is.null(pinned$con)) pinned)
  }
  if (by_link) {
    pinned$info <- file_facts(path)
    return(if (!is.null(pinned$info)) pinned)
  }
  for (try in seq_len(max_tries)) {
    before <- file_facts(path)
    if (is.null(before)) return(NULL)
    con <- quietly(file(path, "rb"))
    if (is.null(con)) return(NULL)
    after <- file_facts(path)
    if (same_version(before, after)) {
      pinned$con <- con
      pinned$info <- after
      return(pinned)
    }
    close(con)
  }
  NULL
}

# Lets go of the version `pinned`, a link or a connection, that no answer
# is sent from.
release_pin <- function(pinned) {
  if (!is.null(pinned$con)) close(pinned$con)
  if (!is.null(pinned$link)) release_link(pinned$link)
  invisible()
}

# The body that `plan` makes of `bytes`, the whole representation in
# memory: the bytes themselves when it is all of them, and gzipped when
# the engine does not compress it itself.
gathered <- function(bytes, plan) {
  if (plan$whole) return(if (plan$compress) gzip_bytes(bytes) else bytes)
  pieces <- lapply(plan$parts, function(part) {
    if (is.raw(part)) part else bytes[(part[[1L]] + 1):(part[[2L]] + 1)]
  })
  if (length(pieces) == 1L) pieces[[1L]] else do.call(c, pieces)
}

# The bytes of the file `path`, which measured `info`, read whole through
# one open, and whether the file, measured again once read, is still that
# version (`same`): a list.  Whichever version it is, its bytes are one
# version's, read to its end; NULL when it cannot be opened or read, or is
# larger than a piece now.
read_verified <- function(path, info) {
  con <- quietly(file(path, "rb"))
  if (is.null(con)) return(list(bytes = NULL, same = FALSE))
  bytes <- quietly(read_whole(con, info$size))
  close(con)
  same <- !is.null(bytes) && length(bytes) == info$size &&
    same_version(file_facts(path), info)
  list(bytes = bytes, same = same)
}

# The bytes from the connection `con` to the end of its file, announced as
# `size` bytes: a file that grew is read on, to its end or past a piece,
# and NULL when it holds more than a piece.
read_whole <- function(con, size) {
  bytes <- readBin(con, "raw", size + 1)
  if (length(bytes) > size) {
    bytes <- c(bytes, readBin(con, "raw", piece_bytes + 1 - length(bytes)))
  }
  if (length(bytes) <= piece_bytes) bytes
}

# Whether `pinned`, a version pinned with a connection, is that of the
# representation `rep`.
is_pinned <- function(pinned, rep) {
  !is.null(pinned$con) && identical(pinned$path, rep$path) &&
    same_version(pinned$info, rep$info)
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

# `bytes` compressed with gzip, as a client that accepts gzip reads them:
# a gzip member (RFC 1952), which memCompress() does not write, through a
# temporary file, as gzcon() leaves no raw connection to read back.
gzip_bytes <- function(bytes) {
  path <- tempfile("tavrik-gzip-")
  on.exit(unlink(path))
  out <- gzfile(path, "wb", compression = 6L)
  writeBin(bytes, out)
  close(out)
  readBin(path, "raw", file.size(path))
}

# A hard link to the file `path` in the package's folder of links, NULL
# where none can be made.  A failure is tried again at once, and is
# remembered, for `relink_seconds`, only when it lasts: when the second
# try fails too while the file is the very same, its change time
# included, and the folder of links is there.  Such failures are
# refusals that hold for this file, such as EPERM where Linux protects
# hard links to other users' files (fs.protected_hardlinks), or EXDEV for
# a file on another file system than the temporary folder.  A failure
# while the name changes, as in a rename storm (ENOENT when the name is
# swapped between lookup and link), or while the folder is disturbed
# (ENOTDIR), is not remembered: that is exactly when versions change, and
# the next try can succeed.
pin_link <- function(path) {
  failed <- link_failures[[path]]
  if (!is.null(failed)) {
    if (now_seconds() - failed < relink_seconds) return(NULL)
    rm(list = path, envir = link_failures)
  }
  link <- make_link(path)
  if (!is.null(link)) return(link)
  first <- file_facts(path)
  link <- make_link(path)
  if (!is.null(link)) return(link)
  again <- file_facts(path)
  lasting <- !is.null(first) && !is.null(again) &&
    first$size == again$size && first$mtime == again$mtime &&
    first$ctime == again$ctime && dir.exists(pin_folder())
  if (lasting) assign(path, now_seconds(), envir = link_failures)
  NULL
}
link_failures <- new.env(parent = emptyenv())
relink_seconds <- 60

# The package's folder of links, in the session's temporary folder.
pin_folder <- function() file.path(tempdir(), "tavrik-pins")

# A new hard link to `path` in the folder of links, NULL when it cannot be
# made.  The folder is made when first needed, and again should something
# have removed it or put something else in its place.
make_link <- function(path) {
  folder <- pin_folder()
  link <- tempfile("pin-", tmpdir = folder)
  linked <- suppressWarnings(file.link(path, link))
  if (!linked && !dir.exists(folder)) {
    if (file.exists(folder)) suppressWarnings(file.remove(folder))
    dir.create(folder, showWarnings = FALSE)
    linked <- suppressWarnings(file.link(path, link))
  }
  if (linked) link
}

release_link <- function(link) {
  suppressWarnings(file.remove(link))
  invisible()
}

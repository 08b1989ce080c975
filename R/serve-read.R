# Reading the bodies that decide() plans, the same for every engine, so
# that the bytes that go out are exactly the bytes announced, whatever
# happens to the file meanwhile:
#  - a body in memory (content), kept (of a settled small file), or of up
#    to `piece_bytes`, and any body gzipped on the fly, is made into bytes
#    here; a file of up to a piece is read whole through one open and
#    measured again once read, so that its bytes are one version's;
#  - a larger part of a file is left to the engine, as the version of the
#    file that the answer was decided from, pinned (pin_version()): a hard
#    link of the package's own, measured through the link, or else a
#    connection opened between two measures that agree, so that a rename
#    over the path cannot swap the version that is sent.
# A file whose read or pin meets another version is decided anew from it
# (answer_file()), and a small one that changes at every read is answered
# from the bytes read, which are one version's but whose validators cannot
# be known.

# Pieces of at most this many bytes are read into memory, and gzipped on
# the fly; larger parts of a file are the engine's to send.
piece_bytes <- 1048576

# Tries at an answer from a file that keeps changing while it is read,
# before a 503.
max_tries <- 5L

# The answer to a GET or HEAD (`method`) for the file `found` (its `path`
# and facts `info`) of the server configured as `config`, with the
# caller's fields `fields`: its representation decided, and its body made,
# and kept under `key` where it is not NULL.  What is kept is what
# decide() gave for that version, with its body read; the engine makes its
# answer from it for each request.
answer_file <- function(config, req, method, found, fields, key) {
  path <- found$path
  entry <- cache_entry(config$cache, path, found$info)
  # The file as it is now, or as the version `pinned` of it holds it.
  again <- function(pinned) {
    info <- if (identical(pinned$path, path)) pinned$info else
      file_facts(path)
    if (is.null(info)) return(not_found)
    represent_file(config, req, path, info, fields,
                   cache_entry(config$cache, path, info))
  }
  rep <- represent_file(config, req, path, found$info, fields, entry)
  pinned <- NULL
  for (pass in seq_len(max_tries + 1L)) {
    made <- read_body(decide(rep, req, method, config), rep, config, pinned)
    if (!is.null(made$answer)) break
    # The file changed under its read: it is decided anew as it is then,
    # from the version pinned where a larger one was; when a file read
    # whole changes again, it is answered from the bytes read, one
    # version's.  A file that changes at every try gets 503 in the end.
    pinned <- made$pinned
    if (!identical(pinned$path, path) || pass >= max_tries) {
      release_pin(pinned)
      pinned <- NULL
    }
    rep <- if (pass > 1L && !is.null(made$bytes)) {
      bytes_representation(rep, made$bytes)
    } else if (pass < max_tries) {
      again(pinned)
    } else {
      busy
    }
  }
  if (!is.null(key) && !is.null(entry) && identical(rep$entry, entry) &&
        (is.null(made$answer$body) || !is.null(entry$bytes))) {
    keep_answer(entry, key, fields, made$answer, rep$modified)
  }
  made$answer
}

# The answer `answer`, which decide() gave from the representation `rep`
# of the server configured as `config`, with its body made, as
# list(answer =): bytes in memory, or, for a part of a file larger than a
# piece, list(version =, parts =, total =, whole =), the version of the
# file pinned and what the engine is to send of it.  When the file read or
# pinned is another version than the one decided from, list(changed =
# TRUE) with the `bytes` read, for a file read whole, or the version
# `pinned`, which the answer decided anew from it may be sent from.
# `pinned` is a version pinned by the pass before.
read_body <- function(answer, rep, config, pinned = NULL) {
  plan <- answer$body
  if (!is.list(plan)) {
    release_pin(pinned)
    return(list(answer = answer))
  }
  # Bytes in memory, made, or kept of this very version.
  entry <- rep$entry
  bytes <- rep$bytes
  if (is.null(bytes) && !is.null(rep$make)) bytes <- rep$make()$bytes
  if (is.null(bytes)) bytes <- entry$bytes
  if (is.null(bytes) && rep$info$size <= piece_bytes) {
    read <- if (is_pinned(pinned, rep)) {
      read_pinned(pinned, rep$info$size)
    } else {
      read_verified(rep$path, rep$info)
    }
    pinned <- NULL
    if (!read$same) return(list(changed = TRUE, bytes = read$bytes))
    bytes <- read$bytes
    keep_bytes(config$cache, entry, bytes)
  }
  if (!is.null(bytes)) {
    release_pin(pinned)
    kept <- if (identical(entry$bytes, bytes)) entry
    return(list(answer = with_bytes(answer, plan, bytes, config$cache,
                                    kept)))
  }
  # A larger file: its version is pinned before any of it is read.
  if (is.null(pinned) || !identical(pinned$path, rep$path)) {
    release_pin(pinned)
    pinned <- pin_version(rep$path)
  }
  if (is.null(pinned)) return(list(changed = TRUE))
  if (!same_version(pinned$info, rep$info)) {
    return(list(changed = TRUE, pinned = pinned))
  }
  if (plan$total <= piece_bytes) {
    bytes <- read_version(pinned, plan$parts)
    if (is.null(bytes)) return(list(changed = TRUE))
    answer$body <- bytes
    return(list(answer = answer))
  }
  answer$body <- list(version = pinned, parts = plan$parts,
                      total = plan$total, whole = plan$whole)
  list(answer = answer)
}

# The answer `answer` with the body that `plan` makes of `bytes`, all of
# the representation: the parts, or all of it gzipped, whose gzip is kept
# in the cache's `entry` of the version where the bytes are kept there;
# for a HEAD, only the length of that body.
with_bytes <- function(answer, plan, bytes, cache, entry) {
  body <- if (plan$gzip) {
    gzipped(bytes, cache, entry)
  } else if (plan$whole) {
    bytes
  } else {
    pieces <- lapply(plan$parts, function(part) {
      if (is.raw(part)) part else bytes[(part[[1L]] + 1):(part[[2L]] + 1)]
    })
    if (length(pieces) == 1L) pieces[[1L]] else do.call(c, pieces)
  }
  if (plan$head) {
    answer$headers$`Content-Length` <- format_bytes(length(body))
    answer$body <- NULL
  } else {
    answer$body <- body
  }
  answer
}

# `bytes` gzipped, and kept in the cache's `entry` where it is given: a
# version's bytes gzip to the same bytes every time.
gzipped <- function(bytes, cache, entry) {
  if (!is.null(entry$gzipped)) return(entry$gzipped)
  body <- gzip_bytes(bytes)
  if (!is.null(entry)) keep_gzipped(cache, entry, body)
  body
}

# `bytes` compressed as a gzip member (RFC 1952), as a client that accepts
# gzip reads them: memCompress() writes a zlib stream (RFC 1950), whose
# deflate data, between its two-byte header and its Adler-32, a gzip
# member wraps with a header of its own, the CRC-32 of the bytes and their
# length, both in little-endian order.
gzip_bytes <- function(bytes) {
  stream <- memCompress(bytes, "gzip")
  crc <- digest::digest(bytes, "crc32", serialize = FALSE)
  crc <- paste0(strrep("0", 8L - nchar(crc)), crc)
  c(gzip_header, stream[3:(length(stream) - 4L)],
    as.raw(strtoi(substring(crc, c(7L, 5L, 3L, 1L), c(8L, 6L, 4L, 2L)), 16L)),
    as.raw((length(bytes) %% 2^32) %/% 256^(0:3) %% 256))
}
# ID1, ID2, CM = deflate, no flags, no time, no extra flags, OS unknown.
gzip_header <- as.raw(c(0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 0xff))

# The bytes of the file `path`, which measured `info`, read whole through
# one open, and whether the file, measured again once read, is still that
# version (`same`): a list.  Whichever version it is, its bytes are one
# version's, read to its end; NULL when it cannot be opened or read, or is
# larger than a piece now.
read_verified <- function(path, info) {
  run_read_hook(path)
  con <- quietly(file(path, "rb"))
  if (is.null(con)) return(list(bytes = NULL, same = FALSE))
  bytes <- quietly(read_whole(con, info$size))
  close(con)
  same <- !is.null(bytes) && length(bytes) == info$size &&
    same_version(file_facts(path), info)
  list(bytes = bytes, same = same)
}

# read_verified() of the version `pinned`, which holds the version
# measured, of `size` bytes: it is let go of once read.
read_pinned <- function(pinned, size) {
  con <- version_connection(pinned)
  bytes <- if (!is.null(con)) quietly(read_whole(con, size))
  release_pin(pinned, con)
  list(bytes = bytes, same = length(bytes) == size)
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

# The bytes of `parts` of the version `pinned`, which is let go of once
# they are read, as one raw vector; NULL when the file holds fewer bytes
# than asked for, or cannot be read.
read_version <- function(pinned, parts) {
  con <- version_connection(pinned)
  bytes <- if (!is.null(con)) quietly(read_parts(con, parts))
  release_pin(pinned, con)
  bytes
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

# Whether `pinned`, a version pinned, is that of the representation `rep`.
is_pinned <- function(pinned, rep) {
  !is.null(pinned) && identical(pinned$path, rep$path) &&
    same_version(pinned$info, rep$info)
}

# The value of `expr`, or NULL when it signals an error; no warning gets
# out, so that a file that changes under a request is never a warning.
quietly <- function(expr) {
  suppressWarnings(tryCatch(expr, error = function(e) NULL))
}

# One version of the file `path`, pinned so that what is sent of it is of
# that version whatever is renamed over the path meanwhile: a list of its
# `path`, its facts, `info`, and either `link`, a hard link of the
# package's own (see pin_link()), measured through itself, which no
# rename over the path can reach, or, where no link can be made, `con`, a
# connection opened between two measures of the path, taken a moment
# apart, that agree.  NULL when the file is gone, or cannot be opened, or
# changes at every open.
pin_version <- function(path) {
  run_read_hook(path)
  link <- pin_link(path)
  if (!is.null(link)) {
    info <- file_facts(link)
    if (is.null(info)) {
      release_link(link)
      return(NULL)
    }
    return(list(path = path, info = info, link = link))
  }
  for (try in seq_len(max_tries)) {
    before <- file_facts(path)
    if (is.null(before)) return(NULL)
    con <- quietly(file(path, "rb"))
    if (is.null(con)) return(NULL)
    after <- file_facts(path)
    if (same_version(before, after)) {
      return(list(path = path, info = after, con = con))
    }
    close(con)
  }
  NULL
}

# A connection open on the version `pinned`: its own, or one opened
# through its link; NULL when the link cannot be opened.
version_connection <- function(pinned) {
  if (!is.null(pinned$con)) pinned$con else quietly(file(pinned$link, "rb"))
}

# Lets go of the version `pinned`, and of `con`, a connection open on it:
# its connection is closed and its link removed.  A connection opened
# through the link holds the version once the link is gone.
release_pin <- function(pinned, con = NULL) {
  if (!is.null(con)) close(con)
  if (!is.null(pinned$con) && !identical(pinned$con, con)) close(pinned$con)
  if (!is.null(pinned$link)) release_link(pinned$link)
  invisible()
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
  lasting <- same_version(first, again) && first$ctime == again$ctime &&
    dir.exists(pin_folder())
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

# The seam through which the tests change a file at the moment its body
# is read: a function of the path, run once before a body's file is
# opened or pinned, where it is set (by local_read_hook() in the tests).
read_hooks <- new.env(parent = emptyenv())
run_read_hook <- function(path) {
  hook <- read_hooks$before_read
  if (!is.null(hook)) hook(path)
  invisible()
}

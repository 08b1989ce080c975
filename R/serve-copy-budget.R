# The budget of copies.  A large range is copied to a temporary file for
# httpuv, which deletes the file once it has opened it, and releases it
# when the body has been sent; but when the client leaves mid-body it never
# does, and the copy stays on disk, unlinked, until R exits.  Anyone could
# fill a disk that way, by asking for a range of the largest file and
# hanging up.  So the copies that httpuv may still hold are counted, and a
# copy that would take them past the budget is not made.
#
# The budget is the option tavrik.copy_budget, in bytes: 1 GiB unless set.
# A copy counts from when it is begun until it is gone from the disk and
# no descriptor of the process holds it.  Linux shows the descriptors in
# /proc/self/fd; where nothing shows them, a copy counts until R exits.

default_copy_budget <- 2^30

# The copies made, by their real paths, with their sizes.
copies <- new.env(parent = emptyenv())
copies$path <- character()
copies$bytes <- numeric()

# The budget, for the exported function whose call is `call`: an error of
# that call when the option is no number of bytes.
copy_budget <- function(call) {
  budget <- getOption("tavrik.copy_budget", default_copy_budget)
  if (!is_count(budget, 0, infinite = TRUE)) {
    abort(sprintf(paste(
      "The option tavrik.copy_budget must be a number of bytes from 0 up,",
      "or Inf, not %s."
    ), show_count(budget)), call)
  }
  budget
}

# Whether a copy of `bytes` fits in the budget now.
copy_fits <- function(bytes, call) {
  budget <- copy_budget(call)
  budget == Inf || held_copy_bytes() + bytes <= budget
}

# Counts the copy `path` of `bytes` bytes, just begun.
hold_copy <- function(path, bytes) {
  held_copy_bytes()
  copies$path <- c(copies$path, normalizePath(path, mustWork = FALSE))
  copies$bytes <- c(copies$bytes, bytes)
}

# The bytes of the copies that may still be held, once those that are
# released have been forgotten.
held_copy_bytes <- function() {
  if (!length(copies$path)) return(0)
  open <- open_files()
  held <- file.exists(copies$path) |
    (if (is.null(open)) TRUE else copies$path %in% open)
  copies$path <- copies$path[held]
  copies$bytes <- copies$bytes[held]
  sum(copies$bytes)
}

# The paths of the files that the process holds open, those deleted among
# them; NULL where the system does not show them.
open_files <- function() {
  fd <- "/proc/self/fd"
  if (!dir.exists(fd)) return(NULL)
  links <- suppressWarnings(Sys.readlink(list.files(fd, full.names = TRUE)))
  sub(" (deleted)", "", links, fixed = TRUE)
}

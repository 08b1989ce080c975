#' Write the compressed siblings of the files of a directory
#'
#' Writes `name.gz`, and `name.br` where the brotli package is installed,
#' beside each file of `dir` that compresses, for the `precompressed`
#' argument of [serve_dir()] and [serve_file()]: the files whose type is
#' text, JSON, JavaScript, XML, SVG or WebAssembly, of at least 1 kB, as
#' `compress` takes them. Build tools such as Vite write the same siblings.
#'
#' A sibling gets the modification time of its file, so that it is neither
#' stale nor newer. One that is already there and not older than its file
#' is kept. Each is written under a temporary name and then renamed, so that
#' a server never sends half of one. Files whose names start with a dot, and
#' the siblings themselves, are left alone.
#'
#' @param dir The directory: one string naming a directory that exists.
#' @param codings The codings to write: `"gzip"` (gzip at level 9, by base
#'   R) and `"br"` (brotli at quality 11, by the brotli package, which holds
#'   a file in memory as it compresses it). `NULL` for gzip, and brotli when
#'   the brotli package is installed.
#' @param recursive `TRUE` to go into the subdirectories too.
#' @return The paths of the siblings written, invisibly.
#' @seealso [serve_dir()] sends them.
#' @export
#' @examples
#' root <- tempfile()
#' dir.create(root)
#' writeLines(rep("body { color: black; }", 100), file.path(root, "style.css"))
#' precompress(root, "gzip")
#' list.files(root)
#' req <- list(REQUEST_METHOD = "GET", PATH_INFO = "/style.css",
#'             HTTP_ACCEPT_ENCODING = "gzip")
#' serve_dir(req, root, precompressed = c(gzip = ".gz"))$headers
precompress <- function(dir, codings = NULL, recursive = TRUE) {
  if (!is.character(dir) || length(dir) != 1L || is.na(dir) ||
        !dir.exists(dir)) {
    abort(sprintf("`dir` must name a directory that exists, not %s.",
                  show_value(dir)), sys.call())
  }
  brotli <- requireNamespace("brotli", quietly = TRUE)
  if (is.null(codings)) codings <- c("gzip", if (brotli) "br")
  if (!is.character(codings) || !length(codings) || anyNA(codings) ||
        !all(codings %in% names(sibling_suffixes))) {
    abort(sprintf("`codings` must be \"gzip\", \"br\" or both, not %s.",
                  describe(codings)), sys.call())
  }
  if ("br" %in% codings && !brotli) {
    abort("`codings` names \"br\", but the brotli package is not installed.",
          sys.call())
  }
  check_flag(recursive, "recursive", sys.call())

  files <- list.files(dir, recursive = recursive, full.names = TRUE)
  files <- files[!grepl("[.](gz|br)$", files) & !dir.exists(files)]
  info <- file.info(files, extra_cols = FALSE)
  wanted <- info$size >= compress_floor &
    vapply(files, function(f) is_compressible(file_type(f)), NA)
  written <- character()
  for (i in which(wanted)) {
    for (coding in codings) {
      sibling <- paste0(files[[i]], sibling_suffixes[[coding]])
      if (isTRUE(file.mtime(sibling) >= info$mtime[[i]])) next
      write_sibling(files[[i]], sibling, coding)
      Sys.setFileTime(sibling, info$mtime[[i]])
      written <- c(written, sibling)
    }
  }
  invisible(written)
}

sibling_suffixes <- c(gzip = ".gz", br = ".br")

# Writes the file `path` compressed with `coding` to `sibling`, through a
# temporary file beside it that is renamed once whole.
write_sibling <- function(path, sibling, coding) {
  part <- tempfile(".tavrik-", tmpdir = dirname(sibling))
  on.exit(if (file.exists(part)) file.remove(part))
  if (coding == "gzip") {
    gzip_file(path, part)
  } else {
    bytes <- readBin(path, "raw", file.size(path))
    writeBin(brotli::brotli_compress(bytes, quality = 11L), part)
  }
  file.rename(part, sibling)
}

# Writes the file `path` to `to` with gzip at level 9, a piece at a time.
gzip_file <- function(path, to) {
  from <- file(path, "rb")
  on.exit(close(from))
  out <- gzfile(to, "wb", compression = 9L)
  on.exit(close(out), add = TRUE)
  while (length(bytes <- readBin(from, "raw", piece_bytes))) {
    writeBin(bytes, out)
  }
}

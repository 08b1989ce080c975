#' Write the compressed siblings of the files of a directory
#'
#' Writes `name.gz`, and `name.br` where the brotli package is installed,
#' beside each file of `root` that compresses, for the same `precompressed`
#' argument of [file_server()], [serve_dir()] and [serve_file()], which
#' sends them: the files whose type is text, JSON, JavaScript, XML, SVG or
#' WebAssembly, of at least 1 kB, as `gzip` takes them. Build tools such as
#' Vite write the same siblings.
#'
#' A sibling gets the modification time of its file, so that it is neither
#' stale nor newer. One that is already there and not older than its file
#' is kept. Each is written under a temporary name and then renamed, so that
#' a server never sends half of one. Files whose names start with a dot, and
#' the siblings themselves, are left alone.
#'
#' @param root The directory: one string naming a directory that exists.
#' @param precompressed The siblings to write, as the servers take them:
#'   their suffixes named by their codings, `gzip` (gzip at level 9, by base
#'   R) and `br` (brotli at quality 11, by the brotli package, which holds a
#'   file in memory as it compresses it), such as `c(gzip = ".gz")`. `NULL`
#'   for `.gz`, and `.br` when the brotli package is installed.
#' @param recursive `TRUE` to go into the subdirectories too.
#' @param dir,codings The names of `root` and `precompressed` in tavrik 0.6,
#'   where `codings` named the codings alone (`"gzip"`, `"br"`): they work,
#'   with a deprecation warning.
#' @return The paths of the siblings written, invisibly.
#' @seealso [file_server()] sends them.
#' @export
#' @examples
#' root <- tempfile()
#' dir.create(root)
#' writeLines(rep("body { color: black; }", 100), file.path(root, "style.css"))
#' siblings <- c(gzip = ".gz")
#' precompress(root, siblings)
#' list.files(root)
#' req <- list(REQUEST_METHOD = "GET", PATH_INFO = "/style.css",
#'             HTTP_ACCEPT_ENCODING = "gzip")
#' file_server(root, precompressed = siblings)(req)$headers
precompress <- function(root, precompressed = NULL, recursive = TRUE,
                        dir = NULL, codings = NULL) {
  call <- sys.call()
  if (!is.null(dir)) {
    if (!missing(root)) {
      abort("`dir` is the old name of `root`: give `root` alone.", call)
    }
    deprecated("dir", "root", call)
    root <- dir
  }
  if (!is.character(root) || length(root) != 1L || is.na(root) ||
        !dir.exists(root)) {
    abort(sprintf("`root` must name a directory that exists, not %s.",
                  show_value(root)), call)
  }
  brotli <- requireNamespace("brotli", quietly = TRUE)
  # The codings alone, unnamed, as 0.6 took them second.
  if (is.character(precompressed) && is.null(names(precompressed)) &&
        is.null(codings)) {
    codings <- precompressed
    precompressed <- NULL
  }
  if (!is.null(codings)) {
    if (!is.null(precompressed)) {
      abort(paste("`codings` is the old form of `precompressed`: give",
                  "`precompressed` alone."), call)
    }
    if (!is.character(codings) || !length(codings) || anyNA(codings) ||
          !all(codings %in% names(sibling_suffixes))) {
      abort(sprintf("`codings` must be \"gzip\", \"br\" or both, not %s.",
                    describe(codings)), call)
    }
    deprecated("codings", "precompressed", call)
    precompressed <- sibling_suffixes[unique(codings)]
  }
  if (is.null(precompressed)) {
    precompressed <- sibling_suffixes[c("gzip", if (brotli) "br")]
  }
  check_precompressed(precompressed, call)
  written <- names(precompressed)
  if (!all(written %in% names(sibling_suffixes))) {
    abort(sprintf(paste("`precompressed` names %s, which precompress()",
                        "cannot write: it writes gzip and br."),
                  show_value(setdiff(written, names(sibling_suffixes))[[1L]])),
          call)
  }
  if ("br" %in% written && !brotli) {
    abort(paste("`precompressed` names br, but the brotli package is not",
                "installed."), call)
  }
  check_flag(recursive, "recursive", call)

  files <- list.files(root, recursive = recursive, full.names = TRUE)
  siblings <- Reduce(`|`, lapply(precompressed, function(suffix) {
    endsWith(files, suffix)
  }))
  files <- files[!siblings & !dir.exists(files)]
  info <- file.info(files, extra_cols = FALSE)
  wanted <- info$size >= compress_floor &
    vapply(files, function(f) is_compressible(file_type(f)), NA)
  out <- character()
  for (i in which(wanted)) {
    for (coding in written) {
      sibling <- paste0(files[[i]], precompressed[[coding]])
      if (isTRUE(file.mtime(sibling) >= info$mtime[[i]])) next
      write_sibling(files[[i]], sibling, coding)
      Sys.setFileTime(sibling, info$mtime[[i]])
      out <- c(out, sibling)
    }
  }
  invisible(out)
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

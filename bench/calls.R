# How many calls, to how many functions in how many files of R/, one
# request makes in file_server(): a cold GET of a 2.4 kB page (the first
# request of a new server), a GET of it kept (once its change has settled),
# and a 304 to If-None-Match, the first with that tag and one kept; in this
# version and in the one at the git revision TAVRIK_BASELINE (0.6.0 by
# default), side by side.
#
#   Rscript bench/calls.R
#
# Run from the root of the repository, with the package installed.  Each
# function of the package is traced for the one request, and mapped to the
# file of R/ that defines it.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- if (length(script)) dirname(script[[1]]) else "bench"
source(file.path(here, "harness.R"))
suppressPackageStartupMessages(library(tavrik))

# The file of R/ that defines each function, from the sources `files` (a
# named list of their lines).
defined_in <- function(files) {
  where <- character()
  for (f in names(files)) {
    exprs <- parse(text = files[[f]], keep.source = FALSE)
    for (e in exprs) {
      if (is.call(e) && as.character(e[[1]]) %in% c("<-", "=") && is.name(e[[2]]) &&
          is.call(e[[3]]) && identical(e[[3]][[1]], as.name("function"))) {
        where[[as.character(e[[2]])]] <- basename(f)
      }
    }
  }
  where
}

# The calls that evaluating `expr` makes to the functions of `env` that
# `where` names: a named vector of counts.
count_calls <- function(env, where, expr) {
  counts <- new.env(parent = emptyenv())
  fns <- intersect(names(where), ls(env, all.names = TRUE))
  for (f in fns) {
    suppressMessages(trace(f, tracer = bquote(
      assign(.(f), get0(.(f), .(counts), inherits = FALSE, ifnotfound = 0) + 1, envir = .(counts))
    ), where = env, print = FALSE))
  }
  on.exit(for (f in fns) suppressMessages(untrace(f, where = env)))
  force(expr)
  unlist(as.list(counts))
}

root <- tempfile("calls-")
dir.create(root)
writeLines(c("<!doctype html><title>A page</title>",
             rep("<p>A paragraph of a page of about two and a half kB.</p>", 40)),
           file.path(root, "page.html"))
Sys.setFileTime(file.path(root, "page.html"), Sys.time() - 3600)
ae <- "gzip, deflate, br, zstd"

# The three requests to a new server from `env`, as counted calls.
requests <- function(env, where) {
  get <- function(...) list(REQUEST_METHOD = "GET", PATH_INFO = "/page.html",
                            HTTP_ACCEPT_ENCODING = ae, ...)
  # The clock runs ahead, past the time a change takes to settle.
  clock <- env$clock
  clock$now <- unclass(Sys.time()) + 60
  on.exit(clock$now <- NULL)
  files <- env$file_server(root)
  cold <- count_calls(env, where, files(get()))
  tag <- files(get())$headers$ETag
  kept <- count_calls(env, where, files(get()))
  first_304 <- count_calls(env, where, files(get(HTTP_IF_NONE_MATCH = tag)))
  kept_304 <- count_calls(env, where, files(get(HTTP_IF_NONE_MATCH = tag)))
  list(`cold GET` = cold, `kept GET` = kept, `304, first` = first_304,
       `304, kept` = kept_304)
}

summarise <- function(counted, where) {
  vapply(counted, function(calls) {
    c(calls = sum(calls), functions = length(calls),
      files = length(unique(where[names(calls)])))
  }, numeric(3))
}

now_where <- defined_in(lapply(stats::setNames(nm = list.files("R", full.names = TRUE)),
                               readLines))
now <- summarise(requests(asNamespace("tavrik"), now_where), now_where)
old_env <- baseline(Sys.getenv("TAVRIK_BASELINE", "db51175"))
old <- NULL
if (!is.null(old_env)) {
  rev <- attr(old_env, "rev")
  old_files <- system2("git", c("ls-tree", "--name-only", rev, "R/"), stdout = TRUE)
  old_where <- defined_in(lapply(stats::setNames(nm = old_files), function(f) {
    system2("git", c("show", paste0(rev, ":", f)), stdout = TRUE)
  }))
  old <- summarise(requests(old_env, old_where), old_where)
}

cat(R.version.string, "\n")
cat("Calls to the package's functions, the functions called, and the files",
    "of R/ that define them, for one request to file_server()\n\n")
rows <- lapply(colnames(now), function(r) {
  data.frame(request = r,
             calls = sprintf("%s -> %d", if (is.null(old)) "?" else old["calls", r],
                             now["calls", r]),
             functions = sprintf("%s -> %d", if (is.null(old)) "?" else old["functions", r],
                                 now["functions", r]),
             files = sprintf("%s -> %d", if (is.null(old)) "?" else old["files", r],
                             now["files", r]))
})
print(do.call(rbind, rows), row.names = FALSE, right = FALSE)
if (!is.null(old)) cat("\nbefore: git revision", attr(old_env, "rev"), "\n")

# Engines: the servers that send tavrik's answers.  decide() and the
# reading of bodies (serve-read.R) know none of them; an engine turns the
# answer they make into its server's, and each lives in a file of its own,
# engine-<name>.R, which registers it.  An engine is a list, made by
# new_engine(), that declares what its server does:
#  - `name`;
#  - `sends_file`: it sends a whole file from the disk, given its path;
#  - `sends_part`: it sends part of a file, given its path, with no copy;
#  - `gzips`: it gzips a body that has no Content-Encoding on its own, so
#    that a body that must go as it is has to say so;
#  - `frames_head`: it frames the answer to a HEAD by its Content-Length
#    field, with no body; one that does not is handed a body to measure;
#  - `max_body`: the largest body it frames, in bytes;
# and provides:
#  - `send(answer, req, config)`: the answer of a server configured as
#    `config` to the request `req`, made from `answer`, decide()'s with its
#    body read, whose body may be a version of a file to send a part of
#    (see read_body()); only an engine may turn it into a 503
#    (engine_refusal()), saying why;
#  - `listen(host, port, handler)`, for run_file_server(): a server of its
#    own that answers with `handler`, as list(serve =, stop =).
# A new server is a file that makes its engine and registers it, and a
# line that marks the requests of its adapter with its name.

new_engine <- function(name, sends_file, sends_part, gzips, frames_head,
                       max_body, send, listen = NULL) {
  list(name = name, sends_file = sends_file, sends_part = sends_part,
       gzips = gzips, frames_head = frames_head, max_body = max_body,
       send = send, listen = listen)
}

engines <- new.env(parent = emptyenv())
register_engine <- function(engine) {
  assign(engine$name, engine, envir = engines)
  invisible(engine)
}

# The engine of the request `req`, known from the adapter that made it: the
# field tavrik.engine that an adapter of the package's sets (nanonext's),
# else httpuv's own field httpuv.version, which every request that httpuv
# makes carries, Shiny's and plumber's among them.  A request that no
# server made, such as a list made by hand, is answered by "rook", in the
# shape of a Rook response, with nothing of any server's own.
request_engine <- function(req) {
  name <- req[["tavrik.engine"]]
  if (is.character(name) && length(name) == 1L && !is.na(name)) {
    engine <- engines[[name]]
    if (!is.null(engine)) return(engine)
  }
  if (!is.null(req[["httpuv.version"]])) engines$httpuv else engines$rook
}

# `f(answer)`, or a promise of it where `answer` is a promise of the
# answer: a handler may answer with either, and an engine or an adapter
# makes its server's answer from the answer once it is there.
when_ready <- function(answer, f) {
  if (promises::is.promise(answer)) promises::then(answer, f) else f(answer)
}

# The 503 with which an engine refuses an answer that it cannot send now,
# to a request with the method `method`: a short text that says `why`, and
# Retry-After, `retry` seconds.
engine_refusal <- function(why, retry, method) {
  short_answer(503L, paste0("Service Unavailable: ", why),
               list(`Retry-After` = format_bytes(retry)), method == "HEAD")
}

# The refusal, on any engine, of the request `req` for a body whose file
# could not be read as it was measured: it may be asked for again in a
# second.
changed_refusal <- function(req) {
  engine_refusal("the file changed while it was read.", 1L,
                 req$REQUEST_METHOD)
}

# The engine that run_file_server() runs for the directory `root`, as its
# call `call` names it (`engine`, NULL to choose), checked and installed:
# a list of its `name` and `why`, the words of the first line that say why
# it serves so.
choose_engine <- function(engine, root, call) {
  if (!is.null(engine) && (!is.character(engine) || length(engine) != 1L ||
                             is.na(engine) ||
                             !engine %in% c("nanonext", "httpuv"))) {
    abort(sprintf("`engine` must be \"nanonext\", \"httpuv\" or NULL, not %s.",
                  show_value(engine)), call)
  }
  largest <- nanonext_largest(default_max_memory)
  why <- NULL
  if (is.null(engine)) {
    chosen <- default_engine(root, largest)
    engine <- chosen$name
    why <- chosen$why
  }
  need_installed(engine, "run_file_server", call)
  if (engine == "nanonext") {
    why <- sprintf(
      "holding bodies of up to %s in memory, within a budget of %s",
      show_bytes(largest), show_bytes(default_max_memory)
    )
  }
  if (is.null(why)) why <- "which sends large files from the disk"
  list(name = engine, why = why)
}

# The engine that run_file_server() chooses for the directory `root`:
# nanonext, which sends a kept-alive answer at once, while every file in
# `root` is of at most `largest` bytes, what it sends within its memory
# budget (see nanonext_handler()); else, or without nanonext, httpuv,
# which sends large files from the disk.  A list of its `name` and `why`.
default_engine <- function(root, largest) {
  if (!requireNamespace("nanonext", quietly = TRUE)) {
    return(list(name = "httpuv", why = "as nanonext is not installed"))
  }
  big <- largest_file(root)
  if (!is.null(big) && big$size > largest) {
    return(list(name = "httpuv", why = sprintf(paste(
      "as %s (%s) is larger than the bodies that nanonext sends within its",
      "memory budget"
    ), big$name, show_bytes(big$size))))
  }
  list(name = "nanonext")
}

# The largest file under the directory `root`, as list(name =, size =),
# its path relative to `root`; NULL when it holds none.
largest_file <- function(root) {
  files <- list.files(root, recursive = TRUE, all.files = TRUE)
  sizes <- file.size(file.path(root, files))
  if (!length(files) || all(is.na(sizes))) return(NULL)
  i <- which.max(sizes)
  list(name = files[[i]], size = sizes[[i]])
}

# A number of bytes as a person reads it: "1 GiB" and "448 MiB" for the
# powers of two that budgets are, "300 MB" and "4.83 GB" otherwise.
show_bytes <- function(n) {
  if (n >= 2^30 && n %% 2^30 == 0) return(sprintf("%.0f GiB", n / 2^30))
  if (n >= 2^20 && n < 2^30 && n %% 2^20 == 0) {
    return(sprintf("%.0f MiB", n / 2^20))
  }
  units <- c("B", "kB", "MB", "GB", "TB")
  k <- min(length(units), max(1L, floor(log10(max(n, 1)) / 3) + 1L))
  value <- n / 1000^(k - 1L)
  sprintf(if (k == 1L || value >= 100) "%.0f %s" else "%.3g %s", value,
          units[[k]])
}

# The frameworks on httpuv (Shiny, plumber, plumber2, ambiorix), whose
# requests are httpuv's, have adapters in engine-<name>.R that mount a
# handler of tavrik's on their apps and copy its answers, which httpuv's
# engine makes, into their responses.  check_mount() checks what such an
# adapter is given, for the call `call`: the `prefix` it mounts, a path
# with a "/" at its start and its end, such as `example`; the `handler`, a
# function; and that the framework's `package` is installed.
check_mount <- function(prefix, handler, package, example, call) {
  if (!is.character(prefix) || length(prefix) != 1L || is.na(prefix) ||
        !grepl("^/([^/?#*:]+/)+$", prefix)) {
    abort(sprintf(paste("`prefix` must be a path with a \"/\" at its start",
                        "and its end, such as \"%s\", not %s."),
                  example, show_value(prefix)), call)
  }
  if (!is.function(handler)) {
    abort(sprintf(paste("`handler` must be a function of the request, such",
                        "as file_server(\"www\"), not %s."),
                  describe(handler)), call)
  }
  need_installed(package, deparse(call[[1L]]), call)
}

# An error of the call `call`, of the function named `fun`, unless the
# package `package` that it needs is installed.
need_installed <- function(package, fun, call) {
  if (!requireNamespace(package, quietly = TRUE)) {
    abort(sprintf("%s() needs the %s package: install.packages(\"%s\").",
                  fun, package, package), call)
  }
}

# The request `req` of a framework as the handler mounted at `prefix` (see
# check_mount()) gets it, as Rook mounts an application: a list, with the
# prefix, without its last "/", added to SCRIPT_NAME and taken from the
# start of PATH_INFO, so that a file_server() of the folder serves it as
# it is; NULL for a path that is not under the prefix.
mounted_request <- function(req, prefix) {
  path <- req[["PATH_INFO"]]
  bare <- substring(prefix, 1L, nchar(prefix) - 1L)
  if (!is.character(path) || length(path) != 1L || is.na(path) ||
        !(path == bare || startsWith(path, prefix))) {
    return(NULL)
  }
  mounted <- if (is.environment(req)) as.list(req, all.names = TRUE) else req
  script <- mounted[["SCRIPT_NAME"]]
  mounted$SCRIPT_NAME <- paste0(if (is.character(script)) script, bare)
  mounted$PATH_INFO <- substring(path, nchar(bare) + 1L)
  mounted
}

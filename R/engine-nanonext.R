#' @include engine.R
NULL

#' Serve a tavrik handler with nanonext
#'
#' Makes a handler for [nanonext::http_server()] from any handler of
#' tavrik's: a [file_server()], or a `function(req)` that answers with
#' [serve_file()], [serve_dir()] or [serve_content()]. nanonext's server,
#' built on NNG in C, writes each answer in one go with `TCP_NODELAY`, so
#' a small answer on a kept-alive connection does not wait for the
#' client's delayed acknowledgement, as it does on httpuv (about 44 ms):
#' browsers, which keep connections alive, get many times more answers a
#' second. The answers are tavrik's, decided by the same function on every
#' engine.
#'
#' @section The request:
#' nanonext gives a handler `list(method, uri, headers, body)`. The
#' handler gets the request in the shape that httpuv and plumber give
#' (Rook's): `REQUEST_METHOD`; `PATH_INFO` and `QUERY_STRING` (with its
#' `?`) from the URI; each field as `HTTP_` and its name in upper case
#' with `_` for `-`, folded in ASCII whatever the locale, and
#' `CONTENT_TYPE` and `CONTENT_LENGTH`; `rook.input`, whose `read()` gives
#' the body; and `tavrik.engine`, `"nanonext"`, by which tavrik knows the
#' engine. nanonext joins the values of a field given more than once with
#' `", "`. NNG normalises the path before the handler sees it: dot
#' segments are resolved, runs of `/` made one, and escapes of bytes that
#' need none decoded, those past ASCII among them, which the handler gets
#' escaped again, as httpuv gives them. So `/a/%2e%2e/b` is `/b` on
#' nanonext, which can leave the root no more than on httpuv, where tavrik
#' refuses the segment. A path with a malformed escape (`/%zz`) gets no
#' answer from NNG, which closes the connection; httpuv passes it on, and
#' tavrik answers 400. NNG calls no handler for a request whose client has
#' gone while it waited.
#'
#' @section The answer:
#' The answer carries a `Date` field, which nanonext does not add. NNG
#' frames every body by its length and sends it from memory, on threads of
#' its own: R is not held while a body goes out, however slow the client.
#' tavrik reads what it sends into memory on this engine, with no copy on
#' disk: a range, a media chunk, a precompressed sibling and a whole file
#' alike. On nanonext, `async = TRUE` changes nothing: the answer is never
#' a promise.
#'
#' @section Memory:
#' nanonext 1.10's server sends a handler's body from one buffer in
#' memory, and its streaming handler, `handler_stream()`, waits in R for
#' each chunk to be written, without a time limit, so that a client that
#' stops reading would hold R for good. So a body goes from memory: R reads
#' it, NNG copies it, and R's copy is given back once NNG has it.
#' `max_memory` bounds what the bodies take at once, R's copies and NNG's
#' together, as the growth of the process's resident memory (read from
#' `/proc/self/status` on Linux; elsewhere, each body is counted for as
#' long as a client reading 1 MB a second would take, plus 10 seconds):
#' * A body of up to 1 MiB is always sent.
#' * A larger one is read only while what is held, plus twice the body,
#'   fits within `max_memory`; a body larger than a sixteenth of it must
#'   also leave an eighth of it free, for smaller bodies. With the default
#'   of 1 GiB, a body of up to 448 MiB is sent when nothing else is held.
#' * A body that does not fit now, and any of 4 GiB or more, which NNG
#'   cannot frame, is never read: it gets 503 with `Retry-After` and a
#'   short text that says why and names the routes for large files, a
#'   handoff to a proxy (`handoff = handoff_nginx()`), or httpuv, which
#'   sends a whole file from the disk and copies large ranges
#'   ([run_file_server()] chooses httpuv for a folder with such files).
#' * NNG keeps the body of a client that stops reading for as long as the
#'   client keeps its connection open, with no time limit (a client that
#'   read 1 MB of a 300 MB body and then waited 90 seconds kept the 300 MB
#'   held all along; they were freed when it closed the connection). Such
#'   a body counts against `max_memory` until then, but never into the
#'   eighth that larger bodies leave free: clients that stop reading cannot
#'   lock out the bodies of up to a sixteenth of the budget. A client that
#'   leaves frees what it held at once.
#'
#' NNG gives a `HEAD` the length of the body that it is handed, whatever
#' `Content-Length` says, and cannot be told a length without one. So a
#' `HEAD` is handed zeros of its `GET`'s length, which NNG frees at once,
#' within the same budget; a `HEAD` that the budget cannot take gets the
#' 503 that its `GET` would get, and a `HEAD` answered with 304 says
#' `Content-Length: 0`.
#'
#' @param handler The tavrik handler: a function of one argument, the
#'   request, that returns the response as [serve_file()] does; `NULL`
#'   gives 404, as it does where [file_server()] lets a request fall
#'   through.
#' @param prefix The path under which the handler answers, as nanonext
#'   matches it: `"/"` for every path, or a path such as `"/static"`, which
#'   also takes every path below it. The handler gets the whole path.
#' @param max_memory The most bytes that the bodies being sent may take at
#'   once, R's copies and NNG's together: see the section on memory. 1 GiB
#'   by default.
#' @param path The name of `prefix` in tavrik 0.7, which works with a
#'   deprecation warning.
#' @return A handler for the `handlers` of [nanonext::http_server()].
#' @seealso [run_file_server()] serves a folder on nanonext in one command.
#' @export
#' @examplesIf requireNamespace("nanonext", quietly = TRUE)
#' root <- tempfile()
#' dir.create(root)
#' writeLines("<h1>Home</h1>", file.path(root, "index.html"))
#' server <- nanonext::http_server("http://127.0.0.1:0",
#'                                 nanonext_handler(file_server(root)))
#' server$start()
#' page <- nanonext::ncurl_aio(paste0(server$url, "/"), response = "ETag")
#' while (nanonext::unresolved(page)) later::run_now(0.05)
#' page$status
#' page$headers
#' server$close()
nanonext_handler <- function(handler, prefix = "/",
                             max_memory = default_max_memory, path = NULL) {
  call <- sys.call()
  if (!is.function(handler)) {
    abort(sprintf(paste("`handler` must be a function of the request, such",
                        "as file_server(\"www\"), not %s."),
                  describe(handler)), call)
  }
  if (!is.null(path)) {
    if (!missing(prefix)) {
      abort("`path` is the old name of `prefix`: give `prefix` alone.", call)
    }
    deprecated("path", "prefix", call, since = "0.8.0")
    prefix <- path
  }
  if (!is.character(prefix) || length(prefix) != 1L || is.na(prefix) ||
        !startsWith(prefix, "/")) {
    abort(sprintf("`prefix` must be a path that starts with \"/\", not %s.",
                  show_value(prefix)), call)
  }
  if (!is_count(max_memory, 1)) {
    abort(sprintf("`max_memory` must be a number of bytes from 1 up, not %s.",
                  show_count(max_memory)), call)
  }
  need_installed("nanonext", "nanonext_handler", call)
  budget <- new_budget(max_memory)
  nanonext::handler(prefix, function(request) {
    nanonext_answer(handler, request, budget)
  }, method = "*", prefix = TRUE)
}

# Bodies of up to this many bytes are what nanonext_handler() holds at once
# by default.
default_max_memory <- 2^30

# Bodies of this many bytes or more NNG cannot frame: it writes a length
# of 32 bits.
nng_max_body <- 2^32

# The answer, in nanonext's shape, of the tavrik handler `handler` to the
# request `request` as nanonext gives it, within the memory budget
# `budget`.  An error of the handler is shown, as httpuv shows it, and
# answered with 500.
nanonext_answer <- function(handler, request, budget) {
  req <- rook_request(request, budget)
  answer <- tryCatch(handler(req), error = function(e) {
    message("Error in the handler: ", conditionMessage(e))
    short_answer(500L, "Internal Server Error")
  })
  if (is.null(answer)) answer <- short_answer(404L, "Not Found")
  if (promises::is.promise(answer)) {
    message("Error in the handler: a promise, which nanonext cannot wait for")
    answer <- short_answer(500L, "Internal Server Error")
  }
  nanonext_response(answer, req$REQUEST_METHOD, budget)
}

# The request `request` of nanonext, list(method, uri, headers, body), as
# Rook-based servers give it (a list), marked as nanonext's, with the
# memory budget `budget` of its handler: see nanonext_handler().
rook_request <- function(request, budget) {
  headers <- request$headers
  # A name that is not printable ASCII is no field name (RFC 9110, section
  # 5.1), and chartr() would refuse it: the field is left out.
  named <- !grepl("[^!-~]", names(headers), useBytes = TRUE)
  if (!all(named)) headers <- headers[named]
  # NNG decodes the escapes of bytes past ASCII, which a URI cannot hold
  # as they are: they are escaped again, as httpuv passes them on.
  uri <- escape_raw_bytes(request$uri)
  query_at <- regexpr("?", uri, fixed = TRUE)
  req <- as.list(headers)
  names(req) <- paste0("HTTP_", chartr(field_letters, rook_letters,
                                       names(headers)))
  req$REQUEST_METHOD <- request$method
  req$SCRIPT_NAME <- ""
  if (query_at > 0L) {
    req$PATH_INFO <- substr(uri, 1L, query_at - 1L)
    req$QUERY_STRING <- substring(uri, query_at)
  } else {
    req$PATH_INFO <- uri
    req$QUERY_STRING <- ""
  }
  if (!is.null(req$HTTP_CONTENT_TYPE)) req$CONTENT_TYPE <- req$HTTP_CONTENT_TYPE
  if (!is.null(req$HTTP_CONTENT_LENGTH)) {
    req$CONTENT_LENGTH <- req$HTTP_CONTENT_LENGTH
  }
  req$rook.input <- body_input(request$body)
  req$tavrik.engine <- "nanonext"
  req$tavrik.budget <- budget
  req
}
field_letters <- paste0(c(letters, "-"), collapse = "")
rook_letters <- paste0(c(LETTERS, "_"), collapse = "")

# A Rook input stream of the bytes `body`: read(n) gives the next n bytes,
# or all that are left, and rewind() starts again.
body_input <- function(body) {
  at <- 0
  list(
    read = function(l = -1L) {
      left <- length(body) - at
      n <- if (l < 0) left else min(l, left)
      bytes <- body[at + seq_len(n)]
      at <<- at + n
      bytes
    },
    rewind = function() at <<- 0
  )
}

# The answer of nanonext to the request `req` from `answer`, as decide()
# and read_body() made it: a part of a file larger than a piece is read
# into memory, where the memory budget of the request's handler takes it,
# and is refused otherwise, never read.
nanonext_send <- function(answer, req, config) {
  plan <- answer$body
  if (!is.list(plan) || is.null(plan$version)) return(answer)
  budget <- request_budget(req)
  refused <- budget_refusal(budget, plan$total, 2, req$REQUEST_METHOD)
  if (!is.null(refused)) {
    release_pin(plan$version)
    return(refused)
  }
  bytes <- read_version(plan$version, plan$parts)
  if (is.null(bytes)) {
    return(changed_refusal(req))
  }
  answer$body <- bytes
  # Counted once: nanonext_response() takes it as it is.
  attr(answer, "admitted") <- TRUE
  answer
}

nanonext_engine <- register_engine(new_engine(
  "nanonext", sends_file = FALSE, sends_part = FALSE, gzips = FALSE,
  frames_head = FALSE, max_body = nng_max_body - 1,
  send = nanonext_send,
  listen = function(host, port, handler) {
    if (grepl(":", host, fixed = TRUE)) host <- paste0("[", host, "]")
    server <- nanonext::http_server(sprintf("http://%s:%d", host, port),
                                    nanonext_handler(handler))
    server$start()
    list(serve = function() later::run_now(1),
         stop = function() server$close())
  }
))

# The response `answer`, as tavrik's handlers give it, in nanonext's shape
# for a request with the method `method`, within the memory budget
# `budget`: its fields as a named character vector with a Date field, and
# its body as NNG frames it.  NNG gives a HEAD the length of the body it is
# handed, which it then frees, so a HEAD is handed zeros of its length; a
# body of no bytes, which it does not take, the length that the fields
# give; and a status that has a body but is handed none no length at all,
# which would leave the client waiting for the connection to close.  A body
# that the budget cannot take, a handler's own or a HEAD's zeros, gets a
# 503 in its place.
nanonext_response <- function(answer, method, budget) {
  status <- answer$status
  body <- answer$body
  admitted <- isTRUE(attr(answer, "admitted"))
  if (status == 304L || status == 204L || status < 200L) {
    body <- NULL
  } else if (method == "HEAD") {
    if (!is.raw(body)) {
      at <- match("content-length", ascii_lower(names(answer$headers)))
      size <- if (is.na(at)) 0 else as.numeric(answer$headers[[at]])
      refused <- budget_refusal(budget, size, 2, method)
      if (!is.null(refused)) return(nanonext_response(refused, method, budget))
      body <- raw(size)
    }
  } else if (is.list(body) || (is.character(body) && !is.null(names(body)))) {
    size <- file.size(body[["file"]])
    refused <- budget_refusal(budget, if (is.na(size)) 0 else size, 2, method)
    if (!is.null(refused)) return(nanonext_response(refused, method, budget))
    body <- file_body(body)
  } else if (is.character(body)) {
    body <- charToRaw(enc2utf8(paste(body, collapse = "")))
  } else if (is.raw(body) && !admitted) {
    # A body in memory already: NNG's copy is what more it takes.
    refused <- budget_refusal(budget, length(body), 1, method)
    if (!is.null(refused)) return(nanonext_response(refused, method, budget))
  }
  if (length(body) > piece_bytes) handed_over(budget, length(body))
  fields <- answer$headers
  values <- vapply(fields, function(value) paste(value, collapse = ", "), "")
  names(values) <- names(fields)
  if (!has_field(fields, "date")) values[["Date"]] <- http_date()
  if (is.null(body) || length(body)) {
    return(list(status = status, headers = values, body = body))
  }
  values <- values[ascii_lower(names(values)) != "content-length"]
  values[["Content-Length"]] <- "0"
  list(status = status, headers = values)
}

# The bytes of a file body in httpuv's shape, c(file = path) or
# list(file = path, owned = TRUE), which a handler of the caller's may
# give: an owned file is removed once read.
file_body <- function(body) {
  path <- body[["file"]]
  bytes <- readBin(path, "raw", file.size(path))
  if (isTRUE(body[["owned"]])) unlink(path)
  bytes
}

# A memory budget of `max_memory` bytes for the bodies that one
# nanonext_handler() sends: see its section on memory.  `base` is the
# process's resident memory at rest, the lowest seen; `ledger` counts the
# bodies handed over where that cannot be read.
new_budget <- function(max_memory) {
  budget <- new.env(parent = emptyenv())
  budget$max_memory <- max_memory
  budget$base <- Inf
  budget$ledger <- data.frame(bytes = numeric(), until = numeric())
  budget$collecting <- FALSE
  budget
}

# The budget of the handler that made the request `req`, or the default
# one, for a request marked as nanonext's by hand.
request_budget <- function(req) {
  budget <- req[["tavrik.budget"]]
  if (is.environment(budget)) budget else default_budget
}
default_budget <- new_budget(default_max_memory)

# The largest body that a budget of `max_memory` bytes takes, when it
# holds nothing else.
nanonext_largest <- function(max_memory) {
  min(nng_max_body - 1, floor((max_memory - max_memory / 8) / 2))
}

# NULL where the budget `budget` takes a body of `bytes` bytes, of which
# `copies` are made (R's and NNG's, or NNG's alone for bytes in memory
# already); else the 503 of a request with the method `method` that says
# why.
budget_refusal <- function(budget, bytes, copies, method) {
  if (bytes <= piece_bytes) return(NULL)
  routes <- paste(
    "Large files are served from the disk by httpuv",
    "(run_file_server(engine = \"httpuv\")), or by a proxy (handoff)."
  )
  if (bytes >= nng_max_body) {
    return(engine_refusal(sprintf(
      "this body of %s is more than nanonext can send, under 4 GiB. %s",
      show_bytes(bytes), routes
    ), 3600L, method))
  }
  max_memory <- budget$max_memory
  free <- if (bytes > max_memory / 16) max_memory / 8 else 0
  if (held_bytes(budget) + copies * bytes <= max_memory - free) return(NULL)
  engine_refusal(sprintf(paste(
    "the memory budget of nanonext_handler() (max_memory = %s) has no room",
    "for this body of %s now. %s"
  ), show_bytes(max_memory), show_bytes(bytes), routes), 10L, method)
}

# The bytes that the bodies handed to NNG take now, by the budget
# `budget`: the growth of the process's resident memory above its lowest,
# or, where that cannot be read, the bodies counted in its ledger.
held_bytes <- function(budget) {
  resident <- resident_bytes()
  if (!is.null(resident)) {
    budget$base <- min(budget$base, resident)
    return(resident - budget$base)
  }
  ledger <- budget$ledger
  ledger <- ledger[ledger$until > now_seconds(), , drop = FALSE]
  budget$ledger <- ledger
  sum(ledger$bytes)
}

# Counts a body of `bytes` bytes handed to NNG in the budget `budget`, and
# gives R's copy back: once NNG has copied it, which it does as the
# handler returns, R's garbage is collected, once for the bodies of a turn
# of the event loop.
handed_over <- function(budget, bytes) {
  budget$ledger <- rbind(budget$ledger, data.frame(
    bytes = bytes, until = now_seconds() + bytes / 1e6 + 10
  ))
  if (budget$collecting) return(invisible())
  budget$collecting <- TRUE
  later::later(function() {
    budget$collecting <- FALSE
    gc(verbose = FALSE)
  })
  invisible()
}

# The resident memory of this process in bytes, from /proc/self/status;
# NULL where the system has none.
resident_bytes <- function() {
  status <- quietly(readLines("/proc/self/status", warn = FALSE))
  kb <- suppressWarnings(as.numeric(gsub(
    "[^0-9]", "", grep("^VmRSS:", status, value = TRUE)
  )))
  if (length(kb) == 1L && !is.na(kb)) kb * 1024
}

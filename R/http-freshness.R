#' May a stored response be used again?
#'
#' Tells a client, or a cache, whether a response that it has stored may be
#' used for a new request by the rules of RFC 9111, HTTP Caching: whether
#' it may be stored at all, how long it stays fresh, how old it is now, and
#' whether it may be used as it is, must be validated first, or must not be
#' used; and which conditional fields to send to validate it. It is the
#' client's counterpart of [http_precondition()], which answers such
#' validations on the server.
#'
#' @section What is decided:
#' * `storable`, by section 3: the method is GET or HEAD; the status is
#'   final, not 206 or 304, and one that a cache may keep (one that is
#'   heuristically cacheable, or any with explicit freshness or `public`);
#'   no `no-store` (unless `must-understand` and a status understood); and,
#'   in a shared cache (`shared = TRUE`), no `private` unless it names the
#'   fields to leave out, and no `Authorization` in the request that got
#'   it unless `public`, `s-maxage` or `must-revalidate` allows it.
#' * `lifetime`, by section 4.2.1: `s-maxage` (shared caches), else
#'   `max-age`, else `Expires` less `Date`; an `Expires` that is no date,
#'   or is given twice, is already expired. Without one, a heuristic
#'   (section 4.2.2) for the statuses that RFC 9110 makes heuristically
#'   cacheable, and for `public`: a tenth of the time from `Last-Modified`
#'   to `Date`. `NA` where there is none.
#' * `age`, by section 4.2.3, from `Age`, `Date`, `request_time`,
#'   `response_time` and `now`; a `Date` that is absent or no date counts
#'   as the time the response arrived. An `Age` that is not one number of
#'   seconds (a list of them, a fraction, a sign) leaves the age unknown:
#'   the response is stale.
#' * `use`: `"no"` where the response must not be used for this request:
#'   it is not storable, the method does not allow it (a stored `HEAD`
#'   answers only a `HEAD`), a field that `Vary` names differs between the
#'   two requests, or `Vary` is `*`; the new request says `no-store`; a
#'   stored 206 holds not all that the request asks for; or it must be
#'   validated and has no validator. Else `"revalidate"` where it must be
#'   validated first: a response `no-cache`; a stale response (unless the
#'   request's `max-stale` allows it, and no `must-revalidate`, or
#'   `proxy-revalidate` or `s-maxage` in a shared cache, forbids it); a
#'   request's `no-cache` (or `Pragma: no-cache` without `Cache-Control`),
#'   `max-age` or `min-fresh` that the response does not meet. Else
#'   `"fresh"`: it may be used without contacting the origin server.
#' * `omit`: the fields, in lower case, that a response used without
#'   validation must leave out, by a `no-cache` or (in a shared cache) a
#'   `private` that names them.
#' * `validators`: `If-None-Match` from `ETag`, and `If-Modified-Since` from
#'   `Last-Modified`, as a named character vector, empty when there is
#'   neither.
#'
#' Directives are read by the grammar of section 5.2: names in any case,
#' values as tokens or quoted strings (`no-cache="Set-Cookie, Foo"` is one
#' directive), the first of a directive given twice counting, a number of
#' seconds larger than 2^31 counting as 2^31 (section 1.2.2), and one that
#' is no number making the response stale. A field's value is never an
#' error or a warning, and is read in time linear in its length.
#'
#' @section httr2:
#' `response` may be an `httr2_response`, and `request` an
#' `httr2_request`: the status, the fields, the method and the request's
#' fields are taken from them. httr2 records no time at which a response
#' arrived, so its `Date` is taken for it, as httr2's own cache does, and
#' the request is taken to have been sent as long before as the transfer
#' took; a response without a `Date` is taken to have arrived at `now`.
#' Where the arrival time matters, keep it, and give the response as a
#' list with `response_time`.
#'
#' To decide "cached or fetch" for an httr2 request, keep the response and
#' the request that got it, and ask before performing the next one:
#' ```
#' r <- http_freshness(kept, req)
#' if (r$use == "fresh") {
#'   kept                                    # no request at all
#' } else if (r$use == "revalidate") {
#'   again <- httr2::req_perform(
#'     httr2::req_headers(req, !!!as.list(r$validators))
#'   )
#'   if (httr2::resp_status(again) == 304L) kept else again
#' } else {
#'   httr2::req_perform(req)                 # and keep it if `storable`
#' }
#' ```
#' httr2 takes a 304 as no error. A 304 also brings fields that refresh the
#' kept response (RFC 9111, section 4.3.4), such as a new `Date` and
#' `Cache-Control`: `vignette("conditional-requests")` builds a cache that
#' keeps them.
#'
#' @param response The stored response: a list of `status`, an integer;
#'   `headers`, its fields, a named list or named character vector, names in
#'   any case, a field given twice as one value joined by `", "`;
#'   `request_time` and `response_time`, when the request that got it was
#'   sent and when it arrived, as date-times (POSIXct); `method`, the
#'   request's method, `"GET"` by default; and `request_headers`, the fields
#'   of that request, as `headers`, which `Vary` compares, none by default.
#'   Or an `httr2_response` (see the section on httr2).
#' @param request The new request: a list of its `method` and `headers`, or
#'   an `httr2_request`; `NULL` for a plain `GET` without fields.
#' @param now The time to judge the response at, a date-time.
#' @param shared `TRUE` for a shared cache, such as a proxy, where
#'   `s-maxage`, `private` and `proxy-revalidate` apply; `FALSE` for a
#'   client's own.
#' @return A list of `storable` (`TRUE` or `FALSE`), `lifetime` (seconds,
#'   or `NA`), `heuristic` (`TRUE` where the lifetime is a heuristic's),
#'   `age` (seconds), `fresh` (`TRUE` or `FALSE`), `use` (`"fresh"`,
#'   `"revalidate"` or `"no"`), `omit` and `validators`.
#' @seealso [http_precondition()], the server's side;
#'   `vignette("conditional-requests")` builds a small cache with it.
#' @export
#' @examples
#' got <- as.POSIXct("2026-03-01 10:00:00", tz = "UTC")
#' stored <- list(
#'   status = 200L,
#'   headers = c(Date = "Sun, 01 Mar 2026 10:00:00 GMT",
#'               `Cache-Control` = "max-age=60", Age = "50", ETag = '"v1"'),
#'   request_time = got, response_time = got
#' )
#' # A CDN's copy of 50 seconds is fresh for 10 seconds more, not 60.
#' http_freshness(stored, now = got + 5)[c("age", "fresh", "use")]
#' http_freshness(stored, now = got + 15)[c("age", "use", "validators")]
#'
#' # A request that wants no copy older than 30 seconds.
#' http_freshness(stored, list(method = "GET",
#'                             headers = c(`Cache-Control` = "max-age=30")),
#'                now = got + 1)$use
#'
#' # An answer that varies by Accept is not used for another.
#' stored$headers[["Vary"]] <- "Accept"
#' stored$request_headers <- c(Accept = "text/csv")
#' html <- list(method = "GET", headers = c(Accept = "text/html"))
#' http_freshness(stored, html, now = got + 1)$use
http_freshness <- function(response, request = NULL, now = Sys.time(),
                           shared = FALSE) {
  call <- sys.call()
  now <- check_time(now, "now", call)
  check_flag(shared, "shared", call)
  stored <- stored_response(response, now, call)
  asked <- new_request(request, call)
  freshness(stored, asked, now, shared)
}

# What http_freshness() decides for the stored response `stored` and the
# new request `asked` (see stored_response() and new_request()) at the
# time `now`, in a shared cache where `shared`.
freshness <- function(stored, asked, now, shared) {
  fields <- stored$fields
  cc <- cache_directives(fields[["cache-control"]])
  storable <- is_storable(stored, cc, shared)
  lifetime <- freshness_lifetime(stored, cc, shared)
  age <- current_age(stored, now)
  # An Age that is no number of seconds makes the response stale, as it
  # cannot be known how old it is.
  fresh <- !is.na(lifetime$seconds) && lifetime$seconds > age &&
    !is.na(age_seconds(stored$fields[["age"]]))
  validators <- c(`If-None-Match` = fields[["etag"]],
                  `If-Modified-Since` = fields[["last-modified"]])
  if (is.null(validators)) {
    validators <- stats::setNames(character(), character())
  }
  omit <- character()
  if (has_directive(cc, "no-cache")) omit <- field_names(cc[["no-cache"]])
  if (shared && has_directive(cc, "private")) {
    omit <- union(omit, field_names(cc[["private"]]))
  }
  use <- reuse(stored, asked, cc, storable, lifetime$seconds, age, fresh,
               shared)
  if (use == "revalidate" && !length(validators)) use <- "no"
  list(storable = storable, lifetime = lifetime$seconds,
       heuristic = lifetime$heuristic, age = age, fresh = fresh, use = use,
       omit = omit, validators = validators)
}

# Whether the stored response `stored`, with the response directives `cc`,
# may be stored (RFC 9111, section 3), in a shared cache where `shared`.
is_storable <- function(stored, cc, shared) {
  status <- stored$status
  if (!stored$method %in% c("GET", "HEAD")) return(FALSE)
  if (status < 200L || status == 304L) return(FALSE)
  # Part of a representation, which answers requests for that part.
  if (status == 206L && is.null(stored_part(stored))) return(FALSE)
  understood <- status %in% understood_statuses
  if (has_directive(cc, "must-understand")) {
    if (!understood) return(FALSE)
  } else if (has_directive(cc, "no-store")) {
    return(FALSE)
  }
  if (shared && has_directive(cc, "private") &&
        !length(field_names(cc[["private"]]))) {
    return(FALSE)
  }
  if (shared && !is.null(stored$request_fields[["authorization"]]) &&
        !has_directive(cc, "public") && !has_directive(cc, "s-maxage") &&
        !has_directive(cc, "must-revalidate")) {
    return(FALSE)
  }
  has_directive(cc, "public") || (!shared && has_directive(cc, "private")) ||
    !is.null(stored$fields[["expires"]]) || has_directive(cc, "max-age") ||
    (shared && has_directive(cc, "s-maxage")) ||
    status %in% heuristic_statuses
}

# The statuses that RFC 9110 makes cacheable by heuristics (section 15.1),
# and those whose caching it defines, which a cache understands.
heuristic_statuses <- c(200L, 203L, 204L, 206L, 300L, 301L, 308L, 404L, 405L,
                        410L, 414L, 501L)
understood_statuses <- c(heuristic_statuses, 302L, 303L, 307L, 400L, 403L,
                         500L, 502L, 503L, 504L)

# The freshness lifetime of the stored response `stored`, with the
# response directives `cc` (RFC 9111, section 4.2.1): a list of its
# `seconds`, NA where there is none, and whether it is a `heuristic`'s.
freshness_lifetime <- function(stored, cc, shared) {
  explicit <- function(seconds) list(seconds = seconds, heuristic = FALSE)
  if (shared && has_directive(cc, "s-maxage")) {
    return(explicit(directive_seconds(cc[["s-maxage"]])))
  }
  if (has_directive(cc, "max-age")) {
    return(explicit(directive_seconds(cc[["max-age"]])))
  }
  expires <- stored$fields[["expires"]]
  if (!is.null(expires)) {
    # An invalid date, "0" among them, is already expired (section 5.3).
    at <- one_date(expires)
    return(explicit(if (is.na(at)) 0 else max(0, at - stored$date)))
  }
  modified <- one_date(stored$fields[["last-modified"]])
  if ((stored$status %in% heuristic_statuses ||
         has_directive(cc, "public")) && !is.na(modified)) {
    return(list(seconds = max(0, floor((stored$date - modified) / 10)),
                heuristic = TRUE))
  }
  list(seconds = NA_real_, heuristic = FALSE)
}

# The current age of the stored response `stored` at `now`, in seconds
# (RFC 9111, section 4.2.3).
current_age <- function(stored, now) {
  age_value <- age_seconds(stored$fields[["age"]])
  if (is.na(age_value)) age_value <- 0
  apparent_age <- max(0, stored$response_time - stored$date)
  response_delay <- stored$response_time - stored$request_time
  corrected_age <- age_value + response_delay
  initial_age <- max(apparent_age, corrected_age)
  initial_age + (now - stored$response_time)
}

# Whether the stored response `stored`, with the directives `cc`, may be
# used for the new request `asked`: "fresh", "revalidate" or "no"
# (RFC 9111, section 4).
reuse <- function(stored, asked, cc, storable, lifetime, age, fresh, shared) {
  if (!storable) return("no")
  if (!(asked$method == "HEAD" || (asked$method == "GET" &&
                                     stored$method == "GET"))) {
    return("no")
  }
  if (!vary_matches(stored, asked)) return("no")
  if (stored$status == 206L && !within_part(stored, asked)) return("no")
  rc <- asked$directives
  # A client that wants nothing of this exchange stored wants nothing
  # stored used either.
  if (has_directive(rc, "no-store")) return("no")
  must_validate <- has_directive(cc, "no-cache") &&
    !length(field_names(cc[["no-cache"]]))
  if (must_validate || has_directive(rc, "no-cache")) {
    return("revalidate")
  }
  if (has_directive(rc, "max-age") &&
        age > directive_seconds(rc[["max-age"]])) {
    return("revalidate")
  }
  if (has_directive(rc, "min-fresh") && (is.na(lifetime) ||
        lifetime < age + directive_seconds(rc[["min-fresh"]]))) {
    return("revalidate")
  }
  if (fresh) return("fresh")
  # Stale: served as it is only where the client allows it and nothing of
  # the response forbids it.
  forbidden <- has_directive(cc, "must-revalidate") ||
    (shared && (has_directive(cc, "proxy-revalidate") ||
                  has_directive(cc, "s-maxage")))
  if (!forbidden && has_directive(rc, "max-stale") && !is.na(lifetime)) {
    allowed <- rc[["max-stale"]]
    if (is.na(allowed) || age - lifetime <= directive_seconds(allowed)) {
      return("fresh")
    }
  }
  "revalidate"
}

# Whether the fields that the stored response's Vary names have the same
# values in the request that got it and in the new request `asked`: "*"
# never matches; a field absent from both matches (RFC 9111, section 4.1).
vary_matches <- function(stored, asked) {
  vary <- stored$fields[["vary"]]
  if (is.null(vary)) return(TRUE)
  names <- list_members(vary)
  if ("*" %in% names) return(FALSE)
  names <- ascii_lower(names[is_token(names)])
  for (name in names) {
    was <- normal_value(stored$request_fields[[name]], name)
    now <- normal_value(asked$fields[[name]], name)
    if (!identical(was, now)) return(FALSE)
  }
  TRUE
}

# The value of the field `name` as Vary compares it: its members, without
# blanks around them, joined by ", ", and in lower case where the field's
# members are tokens that are compared without case (codings, charsets,
# language tags); NULL for a field that is absent.  Their order is kept: a
# server may take it as a client's preference.
normal_value <- function(value, name) {
  if (is.null(value)) return(NULL)
  members <- list_members(value)
  if (name %in% caseless_fields) members <- ascii_lower_any(members)
  as_bytes(paste(members, collapse = ", "))
}
caseless_fields <- c("accept-encoding", "accept-charset", "accept-language")

# The members of a list-valued field `value`, split at commas outside
# quoted strings, without blanks around them; empty members left out.
list_members <- function(value) {
  members <- if (grepl("\"", value, fixed = TRUE, useBytes = TRUE)) {
    regmatches(value, gregexpr(list_member, value, perl = TRUE,
                               useBytes = TRUE))[[1L]]
  } else {
    strsplit(value, ",", fixed = TRUE, useBytes = TRUE)[[1L]]
  }
  # Marked as bytes again, which splitting drops, so that every later step
  # reads them byte by byte.
  members <- as_bytes(trim_members(members))
  members[nzchar(members)]
}

# The strings `x` without the blanks at either end.  A regular expression
# is compiled at every call, which costs more than the rest of reading a
# short field: only the strings that have blanks at an end are given one,
# and one that takes linear time (see around_blanks).
trim_members <- function(x) {
  blank <- startsWith(x, " ") | startsWith(x, "\t") | endsWith(x, " ") |
    endsWith(x, "\t")
  if (any(blank)) x[blank] <- gsub(around_blanks, "", x[blank], useBytes = TRUE)
  x
}

# Whether the string `x` is one or more ASCII digits, read byte by byte.
all_digits <- function(x) {
  bytes <- charToRaw(x)
  length(bytes) > 0L && all(bytes >= as.raw(0x30L) & bytes <= as.raw(0x39L))
}
# A member: anything but commas and quotes, and quoted strings, in which a
# backslash escapes the next byte; one that is not closed runs to the end.
# Every repetition is possessive, so that matching takes linear time.
list_member <- "(?:[^,\"]++|\"(?:[^\"\\\\]++|\\\\.)*+(?:\"|$))++"

# The directives of the Cache-Control field `value` (RFC 9111, section
# 5.2): a list named by the directives, in lower case, of their arguments,
# unquoted, or NA for none; the first of a directive given twice; an
# element that is no directive is left out.  NULL for no field.  A
# directive is a token, and an argument after "=", a token or a quoted
# string, with no blanks around "=", as the grammar writes it
# (`max-age = 5` is no directive).
cache_directives <- function(value) {
  if (is.null(value)) return(NULL)
  members <- list_members(value)
  # The first "=" ends the name, as a token holds none.
  at <- regexpr("=", members, fixed = TRUE, useBytes = TRUE)
  given <- at > 0L
  names <- members
  names[given] <- substr(members[given], 1L, at[given] - 1L)
  args <- rep(NA_character_, length(members))
  args[given] <- substr(members[given], at[given] + 1L, nchar(members[given],
                                                              "bytes"))
  # Each pattern is compiled once for all of them, and only where needed.
  quoted <- given & startsWith(args, "\"")
  if (any(quoted)) {
    quoted[quoted] <- grepl(quoted_string, args[quoted], perl = TRUE,
                            useBytes = TRUE)
  }
  tokens <- is_token(c(names, args))
  ok <- tokens[seq_along(names)] &
    (!given | quoted | tokens[-seq_along(names)])
  if (any(quoted)) {
    args[quoted] <- substr(args[quoted], 2L, nchar(args[quoted], "bytes") - 1L)
    escaped <- quoted & grepl("\\", args, fixed = TRUE, useBytes = TRUE)
    args[escaped] <- gsub("\\\\(.)", "\\1", args[escaped], perl = TRUE,
                          useBytes = TRUE)
  }
  names <- ascii_lower(names[ok])
  keep <- !duplicated(names)
  stats::setNames(as.list(args[ok][keep]), names[keep])
}
# A quoted string, whole, possessive for linear time.
quoted_string <- "^\"(?:[^\"\\\\]++|\\\\.)*+\"$"

has_directive <- function(directives, name) !is.null(directives[[name]])

# The seconds of a directive's argument, delta-seconds (RFC 9111, section
# 1.2.2): past 2^31 counts as 2^31; one that is no number, or none, as 0,
# which makes a response stale.
directive_seconds <- function(value) {
  if (is.na(value) || !all_digits(value)) return(0)
  if (nchar(value, type = "bytes") > 10L) return(2^31)
  min(as.numeric(value), 2^31)
}

# The seconds of the Age field `value`: 0 for a field that is absent, NA
# for one that is not one delta-seconds (a list of ages, a negative one,
# a fraction, a parameter), whose response is taken as stale, as the
# cache-tests suite expects.
age_seconds <- function(value) {
  if (is.null(value)) return(0)
  age <- trim_members(value)
  if (!all_digits(age)) return(NA_real_)
  if (nchar(age, type = "bytes") > 10L) return(2^31)
  min(as.numeric(age), 2^31)
}

# The part of its representation that the stored response `stored`, a
# 206, holds, by its Content-Range: c(first, last) and its `size`; NULL
# for a Content-Range of another form, or several parts.
stored_part <- function(stored) {
  range <- stored$fields[["content-range"]]
  if (is.null(range)) return(NULL)
  parts <- regmatches(range, regexec(
    "^[ \t]*bytes[ \t]+([0-9]{1,15})-([0-9]{1,15})/([0-9]{1,15})[ \t]*$",
    range, ignore.case = TRUE, useBytes = TRUE))[[1L]]
  if (length(parts) != 4L) return(NULL)
  bounds <- as.numeric(parts[2:4])
  if (bounds[[1L]] > bounds[[2L]] || bounds[[2L]] >= bounds[[3L]]) return(NULL)
  list(first = bounds[[1L]], last = bounds[[2L]], size = bounds[[3L]])
}

# Whether the new request `asked` asks for ranges that lie in the part that
# the stored 206 `stored` holds: a request for the whole representation,
# or for any byte outside the part, cannot be answered from it.
within_part <- function(stored, asked) {
  part <- stored_part(stored)
  range <- asked$fields[["range"]]
  if (is.null(part) || is.null(range) || asked$method != "GET") return(FALSE)
  ranges <- read_ranges(as_bytes(range), part$size, 100L)
  !is.null(ranges) && nrow(ranges) > 0L &&
    all(ranges[, 1L] >= part$first & ranges[, 2L] <= part$last)
}

# The field names that a directive's argument `value` lists, in lower case:
# no-cache="Set-Cookie, Foo".
field_names <- function(value) {
  if (is.null(value) || is.na(value)) return(character())
  names <- trim_members(strsplit(value, ",", fixed = TRUE,
                                 useBytes = TRUE)[[1L]])
  ascii_lower(names[is_token(names)])
}

# The seconds of the one HTTP date that the field `value` holds, NA for
# none: a field given twice, joined, is no date.
one_date <- function(value) {
  if (is.null(value)) return(NA_real_)
  read_date(value, default_reading, now_seconds())
}

# The stored response `response`, as http_freshness() takes it, checked for
# the call `call`: a list of its `status`, `fields` (a list by lower-case
# name), `method`, `request_fields`, `request_time`, `response_time` and
# `date`, the seconds of its Date, or the time it arrived where that is
# absent or no date.
stored_response <- function(response, now, call) {
  if (inherits(response, "httr2_response")) {
    return(httr2_stored(response, now, call))
  }
  if (!is.list(response) || is.object(response)) {
    abort(sprintf(paste("`response` must be a stored response, a list with",
                        "`status`, `headers`, `request_time` and",
                        "`response_time`, or an httr2_response, not %s."),
                  describe(response)), call)
  }
  status <- response$status
  if (!is.numeric(status) || length(status) != 1L || is.na(status) ||
        status != floor(status) || status < 100 || status > 999) {
    abort(sprintf(paste("`response$status` must be an HTTP status, one whole",
                        "number from 100 to 999, not %s."), show_count(status)),
          call)
  }
  stored <- list(status = as.integer(status),
                 fields = field_list(response$headers, "response$headers",
                                     call),
                 method = check_method(response$method, "response$method",
                                       call),
                 request_fields = field_list(response$request_headers,
                                             "response$request_headers", call),
                 request_time = check_time(response$request_time,
                                           "response$request_time", call),
                 response_time = check_time(response$response_time,
                                            "response$response_time", call))
  if (stored$request_time > stored$response_time) {
    abort(paste("`response$request_time` must not be later than",
                "`response$response_time`: a response arrives after its",
                "request is sent."), call)
  }
  with_date(stored)
}

# The stored response `stored` with its `date`: the seconds of its Date
# field, or the time it arrived where that is absent or no date.
with_date <- function(stored) {
  date <- one_date(stored$fields[["date"]])
  stored$date <- if (is.na(date)) stored$response_time else date
  stored
}

# The stored response of the httr2 response `response`: see the section on
# httr2 of http_freshness().
httr2_stored <- function(response, now, call) {
  fields <- field_list(unclass(response$headers), "response$headers", call)
  date <- one_date(fields[["date"]])
  arrived <- if (is.na(date)) now else date
  took <- response$timing[["total"]]
  if (!is.numeric(took) || is.na(took)) took <- 0
  request <- response$request
  with_date(list(
    status = as.integer(response$status_code), fields = fields,
    method = ascii_upper(if (is.null(response$method)) "GET" else
      response$method),
    request_fields = field_list(unclass(request$headers),
                                "response$request$headers", call),
    request_time = arrived - took, response_time = arrived
  ))
}

# The new request `request`, as http_freshness() takes it, checked for the
# call `call`: a list of its `method`, `fields` and Cache-Control
# `directives`, where a request without Cache-Control takes Pragma:
# no-cache as no-cache (RFC 9111, section 5.4).
new_request <- function(request, call) {
  if (is.null(request)) {
    asked <- list(method = "GET", fields = list())
  } else if (inherits(request, "httr2_request")) {
    method <- request$method
    if (is.null(method)) {
      method <- if (is.null(request$body$data)) "GET" else "POST"
    }
    asked <- list(method = ascii_upper(method),
                  fields = field_list(unclass(request$headers),
                                      "request$headers", call))
  } else if (is.list(request) && !is.object(request)) {
    asked <- list(method = check_method(request$method, "request$method", call),
                  fields = field_list(request$headers, "request$headers", call))
  } else {
    abort(sprintf(paste("`request` must be NULL, a request as a list of",
                        "`method` and `headers`, or an httr2_request, not %s."),
                  describe(request)), call)
  }
  fields <- asked$fields
  pragma <- fields[["pragma"]]
  asked$directives <- if (!is.null(fields[["cache-control"]])) {
    cache_directives(fields[["cache-control"]])
  } else if (!is.null(pragma) &&
               "no-cache" %in% ascii_lower_any(list_members(pragma))) {
    list(`no-cache` = NA_character_)
  }
  asked
}

# The fields `headers`, the argument `arg` of the call `call`: NULL for
# none, or a named list of strings or a named character vector, names in
# any case; as a list by lower-case name, a field given more than once
# joined by ", ", and one whose value is NA left out.
field_list <- function(headers, arg, call) {
  if (is.null(headers) || !length(headers)) return(list())
  strings <- if (is.list(headers)) {
    all(vapply(headers, function(h) is.character(h) && length(h) == 1L, NA))
  } else {
    is.character(headers)
  }
  names <- names(headers)
  if (is.object(headers) || !strings || is.null(names) || anyNA(names) ||
        !all(nzchar(names))) {
    abort(sprintf(paste("`%s` must be a named list of strings or a named",
                        "character vector, not %s."), arg, describe(headers)),
          call)
  }
  values <- as_bytes(unlist(headers, use.names = FALSE))
  keys <- ascii_lower_any(as_bytes(names))
  keep <- !is.na(values)
  values <- values[keep]
  keys <- keys[keep]
  if (anyDuplicated(keys)) {
    values <- vapply(split(values, factor(keys, unique(keys))), paste, "",
                     collapse = ", ")
    keys <- names(values)
  }
  stats::setNames(as.list(unname(values)), keys)
}

# The method `method`, the argument `arg` of the call `call`: "GET" for
# NULL, else one string, in upper case.
check_method <- function(method, arg, call) {
  if (is.null(method)) return("GET")
  if (!is.character(method) || length(method) != 1L || is.na(method) ||
        !is_token(method)) {
    abort(sprintf("`%s` must be an HTTP method, such as \"GET\", not %s.", arg,
                  show_value(method)), call)
  }
  ascii_upper(method)
}

# The time `time`, the argument `arg` of the call `call`, as seconds since
# 1970-01-01 00:00:00 UTC: one date-time (POSIXct), not NA.
check_time <- function(time, arg, call) {
  if (!inherits(time, "POSIXct") || length(time) != 1L || is.na(time)) {
    abort(sprintf("`%s` must be one date-time (POSIXct), not %s.", arg,
                  describe(time)), call)
  }
  unclass(time)[[1L]]
}

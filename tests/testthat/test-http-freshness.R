# http_freshness(): RFC 9111 for a stored response and a new request, by
# the cache-tests suite, by a reference written from the RFC, and by the
# cases that the RFC's text names.

t0 <- as.POSIXct("2026-06-01 12:00:00", tz = "UTC")

# A stored response got at t0 with the fields `...`, status 200 unless
# given.
stored <- function(..., status = 200L, method = "GET", request_headers = NULL,
                   request_time = t0, response_time = t0) {
  list(status = status, headers = c(...), request_time = request_time,
       response_time = response_time, method = method,
       request_headers = request_headers)
}
asked <- function(..., method = "GET") list(method = method, headers = c(...))

test_that("the cases of the cache-tests suite that are one stored response and one request", {
  need(nzchar(Sys.which("node")) && nzchar(Sys.which("npm")),
       "Node.js and npm (on the machine), to install the cache-tests suite")
  need_package("jsonlite")
  dir <- withr::local_tempdir()
  status <- system2("npm", c("install", "--prefix", shQuote(dir), "--no-audit", "--no-fund",
                             "--silent", "http-cache-tests@0.4.5"), stdout = FALSE, stderr = FALSE)
  need(status == 0L, "the npm package http-cache-tests, installed from the npm registry")
  json <- system2("node", c(shQuote(test_path("fixtures", "cache-tests.mjs")),
                            shQuote(file.path(dir, "node_modules", "http-cache-tests"))),
                  stdout = TRUE)
  cases <- jsonlite::fromJSON(paste(json, collapse = ""), simplifyVector = FALSE)
  expect_gt(length(cases), 150L)
  # The fields of a case: an integer for a date is that many seconds from
  # the response's time, in the suite's RFC 850 form where it says so.
  fields <- function(pairs, rfc850 = list()) {
    out <- character()
    for (p in pairs) {
      value <- p[[2]]
      if (is.numeric(value)) {
        at <- t0 + value
        value <- if (tolower(p[[1]]) %in% tolower(unlist(rfc850))) {
          withr::with_locale(c(LC_TIME = "C"),
                             format(as.POSIXlt(at, tz = "UTC"), "%A, %d-%b-%y %H:%M:%S GMT"))
        } else {
          http_date(at)
        }
      }
      out <- c(out, stats::setNames(as.character(value), p[[1]]))
    }
    out
  }
  outcome <- function(r, expected) {
    switch(expected,
      cached = r$use == "fresh",
      not_cached = r$use != "fresh",
      etag_validated = r$use == "revalidate" && "If-None-Match" %in% names(r$validators),
      lm_validated = r$use == "revalidate" && "If-Modified-Since" %in% names(r$validators))
  }
  # Cases where the package differs, and why:
  #  - age-parse-prefix expects "Age: 0,7200" to be used, where its own name
  #    and every other case of a list of ages (age-parse-dup-0, a list of
  #    the same first member) expect a stale response, as the package gives;
  #  - vary-normalise-lang-order and -select (optimal) reuse a response for
  #    another order, or another choice, of languages, which a server may
  #    weigh otherwise: only blanks and case are made alike.
  differs <- c("age-parse-prefix", "vary-normalise-lang-order", "vary-normalise-lang-select")
  judged <- 0L
  for (case in cases) {
    # The suite's "check" cases gather how caches behave, with no outcome
    # expected.
    if (case$kind == "check" || case$id %in% differs) next
    s <- case$stored
    response <- stored(fields(s$headers, s$rfc850date), status = s$status, method = s$method,
                       request_headers = fields(s$request_headers))
    request <- asked(fields(case$request$headers), method = case$request$method)
    if (case$request$magic_ims) {
      ims <- tolower(names(request$headers)) == "if-modified-since"
      request$headers[ims] <- http_date(t0)
    }
    now <- t0 + if (s$pause_after) 3 else 0
    for (shared in c(FALSE, TRUE)) {
      if ((shared && case$browser_only) || (!shared && case$browser_skip)) next
      r <- http_freshness(response, request, now = now, shared = shared)
      expect_true(outcome(r, case$expected),
                  label = sprintf("%s (%s, shared = %s): %s", case$id, case$kind, shared, r$use))
      judged <- judged + 1L
    }
  }
  expect_gt(judged, 200L)
})

test_that("freshness, age and use follow RFC 9111's text", {
  date <- http_date(t0)
  # Each: the stored response, the new request (NULL for a plain GET), the
  # seconds after t0, shared, and what is expected of the answer.
  cases <- list(
    # A CDN's Age counts: max-age=60, Age: 50 is fresh for 10 s.
    list(stored(Date = date, `Cache-Control` = "max-age=60", Age = "50", ETag = '"a"'),
         NULL, 5, FALSE, list(age = 55, lifetime = 60, use = "fresh")),
    list(stored(Date = date, `Cache-Control` = "max-age=60", Age = "50", ETag = '"a"'),
         NULL, 15, FALSE, list(age = 65, use = "revalidate",
                               validators = c(`If-None-Match` = '"a"'))),
    # no-cache: validated every time; must-revalidate: once stale.
    list(stored(`Cache-Control` = "max-age=600, no-cache", ETag = '"a"'), NULL, 1, FALSE,
         list(use = "revalidate")),
    list(stored(`Cache-Control` = "max-age=5, must-revalidate", ETag = '"a"'),
         asked(`Cache-Control` = "max-stale"), 10, FALSE, list(use = "revalidate")),
    list(stored(`Cache-Control` = "max-age=5", ETag = '"a"'),
         asked(`Cache-Control` = "max-stale"), 10, FALSE, list(use = "fresh", fresh = FALSE)),
    list(stored(`Cache-Control` = "max-age=5", ETag = '"a"'),
         asked(`Cache-Control` = "max-stale=3"), 10, FALSE, list(use = "revalidate")),
    list(stored(`Cache-Control` = "max-age=5, proxy-revalidate", ETag = '"a"'),
         asked(`Cache-Control` = "max-stale"), 10, TRUE, list(use = "revalidate")),
    # A quoted no-cache names fields, and has a comma in it.
    list(stored(`Cache-Control` = 'no-cache="Set-Cookie, X-Id", max-age=60'), NULL, 1, FALSE,
         list(use = "fresh", omit = c("set-cookie", "x-id"))),
    list(stored(`CACHE-control` = 'NO-CACHE, Max-Age=60', ETag = '"a"'), NULL, 1, FALSE,
         list(use = "revalidate")),
    # The request's directives.
    list(stored(`Cache-Control` = "max-age=60", ETag = '"a"'),
         asked(`Cache-Control` = "max-age=10"), 20, FALSE, list(use = "revalidate")),
    list(stored(`Cache-Control` = "max-age=60", ETag = '"a"'),
         asked(`Cache-Control` = "min-fresh=50"), 20, FALSE, list(use = "revalidate")),
    list(stored(`Cache-Control` = "max-age=60", ETag = '"a"'),
         asked(`Cache-Control` = "no-cache"), 1, FALSE, list(use = "revalidate")),
    list(stored(`Cache-Control` = "max-age=60", ETag = '"a"'), asked(Pragma = "no-cache"), 1,
         FALSE, list(use = "revalidate")),
    # Pragma counts only without Cache-Control in the request.
    list(stored(`Cache-Control` = "max-age=60"),
         asked(Pragma = "no-cache", `Cache-Control` = "max-age=100"), 1, FALSE,
         list(use = "fresh")),
    list(stored(`Cache-Control` = "max-age=60"), asked(`Cache-Control` = "no-store"), 1, FALSE,
         list(use = "no")),
    # Expires, invalid, "0", or given twice: already expired.
    list(stored(Date = date, Expires = http_date(t0 + 100)), NULL, 10, FALSE,
         list(lifetime = 100, use = "fresh")),
    list(stored(Date = date, Expires = "0", ETag = '"a"'), NULL, 0, FALSE,
         list(lifetime = 0, use = "revalidate")),
    list(stored(Date = date, Expires = paste(http_date(t0 + 100), http_date(t0 + 100), sep = ", ")),
         NULL, 1, FALSE, list(lifetime = 0, use = "no")),
    list(stored(Date = date, Expires = "Sunday, 07-Jun-26 12:00:00 GMT"), NULL, 1, FALSE,
         list(lifetime = 6 * 86400, use = "fresh")),
    # max-age wins over Expires; s-maxage in a shared cache only.
    list(stored(Date = date, Expires = "0", `Cache-Control` = "max-age=100"), NULL, 1, FALSE,
         list(lifetime = 100)),
    list(stored(`Cache-Control` = "max-age=100, s-maxage=5"), NULL, 1, TRUE,
         list(lifetime = 5)),
    list(stored(`Cache-Control` = "max-age=100, s-maxage=5"), NULL, 1, FALSE,
         list(lifetime = 100)),
    # delta-seconds past 2^31, of any length; none, or not a number: stale.
    list(stored(`Cache-Control` = "max-age=99999999999"), NULL, 1, FALSE,
         list(lifetime = 2^31)),
    list(stored(`Cache-Control` = paste0("max-age=", strrep("9", 1e5))), NULL, 1, FALSE,
         list(lifetime = 2^31)),
    list(stored(`Cache-Control` = 'max-age="60"'), NULL, 1, FALSE, list(lifetime = 60)),
    list(stored(`Cache-Control` = "max-age=-1"), NULL, 1, FALSE, list(lifetime = 0)),
    list(stored(`Cache-Control` = "max-age=1, max-age=3600"), NULL, 2, FALSE,
         list(lifetime = 1, use = "no")),
    # A heuristic: a tenth of the time since Last-Modified, for statuses
    # that allow it, and for public.
    list(stored(Date = date, `Last-Modified` = http_date(t0 - 1000)), NULL, 50, FALSE,
         list(lifetime = 100, heuristic = TRUE, use = "fresh")),
    list(stored(Date = date, `Last-Modified` = http_date(t0 - 1000), status = 302L), NULL, 50,
         FALSE, list(storable = FALSE, use = "no")),
    list(stored(Date = date, `Last-Modified` = http_date(t0 - 1000), `Cache-Control` = "public",
                status = 302L), NULL, 50, FALSE, list(lifetime = 100, use = "fresh")),
    # Stored, or not: no-store, private in a shared cache, Authorization.
    list(stored(`Cache-Control` = "max-age=60, no-store"), NULL, 1, FALSE,
         list(storable = FALSE, use = "no")),
    list(stored(`Cache-Control` = "max-age=60, no-store, must-understand"), NULL, 1, FALSE,
         list(storable = TRUE, use = "fresh")),
    list(stored(`Cache-Control` = "max-age=60, private"), NULL, 1, TRUE,
         list(storable = FALSE, use = "no")),
    list(stored(`Cache-Control` = "max-age=60, private"), NULL, 1, FALSE,
         list(storable = TRUE, use = "fresh")),
    list(stored(`Cache-Control` = 'max-age=60, private="Set-Cookie"'), NULL, 1, TRUE,
         list(use = "fresh", omit = "set-cookie")),
    list(stored(`Cache-Control` = "max-age=60", request_headers = c(Authorization = "x")), NULL,
         1, TRUE, list(storable = FALSE)),
    list(stored(`Cache-Control` = "max-age=60, public", request_headers = c(Authorization = "x")),
         NULL, 1, TRUE, list(storable = TRUE)),
    # Methods and statuses.
    list(stored(`Cache-Control` = "max-age=60", method = "HEAD"), NULL, 1, FALSE,
         list(use = "no")),
    list(stored(`Cache-Control` = "max-age=60"), asked(method = "HEAD"), 1, FALSE,
         list(use = "fresh")),
    list(stored(`Cache-Control` = "max-age=60", method = "POST"), NULL, 1, FALSE,
         list(storable = FALSE)),
    list(stored(`Cache-Control` = "max-age=60", status = 304L), NULL, 1, FALSE,
         list(storable = FALSE)),
    # Vary: the fields named, blanks and the case of codings aside; "*".
    list(stored(`Cache-Control` = "max-age=60", Vary = "Accept-Encoding, Accept",
                request_headers = c(`Accept-Encoding` = "GZIP, br", Accept = "text/csv")),
         asked(`accept-encoding` = "gzip,br", ACCEPT = "text/csv"), 1, FALSE, list(use = "fresh")),
    list(stored(`Cache-Control` = "max-age=60", Vary = "Accept",
                request_headers = c(Accept = "text/csv")),
         asked(Accept = "text/html"), 1, FALSE, list(use = "no")),
    list(stored(`Cache-Control` = "max-age=60", Vary = "Authorization"),
         asked(Authorization = "Bearer x"), 1, FALSE, list(use = "no")),
    list(stored(`Cache-Control` = "max-age=60", Vary = "*"), NULL, 1, FALSE, list(use = "no")),
    # Must be validated, and cannot be: no.
    list(stored(`Cache-Control` = "no-cache"), NULL, 1, FALSE, list(use = "no")),
    # Both validators, as stored.
    list(stored(`Cache-Control` = "no-cache", ETag = 'W/"x"', `Last-Modified` = date), NULL, 1,
         FALSE, list(use = "revalidate",
                     validators = c(`If-None-Match` = 'W/"x"', `If-Modified-Since` = date))),
    # A part, for requests within it.
    list(stored(`Cache-Control` = "max-age=60", `Content-Range` = "bytes 4-9/10", status = 206L),
         asked(Range = "bytes=5-9"), 1, FALSE, list(use = "fresh")),
    list(stored(`Cache-Control` = "max-age=60", `Content-Range` = "bytes 4-9/10", status = 206L),
         NULL, 1, FALSE, list(use = "no")),
    # The age of a response that came late, by RFC 9111, section 4.2.3:
    # Date 10 s before it arrived, which took 2 s, and an Age of 3.
    list(stored(Date = http_date(t0 - 10), Age = "3", `Cache-Control` = "max-age=600",
                request_time = t0 - 2), NULL, 5, FALSE, list(age = 15)),
    # A Date later than the arrival counts for nothing.
    list(stored(Date = http_date(t0 + 3600), `Cache-Control` = "max-age=600"), NULL, 5, FALSE,
         list(age = 5))
  )
  for (case in cases) {
    label <- paste(c(unlist(case[[1]]$headers), unlist(case[[2]]), case[[3]], case[[4]]),
                   collapse = " ")
    r <- http_freshness(case[[1]], case[[2]], now = t0 + case[[3]], shared = case[[4]])
    for (what in names(case[[5]])) {
      expect_identical(r[[what]], case[[5]][[what]], label = paste(label, what))
    }
    # Fresh is a lifetime longer than the age, where the age is known.
    age_field <- unname(case[[1]]$headers["Age"])
    known <- is.na(age_field) || grepl("^[0-9]+$", age_field)
    expect_identical(r$fresh, !is.na(r$lifetime) && r$lifetime > r$age && known,
                     label = paste(label, "fresh"))
  }
})

# The reference: RFC 9111 read into code of its own, a byte at a time,
# with the choices that the RFC leaves to a cache made as http_freshness()
# documents them.
reference_directives <- function(value) {
  if (is.null(value)) return(list())
  chars <- strsplit(value, "", useBytes = TRUE)[[1]]
  n <- length(chars)
  tchar <- c(letters, LETTERS, 0:9, strsplit("!#$%&'*+-.^_`|~", "")[[1]])
  out <- list()
  i <- 1L
  while (i <= n) {
    # One element: up to a comma outside a quoted string.
    start <- i
    quoted <- FALSE
    while (i <= n && (quoted || chars[[i]] != ",")) {
      if (quoted && chars[[i]] == "\\") i <- i + 1L
      else if (chars[[i]] == "\"") quoted <- !quoted
      i <- i + 1L
    }
    element <- chars[seq_len(min(i, n + 1L) - start) + start - 1L]
    i <- i + 1L
    while (length(element) && element[[1]] %in% c(" ", "\t")) element <- element[-1]
    while (length(element) && element[[length(element)]] %in% c(" ", "\t")) {
      element <- element[-length(element)]
    }
    if (!length(element)) next
    k <- 1L
    while (k <= length(element) && element[[k]] %in% tchar) k <- k + 1L
    if (k == 1L) next
    name <- tolower(paste(element[seq_len(k - 1L)], collapse = ""))
    if (k > length(element)) {
      value <- NA_character_
    } else if (element[[k]] != "=" || k == length(element)) {
      next
    } else if (element[[k + 1L]] == "\"") {
      body <- element[-seq_len(k + 1L)]
      if (!length(body) || body[[length(body)]] != "\"") next
      body <- body[-length(body)]
      text <- character()
      ok <- TRUE
      j <- 1L
      while (j <= length(body)) {
        if (body[[j]] == "\\") {
          if (j == length(body)) ok <- FALSE
          j <- j + 1L
        } else if (body[[j]] == "\"") {
          ok <- FALSE
        }
        if (j <= length(body)) text <- c(text, body[[j]])
        j <- j + 1L
      }
      if (!ok) next
      value <- paste(text, collapse = "")
    } else {
      rest <- element[-seq_len(k)]
      if (!all(rest %in% tchar)) next
      value <- paste(rest, collapse = "")
    }
    if (is.null(out[[name]])) out[[name]] <- value
  }
  out
}

reference_seconds <- function(value) {
  if (is.na(value) || !grepl("^[0-9]+$", value)) return(0)
  min(as.numeric(value), 2^31)
}

reference_date <- function(value) {
  if (is.null(value)) return(NA_real_)
  t <- withr::with_locale(c(LC_TIME = "C"),
                          strptime(value, "%a, %d %b %Y %H:%M:%S GMT", tz = "UTC"))
  if (is.na(t) || !grepl("^[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT$",
                         value)) {
    return(NA_real_)
  }
  as.numeric(as.POSIXct(t))
}

reference_freshness <- function(response, request, now, shared) {
  h <- stats::setNames(as.list(response$headers), tolower(names(response$headers)))
  rq <- stats::setNames(as.list(response$request_headers), tolower(names(response$request_headers)))
  nh <- stats::setNames(as.list(request$headers), tolower(names(request$headers)))
  cc <- reference_directives(h[["cache-control"]])
  rc <- if (!is.null(nh[["cache-control"]])) {
    reference_directives(nh[["cache-control"]])
  } else if (identical(tolower(trimws(nh[["pragma"]])), "no-cache")) {
    list(`no-cache` = NA)
  } else {
    list()
  }
  has <- function(d, name) !is.null(d[[name]])
  listed <- function(d, name) {
    v <- d[[name]]
    if (is.null(v) || is.na(v)) return(character())
    v <- tolower(trimws(strsplit(v, ",")[[1]]))
    v[nzchar(v)]
  }
  status <- response$status
  heuristic_ok <- c(200, 203, 204, 206, 300, 301, 308, 404, 405, 410, 414, 501)
  understood <- c(heuristic_ok, 302, 303, 307, 400, 403, 500, 502, 503, 504)
  storable <- response$method %in% c("GET", "HEAD") && status >= 200 && status != 304 &&
    (status != 206 || !is.null(h[["content-range"]])) &&
    (if (has(cc, "must-understand")) status %in% understood else !has(cc, "no-store")) &&
    !(shared && has(cc, "private") && !length(listed(cc, "private"))) &&
    !(shared && !is.null(rq[["authorization"]]) && !has(cc, "public") &&
        !has(cc, "s-maxage") && !has(cc, "must-revalidate")) &&
    (has(cc, "public") || (!shared && has(cc, "private")) || !is.null(h[["expires"]]) ||
       has(cc, "max-age") || (shared && has(cc, "s-maxage")) || status %in% heuristic_ok)
  received <- as.numeric(response$response_time)
  sent <- as.numeric(response$request_time)
  date <- reference_date(h[["date"]])
  if (is.na(date)) date <- received
  heuristic <- FALSE
  lifetime <- if (shared && has(cc, "s-maxage")) {
    reference_seconds(cc[["s-maxage"]])
  } else if (has(cc, "max-age")) {
    reference_seconds(cc[["max-age"]])
  } else if (!is.null(h[["expires"]])) {
    e <- reference_date(h[["expires"]])
    if (is.na(e)) 0 else max(0, e - date)
  } else {
    lm <- reference_date(h[["last-modified"]])
    if ((status %in% heuristic_ok || has(cc, "public")) && !is.na(lm)) {
      heuristic <- TRUE
      max(0, floor((date - lm) / 10))
    } else {
      NA_real_
    }
  }
  age_field <- h[["age"]]
  age_ok <- is.null(age_field) || grepl("^[0-9]+$", trimws(age_field))
  age_value <- if (!is.null(age_field) && age_ok) min(as.numeric(trimws(age_field)), 2^31) else 0
  age <- max(max(0, received - date), age_value + (received - sent)) + (as.numeric(now) - received)
  fresh <- !is.na(lifetime) && lifetime > age && age_ok
  validators <- c(`If-None-Match` = h[["etag"]], `If-Modified-Since` = h[["last-modified"]])
  if (is.null(validators)) validators <- stats::setNames(character(), character())
  vary <- if (is.null(h[["vary"]])) character() else trimws(strsplit(h[["vary"]], ",")[[1]])
  normal <- function(v, name) {
    if (is.null(v)) return(NULL)
    v <- trimws(strsplit(v, ",")[[1]])
    v <- v[nzchar(v)]
    if (name %in% c("accept-encoding", "accept-charset", "accept-language")) v <- tolower(v)
    paste(v, collapse = ", ")
  }
  vary_ok <- !"*" %in% vary && all(vapply(tolower(vary[nzchar(vary)]), function(name) {
    identical(normal(rq[[name]], name), normal(nh[[name]], name))
  }, NA))
  in_part <- function() {
    cr <- regmatches(h[["content-range"]],
                     regexec("^bytes ([0-9]+)-([0-9]+)/([0-9]+)$", h[["content-range"]]))[[1]]
    if (length(cr) != 4L || is.null(nh[["range"]]) || request$method != "GET") return(FALSE)
    b <- as.numeric(cr[2:4])
    if (b[1] > b[2] || b[2] >= b[3]) return(FALSE)
    r <- parse_http_range(nh[["range"]], b[3])
    !is.null(r) && nrow(r) > 0 && all(r[, 1] >= b[1] & r[, 2] <= b[2])
  }
  use <- if (!storable) {
    "no"
  } else if (!(request$method == "HEAD" ||
                 (request$method == "GET" && response$method == "GET"))) {
    "no"
  } else if (!vary_ok || has(rc, "no-store") || (status == 206 && !in_part())) {
    "no"
  } else if ((has(cc, "no-cache") && !length(listed(cc, "no-cache"))) || has(rc, "no-cache")) {
    "revalidate"
  } else if (has(rc, "max-age") && age > reference_seconds(rc[["max-age"]])) {
    "revalidate"
  } else if (has(rc, "min-fresh") &&
               (is.na(lifetime) || lifetime < age + reference_seconds(rc[["min-fresh"]]))) {
    "revalidate"
  } else if (fresh) {
    "fresh"
  } else if (!has(cc, "must-revalidate") &&
               !(shared && (has(cc, "proxy-revalidate") || has(cc, "s-maxage"))) &&
               has(rc, "max-stale") && !is.na(lifetime) &&
               (is.na(rc[["max-stale"]]) || age - lifetime <= reference_seconds(rc[["max-stale"]]))) {
    "fresh"
  } else {
    "revalidate"
  }
  if (use == "revalidate" && !length(validators)) use <- "no"
  list(storable = storable, lifetime = lifetime, heuristic = heuristic, age = age,
       fresh = fresh, use = use, validators = validators)
}

test_that("50,000 random responses and requests agree with a reference written from RFC 9111", {
  set.seed(9111)
  pick <- function(x) x[[sample.int(length(x), 1L)]]
  seconds <- c("0", "1", "5", "60", "600", "86400", "2147483648", "99999999999", "abc", "-1",
               "\"60\"", "\"5\"", "1.5", "")
  response_directive <- function() {
    pick(list(
      paste0("max-age=", pick(seconds)), paste0("s-maxage=", pick(seconds)), "no-cache",
      "no-cache=\"Set-Cookie, X-Id\"", "no-store", "private", "private=\"Set-Cookie\"", "public",
      "must-revalidate", "proxy-revalidate", "must-understand", "immutable", "MAX-AGE=30",
      "x-ext=\"a,b\"", "no-transform", "max-age = 9", "max-age=\"7", "=5"
    ))
  }
  request_directive <- function() {
    pick(list(paste0("max-age=", pick(seconds)), paste0("min-fresh=", pick(seconds)),
              "max-stale", paste0("max-stale=", pick(seconds)), "no-cache", "no-store",
              "only-if-cached"))
  }
  directives <- function(make) {
    n <- sample(0:4, 1L)
    if (!n) return(NULL)
    paste(replicate(n, make()), collapse = pick(c(", ", ",", " , ")))
  }
  date_at <- function(at) pick(list(http_date(at), "0", "yesterday", NULL))
  cases <- 50000L
  disagree <- 0L
  shown <- character()
  for (i in seq_len(cases)) {
    sent <- t0 + sample(0:100, 1L)
    received <- sent + sample(0:5, 1L)
    now <- received + pick(c(0, 1, 10, 59, 61, 600, 1e5))
    vary <- pick(list(NULL, "Accept", "Accept-Encoding, Accept", "*", "Accept-Language"))
    values <- list(Accept = c("text/html", "text/csv"), `Accept-Encoding` = c("gzip, br", "GZIP,br", "br"),
                   `Accept-Language` = c("en", "EN", "de, en"))
    pick_fields <- function() {
      fields <- character()
      for (name in names(values)) {
        if (runif(1) < 0.6) fields[[name]] <- pick(values[[name]])
      }
      fields
    }
    status <- pick(list(200L, 200L, 203L, 204L, 206L, 301L, 302L, 304L, 404L, 500L))
    headers <- c(
      `Cache-Control` = directives(response_directive),
      Date = pick(list(http_date(received - sample(0:20, 1L)), NULL, "garbage")),
      Expires = date_at(received + pick(c(-100, 0, 30, 3600))),
      Age = pick(list(NULL, NULL, "0", "30", "100", "abc", "5, 6", "99999999999")),
      `Last-Modified` = pick(list(NULL, http_date(received - pick(c(10, 1000, 1e6))))),
      ETag = pick(list(NULL, '"v1"', 'W/"v2"')),
      Vary = vary,
      `Content-Range` = if (status == 206L) pick(list("bytes 0-9/100", "bytes 50-99/100", NULL))
    )
    response <- list(status = status, headers = headers, request_time = sent, response_time = received,
                     method = pick(list("GET", "GET", "GET", "HEAD", "POST")),
                     request_headers = c(pick_fields(),
                                         Authorization = pick(list(NULL, NULL, "Bearer x"))))
    request <- list(method = pick(list("GET", "GET", "HEAD", "POST")),
                    headers = c(pick_fields(), `Cache-Control` = directives(request_directive),
                                Pragma = pick(list(NULL, NULL, "no-cache")),
                                Range = pick(list(NULL, NULL, "bytes=0-4", "bytes=60-70"))))
    shared <- runif(1) < 0.5
    got <- http_freshness(response, request, now = now, shared = shared)
    want <- reference_freshness(response, request, now, shared)
    same <- identical(got[names(want)], want)
    if (!same) {
      disagree <- disagree + 1L
      if (length(shown) < 5L) {
        shown <- c(shown, paste(deparse(list(response = response, request = request,
                                             now = now, shared = shared)), collapse = ""))
      }
    }
  }
  expect(disagree == 0L, sprintf("%d of %d disagree, such as:\n%s", disagree, cases,
                                 paste(shown, collapse = "\n")))
})

test_that("no field's value is an error or a warning, and each is read in linear time", {
  withr::local_options(warn = 2)
  hostile <- c("", ",,,,", "\"", "=\"", "max-age=\"\\", "max-age=\xff", "\x01\x02", "no-cache=\"",
               strrep(",", 1e4), paste0("max-age=", strrep("9", 1e6)),
               strrep("private=\"a,b,c\\\", ", 2000), "max-age=5\"x\"",
               paste0(strrep(" ", 1e4), "max-age=5"))
  for (value in hostile) {
    for (name in c("Cache-Control", "Age", "Expires", "Date", "Vary", "Last-Modified", "Pragma",
                   "Content-Range")) {
      response <- stored(stats::setNames(value, name), `Content-Range` = "bytes 0-1/2",
                         status = if (name == "Content-Range") 206L else 200L)
      for (request in list(NULL, asked(stats::setNames(value, name)),
                           asked(`Cache-Control` = value, Range = value))) {
        expect_no_error(http_freshness(response, request, now = t0 + 1, shared = TRUE))
      }
    }
  }
  cost <- function(make) {
    function(n) {
      response <- stored(`Cache-Control` = make(n), ETag = '"a"', Vary = make(n),
                         request_headers = c(Accept = make(n)))
      request <- asked(`Cache-Control` = make(n), Accept = make(n))
      t <- cpu_seconds()
      http_freshness(response, request, now = t0 + 1)
      cpu_seconds() - t
    }
  }
  expect_linear_time(cost(function(n) paste(rep("max-age=5", n / 9), collapse = ", ")), 2e4)
  expect_linear_time(cost(function(n) paste0("max-age=", strrep("9", n))), 1e5)
  expect_linear_time(cost(function(n) strrep(",", n)), 1e5)
  expect_linear_time(cost(function(n) paste0("no-cache=\"", strrep("a, ", n / 3))), 2e4)
})

test_that("bad arguments are errors of http_freshness()", {
  good <- stored(`Cache-Control` = "max-age=60")
  expect_errors(list(
    list(quote(http_freshness("x")),
         "`response` must be a stored response, a list with `status`, `headers`, `request_time` and `response_time`, or an httr2_response, not a string."),
    list(quote(http_freshness(list(status = 99, headers = NULL, request_time = t0, response_time = t0))),
         "`response$status` must be an HTTP status, one whole number from 100 to 999, not 99."),
    list(quote(http_freshness(list(status = 200, headers = list(1), request_time = t0, response_time = t0))),
         "`response$headers` must be a named list of strings or a named character vector, not a list."),
    list(quote(http_freshness(list(status = 200, headers = NULL, request_time = "now", response_time = t0))),
         "`response$request_time` must be one date-time (POSIXct), not a string."),
    list(quote(http_freshness(list(status = 200, headers = NULL, request_time = t0 + 5, response_time = t0))),
         "`response$request_time` must not be later than `response$response_time`: a response arrives after its request is sent."),
    list(quote(http_freshness(list(status = 200, headers = NULL, request_time = t0, response_time = t0,
                                   method = "G T"))),
         "`response$method` must be an HTTP method, such as \"GET\", not \"G T\"."),
    list(quote(http_freshness(good, "GET")),
         "`request` must be NULL, a request as a list of `method` and `headers`, or an httr2_request, not a string."),
    list(quote(http_freshness(good, now = 5)), "`now` must be one date-time (POSIXct), not a number."),
    list(quote(http_freshness(good, shared = NA)), "`shared` must be TRUE or FALSE, not NA.")
  ))
})

test_that("an httr2 response and request are read as they are", {
  need_package("httr2")
  url <- local_r_server(paste(
    "function(req) list(status = 200L, headers = list(`Content-Type` = 'text/plain',",
    "`Cache-Control` = 'max-age=600', Vary = 'Accept', ETag = '\"r1\"'), body = 'hi')"
  ))
  request <- httr2::req_headers(httr2::request(url), Accept = "text/plain")
  response <- httr2::req_perform(request)
  r <- http_freshness(response, request)
  expect_identical(r[c("storable", "use")], list(storable = TRUE, use = "fresh"))
  expect_identical(r$lifetime, 600)
  # Another Accept: not this response; later than its lifetime: validate.
  other <- httr2::req_headers(httr2::request(url), Accept = "text/csv")
  expect_identical(http_freshness(response, other)$use, "no")
  later_on <- http_freshness(response, request, now = Sys.time() + 3600)
  expect_identical(later_on$use, "revalidate")
  expect_identical(later_on$validators, c(`If-None-Match` = '"r1"'))
})

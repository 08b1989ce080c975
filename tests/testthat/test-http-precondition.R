# http_precondition(): the order and the rules of RFC 9110, section 13, from
# a Rook environment and from a list.

changed <- as.POSIXct("2026-03-01 10:00:00.75", tz = "UTC")
at_change <- "Sun, 01 Mar 2026 10:00:00 GMT"
before <- "Sun, 01 Mar 2026 09:59:59 GMT"
after <- "Sun, 01 Mar 2026 10:00:01 GMT"

# Each case: the method, the request fields (named without HTTP_), and the
# status, for the target with the entity-tag "v2" and the time `changed`.
cases <- list(
  # No precondition; methods that select no representation.
  list("GET", list(), 200L),
  list("OPTIONS", list(IF_MATCH = '"other"', IF_NONE_MATCH = '"v2"'), 200L),
  list("TRACE", list(IF_NONE_MATCH = "*"), 200L),
  list("CONNECT", list(IF_MATCH = '"x"'), 200L),
  # If-Match: strong comparison, "*", lists.
  list("PUT", list(IF_MATCH = '"v2"'), 200L),
  list("PUT", list(IF_MATCH = '"v1"'), 412L),
  list("PUT", list(IF_MATCH = 'W/"v2"'), 412L),
  list("PUT", list(IF_MATCH = '"v1", "v2"'), 200L),
  list("PUT", list(IF_MATCH = ' ,"v1" , , "v2",'), 200L),
  list("PUT", list(IF_MATCH = "*"), 200L),
  list("PUT", list(IF_MATCH = ""), 412L),
  list("PUT", list(IF_MATCH = '"v1" "v2"'), 412L),
  list("PUT", list(IF_MATCH = 'v2'), 412L),
  list("PUT", list(IF_MATCH = '"v2'), 412L),
  list("PUT", list(IF_MATCH = '"v2", *'), 412L),
  list("GET", list(IF_MATCH = '"v1"'), 412L),
  # If-Match outranks If-Unmodified-Since.
  list("PUT", list(IF_MATCH = '"v2"', IF_UNMODIFIED_SINCE = before), 200L),
  # If-Unmodified-Since.
  list("PUT", list(IF_UNMODIFIED_SINCE = at_change), 200L),
  list("PUT", list(IF_UNMODIFIED_SINCE = after), 200L),
  list("PUT", list(IF_UNMODIFIED_SINCE = before), 412L),
  list("DELETE", list(IF_UNMODIFIED_SINCE = "Sunday, 01-Mar-26 09:59:59 GMT"), 412L),
  list("PUT", list(IF_UNMODIFIED_SINCE = "not a date"), 200L),
  list("PUT", list(IF_UNMODIFIED_SINCE = "Sun, 01 Mar 2026 10:59:59 +0200"), 412L),
  # If-None-Match: weak comparison, "*", lists, then 304 or 412.
  list("GET", list(IF_NONE_MATCH = '"v2"'), 304L),
  list("HEAD", list(IF_NONE_MATCH = 'W/"v2"'), 304L),
  list("GET", list(IF_NONE_MATCH = '"v1"'), 200L),
  list("GET", list(IF_NONE_MATCH = '"a,b", "v2"'), 304L),
  list("GET", list(IF_NONE_MATCH = '"a,b"'), 200L),
  list("GET", list(IF_NONE_MATCH = "*"), 304L),
  list("POST", list(IF_NONE_MATCH = '"v2"'), 412L),
  list("PUT", list(IF_NONE_MATCH = "*"), 412L),
  list("PUT", list(IF_NONE_MATCH = '"v1"'), 200L),
  list("GET", list(IF_NONE_MATCH = 'w/"v2"'), 200L),
  list("GET", list(IF_NONE_MATCH = ""), 200L),
  # A malformed If-None-Match never gives a 304, and stops unsafe methods.
  list("GET", list(IF_NONE_MATCH = '"v1" "v2"'), 200L),
  list("GET", list(IF_NONE_MATCH = '"v2" x'), 200L),
  list("GET", list(IF_NONE_MATCH = '"v2", *'), 200L),
  list("PUT", list(IF_NONE_MATCH = '"v1" "v2"'), 412L),
  # If-None-Match outranks If-Modified-Since, whatever the date says.
  list("GET", list(IF_NONE_MATCH = '"v1"', IF_MODIFIED_SINCE = after), 200L),
  list("GET", list(IF_NONE_MATCH = '"v2" x', IF_MODIFIED_SINCE = after), 200L),
  # If-Modified-Since, for GET and HEAD only, in every form, to the second.
  list("GET", list(IF_MODIFIED_SINCE = at_change), 304L),
  list("HEAD", list(IF_MODIFIED_SINCE = after), 304L),
  list("GET", list(IF_MODIFIED_SINCE = before), 200L),
  list("GET", list(IF_MODIFIED_SINCE = "Sunday, 01-Mar-26 10:00:00 GMT"), 304L),
  list("GET", list(IF_MODIFIED_SINCE = "Sun Mar  1 10:00:00 2026"), 304L),
  list("GET", list(IF_MODIFIED_SINCE = "sun, 1 mar 2026 05:00:00 EST"), 304L),
  list("GET", list(IF_MODIFIED_SINCE = "Sun, 01 Mar 2026 10:00:00 CET"), 200L),
  list("GET", list(IF_MODIFIED_SINCE = ""), 200L),
  list("POST", list(IF_MODIFIED_SINCE = after), 200L),
  list("PUT", list(IF_MODIFIED_SINCE = after), 200L),
  # A date in the future still counts.
  list("GET", list(IF_MODIFIED_SINCE = "Fri, 01 Jan 9999 00:00:00 GMT"), 304L),
  # If-Range, for GET with Range only.
  list("GET", list(RANGE = "bytes=0-9"), 206L),
  list("HEAD", list(RANGE = "bytes=0-9"), 200L),
  list("POST", list(RANGE = "bytes=0-9"), 200L),
  list("GET", list(RANGE = "bytes=0-9", IF_RANGE = '"v2"'), 206L),
  list("GET", list(RANGE = "bytes=0-9", IF_RANGE = 'W/"v2"'), 200L),
  list("GET", list(RANGE = "bytes=0-9", IF_RANGE = '"v1"'), 200L),
  list("GET", list(RANGE = "bytes=0-9", IF_RANGE = at_change), 206L),
  list("GET", list(RANGE = "bytes=0-9", IF_RANGE = after), 200L),
  list("GET", list(RANGE = "bytes=0-9", IF_RANGE = before), 200L),
  list("GET", list(RANGE = "bytes=0-9", IF_RANGE = "junk"), 200L),
  list("GET", list(IF_RANGE = '"v2"'), 200L),
  # Blanks around If-Range are not part of it.
  list("GET", list(RANGE = "bytes=0-9", IF_RANGE = ' "v2" '), 206L),
  list("GET", list(RANGE = "bytes=0-9", IF_RANGE = '\t"v2"  '), 206L),
  list("GET", list(RANGE = "bytes=0-9", IF_RANGE = '" v2"'), 200L),
  list("GET", list(RANGE = "bytes=0-9", IF_RANGE = paste0(" ", at_change, " ")), 206L),
  # Conditions that hold fall through to If-Range.
  list("GET", list(IF_MATCH = '"v2"', IF_NONE_MATCH = '"v1"', RANGE = "bytes=0-9",
                   IF_RANGE = '"v2"'), 206L),
  list("GET", list(IF_MODIFIED_SINCE = before, RANGE = "bytes=0-9"), 206L),
  # Other methods are compared exactly: "get" is not GET.
  list("get", list(IF_NONE_MATCH = '"v2"'), 412L)
)

# The request as a list and as a Rook environment.
request <- function(method, fields, as_env) {
  if (length(fields)) names(fields) <- paste0("HTTP_", names(fields))
  req <- c(list(REQUEST_METHOD = method), fields)
  if (as_env) list2env(req) else req
}

check_cases <- function(cases, ...) {
  for (case in cases) {
    for (as_env in c(FALSE, TRUE)) {
      req <- request(case[[1]], case[[2]], as_env)
      expect_identical(
        http_precondition(req, ...), case[[3]],
        label = paste(case[[1]], paste(names(case[[2]]), case[[2]], collapse = "; "))
      )
    }
  }
}

test_that("preconditions are evaluated in the order and by the rules of RFC 9110", {
  check_cases(cases, etag = '"v2"', last_modified = changed)
})

test_that("the answers are the same under other locales", {
  for_each_locale(check_cases(cases, etag = '"v2"', last_modified = changed))
})

test_that("a missing validator leaves its conditions unmet or ignored", {
  check_cases(list(
    list("PUT", list(IF_MATCH = '"v2"'), 412L),
    list("PUT", list(IF_MATCH = "*"), 200L),
    list("GET", list(IF_NONE_MATCH = '"v2"'), 200L),
    list("GET", list(IF_NONE_MATCH = "*"), 304L),
    list("GET", list(IF_MODIFIED_SINCE = after), 304L),
    list("GET", list(RANGE = "bytes=0-9", IF_RANGE = '"v2"'), 200L)
  ), last_modified = changed)
  check_cases(list(
    list("PUT", list(IF_UNMODIFIED_SINCE = before), 200L),
    list("GET", list(IF_MODIFIED_SINCE = after), 200L),
    list("GET", list(RANGE = "bytes=0-9", IF_RANGE = at_change), 200L),
    list("GET", list(IF_NONE_MATCH = '"v2"'), 304L)
  ), etag = '"v2"', last_modified = NA)
})

test_that("a target that does not exist fails '*' in If-Match and passes it in If-None-Match", {
  check_cases(list(
    list("PUT", list(IF_MATCH = "*"), 412L),
    list("PUT", list(IF_NONE_MATCH = "*"), 200L),
    list("GET", list(IF_NONE_MATCH = "*"), 200L)
  ), exists = FALSE)
})

test_that("a modification time in the future counts as now", {
  local_clock(as.POSIXct("2026-12-16 12:00:00", tz = "UTC"))
  future <- as.POSIXct("2030-01-01", tz = "UTC")
  check_cases(list(
    list("GET", list(IF_MODIFIED_SINCE = "Wed, 16 Dec 2026 12:00:00 GMT"), 304L),
    list("GET", list(IF_MODIFIED_SINCE = "Wed, 16 Dec 2026 11:59:59 GMT"), 200L),
    list("PUT", list(IF_UNMODIFIED_SINCE = "Wed, 16 Dec 2026 12:00:00 GMT"), 200L),
    # No client can have seen a Last-Modified in the future.
    list("GET", list(RANGE = "bytes=0-9", IF_RANGE = "Tue, 01 Jan 2030 00:00:00 GMT"), 200L),
    list("GET", list(RANGE = "bytes=0-9", IF_RANGE = "Wed, 16 Dec 2026 12:00:00 GMT"), 206L)
  ), last_modified = future)
})

test_that("weak entity-tags and every kind of time are taken as the server's", {
  req <- request("GET", list(IF_NONE_MATCH = '"v2"'), FALSE)
  expect_identical(http_precondition(req, etag = 'W/"v2"'), 304L)
  req <- request("PUT", list(IF_MATCH = 'W/"v2"'), FALSE)
  expect_identical(http_precondition(req, etag = 'W/"v2"'), 412L)
  req <- request("GET", list(IF_MODIFIED_SINCE = at_change), FALSE)
  for (time in list(changed, as.POSIXlt(changed), unclass(changed),
                    as.integer(changed), as.POSIXct("2026-03-01", tz = "UTC"),
                    as.Date("2026-03-01"), c(when = unclass(changed)))) {
    expect_identical(http_precondition(req, last_modified = time), 304L)
  }
})

test_that("entity-tags with bytes 0x80 to 0xFF match byte for byte", {
  tag <- '"caf\u00e9"'  # UTF-8
  latin1 <- iconv(tag, "UTF-8", "latin1")
  bytes <- tag
  Encoding(bytes) <- "bytes"
  for (field in list(tag, bytes, paste0('"x", ', tag))) {
    req <- request("GET", list(IF_NONE_MATCH = field), FALSE)
    expect_identical(http_precondition(req, etag = tag), 304L)
    expect_identical(http_precondition(req, etag = bytes), 304L)
    # The same text in other bytes is another tag.
    expect_identical(http_precondition(req, etag = latin1), 200L)
  }
  req <- request("PUT", list(IF_MATCH = paste0("W/", tag, ", ", tag)), TRUE)
  expect_identical(http_precondition(req, etag = tag), 200L)
  req <- request("GET", list(IF_NONE_MATCH = '"\xff\xfe"'), TRUE)
  expect_identical(http_precondition(req, etag = '"v2"'), 200L)

  # Whatever their encoding marks, the same bytes match and other bytes do
  # not, in every field, also when a field comes as several strings.
  native <- '"caf\xe9"'
  cases <- list(
    list("GET", list(IF_NONE_MATCH = latin1), latin1, 304L),
    list("PUT", list(IF_MATCH = latin1), latin1, 200L),
    list("GET", list(IF_NONE_MATCH = latin1), tag, 200L),
    list("GET", list(IF_NONE_MATCH = native), latin1, 304L),
    list("GET", list(IF_NONE_MATCH = c('"x"', latin1)), latin1, 304L),
    list("PUT", list(IF_MATCH = c(latin1, '"x"')), latin1, 200L),
    list("PUT", list(IF_MATCH = c(latin1, '"x"')), tag, 412L),
    list("GET", list(RANGE = "bytes=0-1", IF_RANGE = latin1), latin1, 206L),
    list("GET", list(RANGE = "bytes=0-1", IF_RANGE = latin1), tag, 200L)
  )
  for (case in cases) {
    req <- request(case[[1]], case[[2]], TRUE)
    expect_identical(http_precondition(req, etag = case[[3]]), case[[4]],
                     label = paste(case[[1]], names(case[[2]])[[1]], Encoding(case[[3]])))
  }
})

test_that("anything a client sends gets a status, in time linear in its length", {
  withr::local_options(warn = 2)
  junk <- c("", " ", ",", "*,*", "\"", "W/", "W/\"", "\x01", "\xff\xfe",
            "\u00e9\u00e9", strrep("\"", 11), "Sun, 06 Nov 1994", NA,
            "Thu, 12-Aug-9999999999 20:49:07 GMT", strrep("9", 400),
            paste0(strrep(" ", 1e4), "x"))
  fields <- c("IF_MATCH", "IF_NONE_MATCH", "IF_MODIFIED_SINCE",
              "IF_UNMODIFIED_SINCE", "IF_RANGE", "RANGE")
  for (method in c("GET", "PUT")) {
    for (field in fields) {
      for (value in junk) {
        req <- request(method, stats::setNames(list(value), field), TRUE)
        status <- http_precondition(req, etag = '"v2"', last_modified = changed)
        expect_true(status %in% c(200L, 206L, 304L, 412L), label = paste(field, value))
      }
    }
  }
  # Fields that are not text count as absent; repeated ones as one list.
  req <- list(REQUEST_METHOD = "GET", HTTP_IF_NONE_MATCH = 1,
              HTTP_IF_MODIFIED_SINCE = list(at_change))
  expect_identical(http_precondition(req, etag = '"v2"', last_modified = changed), 200L)
  req <- list(REQUEST_METHOD = "GET", HTTP_IF_NONE_MATCH = c('"v1"', '"v2"'))
  expect_identical(http_precondition(req, etag = '"v2"'), 304L)

  # Long lists, each ending in a byte that spoils them or in the tag.
  lists <- function(n) {
    c(paste0(strrep('"v1", ', n / 6), '"v2"'),
      paste0(strrep('"v1", ', n / 6), '"v2'),
      paste0(strrep(", ", n / 2), "\x01"),
      paste0(strrep(" ", n), '"v2"x'),
      paste0('"', strrep("a", n), "\x01\""),
      paste0(strrep("W/", n / 2), '"v2"'))
  }
  seconds <- function(n) {
    t0 <- cpu_seconds()
    statuses <- integer()
    for (value in lists(n)) {
      for (field in c("IF_MATCH", "IF_NONE_MATCH", "IF_RANGE")) {
        req <- request("GET", stats::setNames(list(value, "bytes=0-9"), c(field, "RANGE")), TRUE)
        statuses <- c(statuses, http_precondition(req, etag = '"v2"', last_modified = changed))
      }
    }
    # A list is no If-Range; a malformed If-None-Match is no match for GET.
    expect_identical(statuses[1:6], c(206L, 304L, 200L, 412L, 206L, 200L))
    cpu_seconds() - t0
  }
  expect_linear_time(seconds, 2e4)
})

test_that("bad arguments are errors of http_precondition() that say what came", {
  req <- list(REQUEST_METHOD = "GET")
  not_req <- paste("`req` must be a request: an environment, as Rook servers",
                   "give it, or a list, not ")
  no_method <- "`req` must hold the request method as a string in REQUEST_METHOD, not "
  not_tag <- paste0('`etag` must be an entity-tag as it goes on the wire, such as ',
                    '"\\"v2\\"" or "W/\\"v2\\"", or FALSE, not ')
  not_time <- paste0("`last_modified` must be a POSIXct, POSIXlt or Date time, or ",
                     "numbers of seconds since 1970-01-01 00:00:00 UTC, not ")
  cases <- list(
    list(quote(http_precondition("GET")), paste0(not_req, "a string.")),
    list(quote(http_precondition(data.frame(REQUEST_METHOD = "GET"))),
         paste0(not_req, "an object of class <data.frame>.")),
    list(quote(http_precondition(list())), paste0(no_method, "NULL.")),
    list(quote(http_precondition(list(REQUEST_METHOD = c("GET", "PUT")))),
         paste0(no_method, "a character vector.")),
    list(quote(http_precondition(list(REQUEST_METHOD = NA_character_))),
         paste0(no_method, "NA.")),
    list(quote(http_precondition(req, etag = NA_character_)), paste0(not_tag, "NA.")),
    list(quote(http_precondition(req, etag = "v2")), paste0(not_tag, '"v2".')),
    list(quote(http_precondition(req, etag = '"a b"')), paste0(not_tag, '"\\"a b\\"".')),
    list(quote(http_precondition(req, etag = 'w/"v2"')), paste0(not_tag, '"w/\\"v2\\"".')),
    list(quote(http_precondition(req, etag = c('"a"', '"b"'))),
         paste0(not_tag, "a character vector.")),
    list(quote(http_precondition(req, etag = 2)), paste0(not_tag, "a number.")),
    list(quote(http_precondition(req, last_modified = "yesterday")),
         paste0(not_time, "a string.")),
    list(quote(http_precondition(req, last_modified = c(1, 2))),
         "`last_modified` must be one time, not 2."),
    list(quote(http_precondition(req, last_modified = 1e13)),
         paste0("`last_modified` must lie between 0001-01-01 00:00:00 and ",
                "9999-12-31 23:59:59 UTC, but element 1 is 318857-05-20 ",
                "17:46:40 UTC.")),
    list(quote(http_precondition(req, exists = NA)),
         "`exists` must be TRUE or FALSE, not NA."),
    list(quote(http_precondition(req, exists = "yes")),
         "`exists` must be TRUE or FALSE, not a string.")
  )
  expect_errors(cases)
})

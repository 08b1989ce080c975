# Every shape that the grammar allows, read one value at a time and as a
# vector: a valid text of each shape reads as the date it spells, and the
# two ways of reading agree on it and on its near-misses.

# The values that a generated date spells: Sun, 06 Nov 1994 08:49:37, at
# an offset of +02:30 where a numeric zone is written.
spelled <- c(day = 6, month = 11, year = 1994, hour = 8, minute = 49,
             second = 37, offset_hours = 2, offset_minutes = 30, fraction = 5)

# A text of the atoms `atoms`, with the seconds it stands for.  Words are
# drawn from those the atom takes (a month is November), in a case drawn
# at random by default; a blank of no fixed width is a run of spaces and
# tabs.
generate_date <- function(atoms, strict) {
  text <- character()
  zone <- NULL
  sign <- 0
  parts <- list()
  for (atom in atoms) {
    text <- c(text, switch(atom$type,
      digits = {
        value <- spelled[[atom$means]] %% 10^atom$width
        parts[[atom$means]] <- value
        if (atom$means == "fraction") strrep("5", atom$width) else
          formatC(value, width = atom$width, flag = "0")
      },
      word = {
        words <- atom$words
        if (!is.na(atom$width)) words <- words[nchar(names(words)) == atom$width]
        if (atom$means == "month") words <- words[words == 11]
        word <- sample(names(words), 1)
        if (atom$means == "zone") zone <- words[[word]]
        if (!strict && runif(1) < 0.5) word <- casefold(word, upper = runif(1) < 0.5)
        word
      },
      blank = if (is.na(atom$width)) {
        paste(sample(c(" ", "\t"), sample(3, 1), replace = TRUE), collapse = "")
      } else strrep(" ", atom$width),
      punct = {
        if (atom$text %in% c("+", "-")) sign <- if (atom$text == "+") 1 else -1
        atom$text
      }
    ))
  }
  offset <- if (!is.null(zone)) zone else sign * (2 * 3600 + 30 * 60)
  secs <- 784111740 + if (is.null(parts$second)) 0 else 37
  list(text = paste(text, collapse = ""), secs = secs - offset)
}

# The near-misses of `text`: each byte changed to another of its kind and
# to one of another kind, so that every role of every atom meets a byte it
# does not take.
near_misses <- function(text) {
  bytes <- strsplit(text, "")[[1]]
  others <- c("x", "7", " ", ",", ":", "-", "+", ".", "T", "\r")
  unlist(lapply(seq_along(bytes), function(i) {
    b <- bytes[[i]]
    same <- if (grepl("[0-9]", b)) {
      if (b == "9") "0" else "9"
    } else if (grepl("[A-Za-z]", b)) {
      if (casefold(b) == "q") "z" else "q"
    } else if (b == " ") "\t" else " "
    other <- others[(i %% length(others)) + 1L]
    if (other == b) other <- "/"
    vapply(c(same, other), function(by) {
      changed <- bytes
      changed[[i]] <- by
      paste(changed, collapse = "")
    }, "", USE.NAMES = FALSE)
  }))
}

test_that("every shape reads its date, alone and among others, with its near-misses", {
  local_clock(as.POSIXct("2026-12-16 12:00:00", tz = "UTC"))
  local_read_in_pieces()
  set.seed(30)
  for (reading in list(strict_reading, default_reading)) {
    strict <- reading$strict
    made <- lapply(reading$atoms, generate_date, strict)
    texts <- vapply(made, `[[`, "", "text")
    want <- vapply(made, `[[`, 0, "secs")
    misses <- unique(unlist(lapply(texts, near_misses)))
    x <- c(texts, misses)
    together <- as.vector(unclass(parse_http_date(x, strict)))
    alone <- vapply(x, function(s) unclass(parse_http_date(s, strict)), 0,
                    USE.NAMES = FALSE)
    expect_same_seconds(x, alone, together, "read alone and among others")
    expect_same_seconds(texts, together[seq_along(texts)], want,
                        "valid texts of every shape are read")
    # Most near-misses are no date; those still dates are read alike above.
    expect_gt(mean(is.na(together[-seq_along(texts)])), 0.5)
  }
})

test_that("no text of any bytes or length makes either reader stop or warn", {
  withr::local_options(warn = 2)
  local_read_in_pieces()
  set.seed(31)
  # Bytes of dates most of the time, so that texts come near every shape,
  # and any byte but NUL otherwise.
  date_bytes <- utf8ToInt("0123456789 \t,:-+.TZzGMTSunNovember\r\n")
  random_text <- function() {
    n <- sample(0:60, 1)
    bytes <- ifelse(runif(n) < 0.8, sample(date_bytes, n, replace = TRUE),
                    sample(1:255, n, replace = TRUE))
    text <- rawToChar(as.raw(bytes))
    Encoding(text) <- sample(c("unknown", "UTF-8", "latin1", "bytes"), 1)
    text
  }
  x <- c(replicate(3000, random_text()),
         paste0(generate_date(default_reading$atoms[[1]], FALSE)$text, "\xff"))
  for (strict in c(TRUE, FALSE)) {
    together <- as.vector(unclass(parse_http_date(x, strict)))
    alone <- vapply(x, function(s) unclass(parse_http_date(s, strict)), 0,
                    USE.NAMES = FALSE)
    expect_same_seconds(x, alone, together, "read alone and among others")
  }
})

# Every byte but NUL, each as a string of its own.
every_byte <- rawToChar(as.raw(1:255), multiple = TRUE)

# A text of each shape of `reading`.
shape_texts <- function(reading) {
  vapply(reading$atoms, function(a) generate_date(a, reading$strict)$text, "")
}

# The texts `x` read one at a time, by the reader of one value, as
# parse_http_date() reads a single date.
read_each <- function(x, strict) {
  vapply(x, function(s) unclass(parse_http_date(s, strict)), 0, USE.NAMES = FALSE)
}

# Expects every byte before and after each text of `texts` to read alike
# alone and in a batch that holds, 64 times each, the texts with `around`
# before and after them: groups large enough for the vector reader's
# pieces, which every text that it could take for one of them joins.
expect_batch_agrees <- function(texts, around, strict) {
  fillers <- c(outer(texts, around, paste0), outer(around, texts, paste0))
  misses <- c(outer(texts, every_byte, paste0), outer(every_byte, texts, paste0))
  x <- c(rep(fillers, each = 64L), misses)
  together <- as.vector(unclass(parse_http_date(x, strict)))
  expect_same_seconds(misses, read_each(misses, strict),
                      together[-seq_len(64L * length(fillers))],
                      "read alone and in a batch of dates with blanks around")
}

# The texts `texts` with each of their bytes replaced by every byte.
in_place <- function(texts) {
  unlist(lapply(texts, function(s) {
    n <- nchar(s)
    unlist(lapply(seq_len(n), function(i) {
      paste0(substr(s, 1L, i - 1L), every_byte, substr(s, i + 1L, n))
    }))
  }))
}

test_that("every byte before, after and in place of a date's reads alike alone and in batches", {
  # Every byte before and after every shape, in large batches; line breaks
  # around and every byte in place of each byte, for the shapes of strict
  # reading and the dates that clients send most, in pieces however few
  # texts share their kinds.
  local_clock(as.POSIXct("2026-12-16 12:00:00", tz = "UTC"))
  set.seed(34)
  common <- asNamespace("tavrik")$common_dates
  for (reading in list(strict_reading, default_reading)) {
    strict <- reading$strict
    texts <- shape_texts(reading)
    expect_batch_agrees(texts, " ", strict)
    often <- if (strict) texts else common
    expect_batch_agrees(often, c("\t", "\r\n"), strict)
    misses <- in_place(often)
    alone <- read_each(misses, strict)
    local({
      local_read_in_pieces()
      expect_same_seconds(misses, alone, as.vector(unclass(parse_http_date(misses, strict))),
                          "read alone and in pieces")
    })
  }
})

test_that("a layout may write any punctuation, and one that cannot be read stops the build, named", {
  ns <- asNamespace("tavrik")
  slashed <- "{day2}/{month2}/{year4} {hour}:{minute}:{second} {zone}"
  reading <- ns$make_reading(FALSE, c(ns$date_layouts$layout, slashed))
  ns$cache_common_plans(reading)
  text <- "06/11/1994 08:49:37 GMT"
  # Alone, in a batch that is read in pieces, and beside other layouts.
  expect_identical(ns$read_date(text, reading, 0), 784111777)
  batch <- c(rep(text, 100), "Sun, 06 Nov 1994 08:49:37 GMT", "06/11/1994 08:49:37 XYZ")
  expect_identical(ns$read_dates(batch, reading, 0), c(rep(784111777, 101), NA))
  # The package's own readings know no such layout.
  expect_identical(parse_http_date(text), .POSIXct(NA_real_, tz = "GMT"))

  # Each layout that no date could be read by, and what its message says.
  cases <- list(
    list("{day2}?{month2} {year4}", "writes \"[?]\", which no byte of a date is read as"),
    list("{day2}\u00b7{month2} {year4}", "writes \"\u00b7\", which no byte"),
    list("{day2} 1{month2}", "writes \"1\", which no byte of a date is read as"),
    list("{day2} {when}", "names the field \\{when\\}, which date_fields does not define"),
    list("{day2} {wkday}{month} {year4}", "puts two words side by side"),
    list(c(slashed, "{month2}/{day2}/{year4} {hour}:{minute}:{second} {zone}"),
         "layouts .*[{]day2[}]/[{]month2[}].* and .*[{]month2[}]/[{]day2[}].* allow texts of one shape")
  )
  for (case in cases) {
    err <- expect_error(ns$make_reading(FALSE, case[[1]]), class = "tavrik_grammar_error")
    expect_match(conditionMessage(err), case[[2]], label = case[[1]][[1]])
    expect_match(conditionMessage(err), "layouts? \"", label = case[[1]][[1]])
  }
})

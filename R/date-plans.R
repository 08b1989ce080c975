#' @include date-shapes.R date-leap-second.R
NULL

# How to read texts of given kinds of bytes: a plan, made from the atoms of
# the one alternative of a reading whose shape those kinds have.  Texts of
# the same kinds have their fields at the same bytes, so a plan reads any
# number of them at once (see date-read.R).
#
# Each byte of a date has a role, which says which bytes may stand there
# and what each stands for: a digit its value, a letter its place in the
# alphabet, any other byte 0.  A role is an index into one table of those
# values, NA for a byte that may not stand there: reading checks every byte
# with one lookup.  Strict reading takes letters in the case written and
# blanks that are spaces; reading by default, any.  The plan's weights, a
# row for each number and each word of the date and a column for each of
# its bytes, turn the values into the numbers and into a key for each word,
# in one matrix product: a digit counts its place in base 10, and a letter
# its place in base 27.  The kinds fix each word's length, so each word is
# looked up among the words of its length that its atom takes; a key of
# up to 10 letters is exact in a double, and the keys of one plan's words
# are kept apart by adding 27^10 times the word's place to each.

# The roles, each with the bytes it takes and what they stand for; a
# punctuation byte, each its own role.
role_bytes <- c(list(
  digit = stats::setNames(0:9, 0:9),
  letter = stats::setNames(c(1:26, 1:26), c(letters, LETTERS)),
  upper = stats::setNames(1:26, LETTERS),
  lower = stats::setNames(1:26, letters),
  blank = stats::setNames(c(0, 0), blanks),
  space = c(" " = 0)
), stats::setNames(lapply(punct_kinds, function(p) stats::setNames(0, p)),
                   punct_kinds))
# What each byte stands for in each role, indexed by the role's offset,
# role_offset[[role]], plus the byte.
role_value <- unlist(lapply(role_bytes, function(allowed) {
  value <- rep(NA_real_, 256L)
  value[utf8ToInt(paste(names(allowed), collapse = "")) + 1L] <- allowed
  value
}), use.names = FALSE)
role_offset <- stats::setNames(256L * (seq_along(role_bytes) - 1L) + 1L,
                               names(role_bytes))
letter_base <- 27

# A word of one atom is kept apart from another's by this much.
word_apart <- 27^10
stopifnot(max(nchar(unlist(lapply(date_fields, function(f) {
  lapply(f, function(spelling) names(spelling$words))
})))) <= 10L)

# The keys of the words `words`, made from their letters in any case.
word_keys <- function(words) {
  vapply(words, function(w) {
    value <- role_value[utf8ToInt(w) + role_offset[["letter"]]]
    sum(value * letter_base^((length(value) - 1L):0))
  }, 0, USE.NAMES = FALSE)
}

# The parts of a date that numbers give, each a row of a plan's weights.
number_parts <- c("day", "month", "year", "hour", "minute", "second",
                  "offset_hours", "offset_minutes")

# The plan of reading texts whose bytes are of the kinds `kinds` in
# `reading`, or NULL when its layouts allow no such text.  A list:
#  - `roles`, the role of each byte of the date as its offset in role_value;
#  - `weights`: the matrix that turns the values of those bytes into the
#    parts of number_parts, each within its `min` and `max` (0 and 0 for
#    those the layout has not), then the time of day and the offset of a
#    numeric zone in seconds, then the key of each word (`word_rows`);
#  - `keys` and `values` of the words that the plan's words may be, each
#    word's kept apart by `apart` (see above), and which of the words give
#    the `month` and the `zone` (0 for none);
#  - `two_digit_year`, and `sign`, the sign of a numeric zone (0 for none);
#  - `first`, `last` and `width`: the bytes of the date, without the blanks
#    and line breaks around it; `kinds`, as given; and `spans`, where each
#    atom lies, for make_pieces().
make_plan <- function(kinds, reading) {
  located <- locate_atoms(kinds, reading)
  if (is.null(located)) return(NULL)
  spans <- located$spans
  n <- located$last - located$first + 1L
  types <- vapply(spans, function(span) span$atom$type, "")
  numbers <- number_rows(spans[types == "digits"], n)
  words <- word_rows(spans[types == "word"], n, reading$strict)
  # A run of letters that is no word's length is no date.
  if (is.null(words)) return(NULL)
  sign <- zone_sign(spans)
  roles <- vapply(spans, function(span) {
    switch(span$atom$type, digits = "digit", punct = span$atom$text,
           blank = if (reading$strict) "space" else "blank", word = "letter")
  }, "")
  roles <- rep(roles, vapply(spans, `[[`, 0L, "width"))
  roles[!is.na(words$roles)] <- words$roles[!is.na(words$roles)]
  # The time of day and a numeric zone's offset, in seconds, are sums of
  # the digits too: the product gives them in two more rows.
  time <- colSums(numbers$weights[4:6, , drop = FALSE] * c(3600, 60, 1))
  offset <- sign *
    colSums(numbers$weights[7:8, , drop = FALSE] * c(3600, 60))
  weights <- rbind(numbers$weights, time, offset, words$weights)
  dimnames(weights) <- NULL
  word_rows <- length(number_parts) + 2L + seq_len(nrow(words$weights))
  apart <- seq_len(nrow(words$weights)) * word_apart
  read <- one_reader(weights, numbers, words, word_rows, apart)
  # The fields that reading one date uses come first, in the order it uses
  # them: `$` finds a field by comparing its name with each before it.
  list(roles = unname(role_offset[roles]), read = read, weights = weights,
       word_rows = word_rows, apart = apart, keys = words$keys,
       values = words$values, month = words$month, zone = words$zone,
       two_digit_year = numbers$two_digit_year, first = located$first,
       last = located$last, width = n, kinds = kinds, spans = spans,
       sign = sign)
}

# The reader of one date of a plan: a function of `value`, what the bytes
# of a date, from the plan's first to its last, stand for in their roles,
# and `now`, that gives its seconds.  The rules that every date shares are
# applied here and in read_pieces(): a two-digit year is placed by the
# 50-year rule, second 60 is the leap second, a day must be one its month
# has, and a zone's offset may not carry a date out of the years 0001 to
# 9999.  Made from the plan's `weights`, the rows of its `numbers` and its
# `words` (see number_rows() and word_rows()), and the rows and keys of its
# words, kept `apart`.
#
# Reading one date is the common case of a server, and costs a few dozen
# operations of R: finding the parts of a plan by name, matching its
# words' keys, and asking what the plan holds would cost half of them
# again.  So the reader's code is written for the plan's kind of layout,
# from reader_code(), and compiled once for each kind (see
# reader_template()); the plan's parts are variables of its environment,
# and its short words are looked up in tables of every key.
one_reader <- function(weights, numbers, words, word_rows, apart) {
  # Digits give no number below 0, so only the day, the month and the
  # year, which start at 1, are checked from below.
  stopifnot(all(numbers$min[-(1:3)] == 0),
            identical(word_rows, length(number_parts) + 2L +
                        seq_along(words$tables)))
  direct <- !anyNA(words$tables)
  kind <- list(direct = direct, means = names(words$tables),
               two_digit_year = numbers$two_digit_year)
  env <- new.env(parent = if (direct) word_tables(words$tables) else
    topenv())
  list2env(list(
    weights = weights,
    high = c(numbers$max, rep(Inf, nrow(weights) - length(numbers$max))),
    low_day = numbers$min[[1L]], low_month = numbers$min[[2L]],
    low_year = numbers$min[[3L]], word_rows = word_rows, apart = apart,
    keys = words$keys, values = words$values
  ), envir = env)
  reader <- reader_template(kind)
  environment(reader) <- env
  reader
}

# The code of the reader of one date of a plan of the kind `kind`: whether
# its words are all `direct`ly looked up, what each of its words `means`,
# in their order, and whether it has a `two_digit_year`.
reader_code <- function(kind) {
  # Rows 1 to 8 of the product are number_parts, 9 and 10 the time of day
  # and the offset, then the keys of the words (see make_plan()).
  means <- kind$means
  row <- length(number_parts) + 2L + seq_along(means)
  month <- quote(parts[[2L]])
  offset <- quote(parts[[10L]])
  words <- if (kind$direct) {
    # A word that gives no part is only checked; the month and the zone
    # are checked with the rest.
    checks <- list()
    for (i in seq_along(means)) {
      found <- bquote(.(as.name(paste0("table_", i)))[[parts[[.(row[[i]])]] +
                                                         1]])
      if (means[[i]] == "month") {
        month <- found
      } else if (means[[i]] == "zone") {
        offset <- found
      } else {
        checks <- c(checks, bquote(if (is.na(.(found))) return(NA_real_)))
      }
    }
    c(checks, bquote(month <- .(month)), bquote(offset <- .(offset)),
      if (any(means %in% c("month", "zone"))) {
        quote(if (is.na(month + offset)) return(NA_real_))
      })
  } else {
    if ("month" %in% means) month <- bquote(word[[.(match("month", means))]])
    if ("zone" %in% means) offset <- bquote(word[[.(match("zone", means))]])
    c(quote(word <- values[match(parts[word_rows] + apart, keys)]),
      quote(if (anyNA(word)) return(NA_real_)),
      bquote(month <- .(month)), bquote(offset <- .(offset)))
  }
  year <- if (kind$two_digit_year) {
    c(quote(year <- fifty_year_rule(year, month, day, time, offset, now)),
      quote(if (is.na(year)) return(NA_real_)))
  } else {
    list()
  }
  bquote(function(value, now) {
    parts <- weights %*% value
    if (any(parts > high)) return(NA_real_)
    ..(words)
    day <- parts[[1L]]
    year <- parts[[3L]]
    if (day < low_day || month < low_month || year < low_year) {
      return(NA_real_)
    }
    time <- parts[[9L]] - (parts[[6L]] == 60)
    ..(year)
    # date_days() and leap_second() inline, for the same reason.
    month <- month + 12L * leap_years[[year]]
    if (day > year_month_days[[month]]) return(NA_real_)
    secs <- (year_starts[[year]] + year_month_starts[[month]] + day - 1) *
      86400 + time - offset
    if (offset != 0 && !isTRUE(in_year_range(secs))) return(NA_real_)
    secs
  }, splice = TRUE)
}

# The compiled reader of the kind `kind` (see reader_code()), made the
# first time: the layouts allow a few kinds, and compiling one takes
# milliseconds, which a plan made for a client's text must not cost.
reader_template <- function(kind) {
  name <- paste(c(kind$direct, kind$two_digit_year, kind$means),
                collapse = " ")
  if (is.null(reader_templates[[name]])) {
    reader <- compiler::cmpfun(eval(reader_code(kind), topenv()))
    assign(name, reader, envir = reader_templates)
  }
  reader_templates[[name]]
}
reader_templates <- new.env(parent = emptyenv())

letter_code <- utf8ToInt(letter_kind)
blank_code <- utf8ToInt(blank_kind)
break_code <- utf8ToInt(break_kind)

# Where the atoms of the alternative of `reading` whose shape the kinds
# `kinds` have lie: a list of the `first` and `last` bytes of the date,
# without the blanks and line breaks around it, and the `spans`, each an
# atom with its `first` byte (counted in the date) and its `width`.  NULL
# when no alternative has that shape.
locate_atoms <- function(kinds, reading) {
  kind <- utf8ToInt(kinds)
  # Kinds of bytes other than ASCII are no date's.
  if (anyNA(kind) || any(kind > 126L)) return(NULL)
  inside <- which(kind != blank_code & kind != break_code)
  if (!length(inside)) return(NULL)
  first <- inside[[1L]]
  last <- inside[[length(inside)]]
  kind <- kind[first:last]
  n <- length(kind)
  # Strictly, the shape is the kinds themselves; by default, a run of
  # letters or of blanks is written once.
  run <- c(TRUE, kind[-1L] != kind[-n] |
             (kind[-1L] != letter_code & kind[-1L] != blank_code))
  shape <- if (reading$strict) intToUtf8(kind) else intToUtf8(kind[run])
  k <- match(shape, reading$shapes)
  if (is.na(k)) return(NULL)
  # A word or a run of blanks of no fixed length is the whole run of its
  # kind.
  starts <- seq_len(n)[run]
  ends <- c(starts[-1L] - 1L, n)
  at <- 1L
  spans <- lapply(reading$atoms[[k]], function(atom) {
    width <- if (is.na(atom$width)) ends[match(at, starts)] - at + 1L else
      atom$width
    span <- list(atom = atom, first = at, width = as.integer(width))
    at <<- at + width
    span
  })
  list(first = first, last = last, spans = spans)
}

# The sign of the numeric zone of `spans`, the + or - before its hours; 0
# when there is none.
zone_sign <- function(spans) {
  means <- vapply(spans, function(span) span$atom$means, "")
  hours <- match("offset_hours", means)
  if (is.na(hours)) return(0)
  switch(spans[[hours - 1L]]$atom$text, "+" = 1, "-" = -1)
}

# The rows of the weights for the parts that the digits of `spans` give,
# in the order of number_parts, over `n` bytes, with each part's `min` and
# `max` (0 and 0 for those the spans have not), and `two_digit_year`.
number_rows <- function(spans, n) {
  weights <- matrix(0, length(number_parts), n)
  min <- max <- rep(0, length(number_parts))
  two_digit_year <- FALSE
  for (span in spans) {
    atom <- span$atom
    # Digits that give no part, as a fraction of a second, are dropped.
    row <- match(atom$means, number_parts)
    if (is.na(row)) next
    bytes <- span$first + seq_len(span$width) - 1L
    weights[row, bytes] <- 10^((span$width - 1L):0)
    min[[row]] <- atom$min
    max[[row]] <- atom$max
    if (atom$means == "year" && span$width == 2L) two_digit_year <- TRUE
  }
  list(weights = weights, min = min, max = max,
       two_digit_year = two_digit_year)
}

# The rows of the weights for the words of `spans`, one each, over `n`
# bytes, with the `keys` and `values` of the words each may be, kept apart,
# and which give the `month` and the `zone`; in strict reading, the
# `roles` of their letters, upper or lower case as written (NA elsewhere).
# NULL when a span's width is no word's length.
word_rows <- function(spans, n, strict) {
  weights <- matrix(0, length(spans), n)
  keys <- values <- numeric()
  month <- zone <- 0L
  tables <- stats::setNames(rep(NA_character_, length(spans)),
                            vapply(spans, function(s) s$atom$means, ""))
  roles <- rep(NA_character_, n)
  for (i in seq_along(spans)) {
    atom <- spans[[i]]$atom
    width <- spans[[i]]$width
    words <- atom$words[nchar(names(atom$words)) == width]
    if (!length(words)) return(NULL)
    bytes <- spans[[i]]$first + seq_len(width) - 1L
    weights[i, bytes] <- letter_base^((width - 1L):0)
    keys <- c(keys, word_keys(names(words)) + i * word_apart)
    values <- c(values, unname(words))
    if (width <= short_word) tables[[i]] <- short_word_table(words)
    if (atom$means == "month") month <- i
    if (atom$means == "zone") zone <- i
    if (strict) {
      # Strict words of one length share the case of each letter.
      case <- unique(lapply(names(words), function(w) {
        ifelse(utf8ToInt(w) < 97L, "upper", "lower")
      }))
      stopifnot(length(case) == 1L)
      roles[bytes] <- case[[1L]]
    }
  }
  list(weights = weights, keys = keys, values = values, month = month,
       zone = zone, tables = tables, roles = roles)
}

# Words of up to this many letters are looked up in a table of every key
# their length may have.
short_word <- 3L

# The tables of short words: for each set of words of one length, by name
# (see short_word_table()), an integer vector whose element at a word's key
# plus one is the word's value, NA elsewhere.
short_words <- new.env(parent = emptyenv())

# The name in short_words of the table of `words`, words of one length of
# at most short_word letters, with their values, made the first time.
short_word_table <- function(words) {
  set <- paste(names(words), words, sep = "=", collapse = " ")
  if (is.null(short_words[[set]])) {
    table <- rep(NA_integer_, letter_base^nchar(names(words)[[1L]]))
    table[word_keys(names(words)) + 1] <- as.integer(words)
    assign(set, table, envir = short_words)
  }
  set
}

# The environment of the tables of the short words `sets`, the names of
# their sets in short_words, one for each word of a plan, in its order:
# `table_1`, `table_2` and so on.  The plans whose words are these share
# it, as the parent of their readers' environments (see one_reader()), so
# that the plans made when the package is built, saved with it, share
# their tables when loaded.
word_tables <- function(sets) {
  name <- paste(c("sets", sets), collapse = "; ")
  if (is.null(word_table_sets[[name]])) {
    env <- new.env(parent = topenv())
    for (i in seq_along(sets)) {
      assign(paste0("table_", i), short_words[[sets[[i]]]], envir = env)
    }
    assign(name, env, envir = word_table_sets)
  }
  word_table_sets[[name]]
}
word_table_sets <- new.env(parent = emptyenv())

# The pieces with which read_pieces() reads many texts of the plan `plan`
# in the reading `strict` or by default: runs of its atoms, each with its
# bytes (`first` and `last`, counted in the whole text), the `table` of all
# the run's spellings (strict reading's and, by default, words in lower
# case too), and the `values` of the parts that each spelling gives.  A run
# grows while its table stays small enough to be looked up quickly.  A
# piece with words or blanks has its table `folded` too, blanks made spaces
# and letters lower case: reading by default looks a text that missed up
# again there, folded the same way, once.  Atoms whose bytes their kinds
# check already, digits that give no part, are in no piece: the pieces
# cover every byte of the date, `tiled`, only when there is none.
make_pieces <- function(plan, strict) {
  pieces <- list()
  run <- list()
  size <- 1
  tiled <- TRUE
  close <- function() {
    if (length(run)) pieces[[length(pieces) + 1L]] <<- make_piece(run, plan)
    run <<- list()
    size <<- 1
  }
  for (span in plan$spans) {
    span$key <- span_key(span$atom, span$width, strict)
    span$spellings <- kept_spellings(span$atom, span$width, strict, span$key)
    if (is.null(span$spellings)) {
      tiled <- FALSE
      close()
      next
    }
    if (size * length(span$spellings) > max_piece_table) close()
    run[[length(run) + 1L]] <- span
    size <- size * length(span$spellings)
  }
  close()
  list(pieces = pieces, tiled = tiled)
}
max_piece_table <- 50000

# A piece of the atoms of `run`, which lie side by side: where it lies in
# the text, and its table.
make_piece <- function(run, plan) {
  first <- run[[1L]]$first + plan$first - 1L
  spelled <- piece_table(run, plan$sign)
  c(list(first = first, last = first + nchar(spelled$table[[1L]]) - 1L),
    spelled)
}

# The `table` of the spellings of the atoms of `run`, the `values` of the
# parts that each gives, whose numeric zone has the sign `sign`, and the
# table `folded`.  A table depends on the run's atoms alone, not on where
# they lie: tables are kept by their atoms and sign, so that the plans of
# texts with blanks around them share their pieces.  The runs are the
# grammar's, so the tables kept are few.
piece_table <- function(run, sign) {
  key <- paste(c(sign, vapply(run, `[[`, "", "key")), collapse = "\r")
  kept <- piece_tables[[key]]
  if (!is.null(kept)) return(kept)
  table <- ""
  values <- list()
  for (span in run) {
    spelled <- span$spellings
    n <- length(table)
    table <- paste0(rep(table, times = length(spelled)),
                    rep(names(spelled), each = n))
    values <- lapply(values, rep, times = length(spelled))
    adds <- piece_values(span$atom$means, unname(spelled), sign)
    for (name in names(adds)) {
      add <- rep(adds[[name]], each = n)
      values[[name]] <- if (is.null(values[[name]])) add else
        values[[name]] + add
    }
  }
  types <- vapply(run, function(span) span$atom$type, "")
  kept <- list(table = table, values = values,
               folded = if (any(types %in% c("word", "blank"))) {
                 fold_date(table)
               })
  assign(key, kept, envir = piece_tables)
  kept
}
piece_tables <- new.env(parent = emptyenv())

# What the spellings of an atom of `width` bytes in the reading `strict`
# depend on, as a key: its type, what it means, its width, the range of
# its digits, its words, or its text.
span_key <- function(atom, width, strict) {
  paste(atom$type, atom$means, width, atom$min, atom$max, atom$text, strict,
        if (atom$type == "word") paste(names(atom$words), collapse = ","),
        sep = "\n")
}

# The texts `x` with their blanks made spaces and their letters lower case,
# in ASCII, as no locale folds them: what reading by default takes as the
# same.
fold_date <- function(x) {
  chartr(fold_from, fold_to, x)
}
fold_from <- paste0(c(blanks, LETTERS), collapse = "")
fold_to <- paste0(c(rep(" ", length(blanks)), letters), collapse = "")

# What the part `means` of the values `value` gives read_pieces(): the day,
# the month and the year as they are, and seconds to add up into the time
# of day and into the zone's offset, whose `sign` the plan gives.
piece_values <- function(means, value, sign) {
  switch(means,
    day = list(day = value), month = list(month = value),
    year = list(year = value),
    hour = list(time = value * 3600), minute = list(time = value * 60),
    second = list(time = leap_second(value)),
    offset_hours = list(offset = sign * value * 3600),
    offset_minutes = list(offset = sign * value * 60),
    zone = list(offset = value)
  )
}

# The spellings of an atom of `width` bytes, named, valued by what each
# stands for: words as written and, by default, in lower case, as servers
# and clients write them; blanks as spaces.  NULL for digits that give no
# part, which their kinds check.
atom_spellings <- function(atom, width, strict) {
  switch(atom$type,
    digits = if (atom$means %in% number_parts) {
      stats::setNames(atom$min:atom$max,
                      sprintf("%0*d", width, atom$min:atom$max))
    },
    word = {
      words <- atom$words[nchar(names(atom$words)) == width]
      if (!strict) {
        lower <- stats::setNames(words, ascii_lower(names(words)))
        words <- c(words, lower[!names(lower) %in% names(words)])
      }
      words
    },
    blank = stats::setNames(0, strrep(" ", width)),
    punct = stats::setNames(0, atom$text)
  )
}

# atom_spellings(), kept under the span key `key`: they are the grammar's,
# so few.
kept_spellings <- function(atom, width, strict, key) {
  kept <- atom_spellings_kept[[key]]
  if (is.null(kept)) {
    kept <- list(atom_spellings(atom, width, strict))
    assign(key, kept, envir = atom_spellings_kept)
  }
  kept[[1L]]
}
atom_spellings_kept <- new.env(parent = emptyenv())

# The plan for `kinds` in `reading`, from the cache, or else made and kept
# there.  The cache holds, for each reading, the plans of the common dates
# of the grammar, made when the package is built, and those of the last
# `cached_plans` other kinds met, of up to `cached_kinds_bytes` bytes; by
# their kinds, in vectors, as a client's text made a name in an
# environment would stay in R's table of symbols for good.  Kinds that no
# layout allows are kept too, as FALSE.
plan_of <- function(kinds, reading) {
  cache <- reading$cache
  i <- match(kinds, cache$keys)
  if (!is.na(i)) return(cache$plans[[i]])
  plan <- make_plan(kinds, reading)
  if (is.null(plan)) plan <- FALSE
  if (nchar(kinds) <= cached_kinds_bytes) {
    slot <- cache$common + cache$next_slot
    cache$keys[[slot]] <- kinds
    cache$plans[[slot]] <- plan
    cache$pieces[slot] <- list(NULL)
    cache$next_slot <- cache$next_slot %% cached_plans + 1L
  }
  plan
}

# The pieces of the plan for `kinds` in `reading`, from the cache, beside
# their plan, or else made and kept there.
plan_pieces <- function(kinds, reading) {
  cache <- reading$cache
  i <- match(kinds, cache$keys)
  if (is.na(i)) return(make_pieces(plan_of(kinds, reading), reading$strict))
  if (is.null(cache$pieces[[i]])) {
    cache$pieces[[i]] <- make_pieces(cache$plans[[i]], reading$strict)
  }
  cache$pieces[[i]]
}
cached_plans <- 256L
cached_kinds_bytes <- 200L

# Fills the cache of `reading` with the plans of the common dates.
cache_common_plans <- function(reading) {
  kinds <- unique(vapply(common_dates, function(x) {
    rawToChar(byte_kind[as.integer(charToRaw(x)) + 1L])
  }, "", USE.NAMES = FALSE))
  plans <- lapply(kinds, make_plan, reading)
  made <- !vapply(plans, is.null, NA)
  cache <- reading$cache
  cache$keys <- c(kinds[made], rep(NA_character_, cached_plans))
  cache$plans <- c(plans[made], vector("list", cached_plans))
  cache$pieces <- vector("list", length(cache$plans))
  cache$common <- sum(made)
  cache$next_slot <- 1L
  # The plans of common dates with nothing around them, by their width
  # plus one: a text of that width is tried against them first.
  whole <- plans[made][vapply(plans[made], function(p) {
    p$first == 1L && p$last == p$width
  }, NA)]
  widths <- vapply(whole, `[[`, 0L, "width")
  cache$by_width <- lapply(0:max(widths), function(w) whole[widths == w])
}
cache_common_plans(strict_reading)
cache_common_plans(default_reading)

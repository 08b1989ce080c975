#' @include utils-ascii.R date-grammar.R
NULL

# The tables that the date readers work from, derived from the grammar in
# date-grammar.R when the package is built: one set for strict reading and
# one for reading by default.
#
# Every layout is expanded into the texts it allows, as sequences of atoms:
# a literal byte, or a field of one width.  Each byte of such a text has a
# kind, the letter it shows as in the text's shape: "A" for a letter, "9"
# for a digit, "_" for a blank, and punctuation as itself; so the shape of
# "Sun, 06 Nov 1994 08:49:37 GMT" is "AAA,_99_AAA_9999_99:99:99_AAA".
# From the atoms of each shape come:
#  - for read_one_date(), the role of each byte (which bytes may stand there
#    and what each stands for) and the weights that turn what the bytes
#    stand for into the date's parts in one matrix product;
#  - for read_date_vector(), pieces: runs of atoms whose valid spellings
#    are few enough to be listed, each with the parts that it gives.

# The kind of each byte as the letter it shows as in a shape, indexed by
# the byte plus one.  Line breaks and other bytes show as bytes that no
# shape has.
byte_kind_from <- paste0(c(letters, LETTERS, 0:9, blanks, line_breaks),
                         collapse = "")
byte_kind_to <- paste0(c(rep("A", 52L), rep("9", 10L),
                         rep("_", length(blanks)),
                         rep("~", length(line_breaks))), collapse = "")
byte_kind <- local({
  kind <- rep(charToRaw("?"), 256L)
  kind[utf8ToInt(byte_kind_from) + 1L] <- charToRaw(byte_kind_to)
  for (p in c(",", ":", "-", "+")) kind[utf8ToInt(p) + 1L] <- charToRaw(p)
  kind
})

# The parts of a date that the readers assemble, in the rows of the
# weights: the numbers as written, the keys of the names, and a numeric
# zone's offset in seconds east of UTC.  read_one_date() takes each by the
# name of its row.
number_parts <- c("day", "year", "hour", "minute", "second", "offset_hours",
                  "offset_minutes")
name_parts <- c("month", "zone", "day_name")
date_parts <- c(number_parts, name_parts, "offset")
number_rows <- seq_along(number_parts)
day_row <- match("day", date_parts)
year_row <- match("year", date_parts)
hour_row <- match("hour", date_parts)
minute_row <- match("minute", date_parts)
second_row <- match("second", date_parts)
month_row <- match("month", date_parts)
zone_row <- match("zone", date_parts)
day_name_row <- match("day_name", date_parts)
offset_row <- match("offset", date_parts)

# The texts that a layout allows, as a list of alternatives, each a list of
# atoms.  An atom is a list: `kind`, its bytes' kinds as a shape writes
# them; `means`, the part it gives ("" for a literal byte); and for a name
# the words it may be, for a number its `min` and `max`.  `strict` takes
# the spellings of strict reading; `as_written` leaves out the liberties of
# reading by default (blanks around a comma, spellings of a field that
# strict reading does not take), so that the forms as RFC 9110 writes them
# come first.
expand_layout <- function(layout, strict, as_written = strict) {
  tokens <- regmatches(layout, gregexpr("[{][a-z0-9_]+[}]|, |.", layout))[[1L]]
  expand_tokens(tokens, strict, as_written)
}

expand_tokens <- function(tokens, strict, as_written) {
  done <- list(list())
  rank <- 0
  i <- 1L
  while (i <= length(tokens)) {
    token <- tokens[[i]]
    if (token == "[") {
      close <- i + match("]", tokens[-seq_len(i)])
      inner <- expand_tokens(tokens[(i + 1L):(close - 1L)], strict, as_written)
      choices <- c(inner, list(list()))
      attr(choices, "rank") <- c(attr(inner, "rank"), 1)
      i <- close
    } else if (startsWith(token, "{")) {
      choices <- field_choices(substr(token, 2L, nchar(token) - 1L), strict,
                               as_written)
    } else {
      choices <- literal_choices(token, strict, as_written)
    }
    n <- length(choices)
    rank <- rep(rank, each = n) + rep(attr(choices, "rank"), length(done))
    done <- unlist(lapply(done, function(d) {
      lapply(choices, function(ch) c(d, ch))
    }), recursive = FALSE)
    i <- i + 1L
  }
  attr(done, "rank") <- rank
  done
}

# The alternatives `choices`, ranked by how far each is from the layout as
# written: 0 for the first, 1 for each other that the field lists, and 2
# for a liberty of reading by default.
ranked <- function(choices, liberty) {
  attr(choices, "rank") <- ifelse(liberty, 2, pmin(seq_along(choices) - 1, 1))
  choices
}

# The atoms of a literal token: a blank is a space, or by default a space
# or a tab; by default a comma may have blanks on either side.
literal_choices <- function(token, strict, as_written) {
  atom <- function(ch) {
    list(kind = if (ch == " ") "_" else ch, means = "",
         words = if (ch == " " && !strict) blanks else ch)
  }
  if (token != ", ") return(ranked(list(list(atom(token))), FALSE))
  if (as_written) return(ranked(list(list(atom(","), atom(" "))), FALSE))
  ranked(list(list(atom(","), atom(" ")), list(atom(",")),
              list(atom(" "), atom(","), atom(" ")),
              list(atom(" "), atom(","))),
         c(FALSE, TRUE, TRUE, TRUE))
}

# The alternatives of the field `name`: one for each width of its names,
# one for each of its numbers, and those of its own layouts.
field_choices <- function(name, strict, as_written) {
  choices <- list()
  liberty <- logical()
  for (spelling in date_fields[[name]]) {
    if (!is.null(spelling$layout)) {
      if (spelling$strict || !as_written) {
        more <- expand_layout(spelling$layout, strict, as_written)
        choices <- c(choices, more)
        liberty <- c(liberty, rep(!spelling$strict, length(more)))
      }
    } else if (!is.null(spelling$words)) {
      words <- if (strict) spelling$strict else spelling$words
      widths <- nchar(if (as_written) spelling$strict else spelling$words)
      for (w in unique(widths)) {
        choices <- c(choices, list(list(list(
          kind = strrep("A", w), means = spelling$means,
          words = words[nchar(words) == w]
        ))))
        liberty <- c(liberty, !w %in% nchar(spelling$strict))
      }
    } else {
      choices <- c(choices, list(list(list(
        kind = strrep("9", spelling$width), means = spelling$means,
        min = spelling$min, max = spelling$max
      ))))
      liberty <- c(liberty, FALSE)
    }
  }
  ranked(choices, liberty)
}

# The valid spellings of an atom, named by the value each gives: a name by
# default in every mix of cases.
atom_spellings <- function(atom, strict) {
  if (!nzchar(atom$means)) {
    return(stats::setNames(rep(0, length(atom$words)), atom$words))
  }
  if (!is.null(atom$min)) {
    n <- atom$min:atom$max
    return(stats::setNames(n, sprintf("%0*d", nchar(atom$kind), n)))
  }
  words <- atom$words
  value <- switch(atom$means,
    month = match(words, month.abb),
    zone = unname(zone_hours[words]) * 3600,
    rep(0, length(words))
  )
  if (strict) return(stats::setNames(value, words))
  spelled <- case_spellings(words)
  stats::setNames(value[spelled], names(spelled))
}

# Every way of writing `words` in upper and lower case, named, valued by the
# index of the word each writes.
case_spellings <- function(words) {
  spellings <- as.list(ascii_lower(words))
  for (i in seq_len(max(nchar(words)))) {
    spellings <- lapply(spellings, function(s) {
      unique(c(s, paste0(substr(s, 1L, i - 1L), ascii_upper(substr(s, i, i)),
                         substring(s, i + 1L))))
    })
  }
  stats::setNames(rep(seq_along(words), lengths(spellings)), unlist(spellings))
}

# The keys of names, as read_one_date() reads them from any case: their
# letters' places in the alphabet as the digits of a number in base 32.
name_key <- function(words) {
  vapply(strsplit(ascii_lower(words), ""), function(ch) {
    sum(match(ch, letters) * 32^((length(ch) - 1L):0))
  }, 0)
}

# The role of each byte of the atoms `atoms`: a name for what the byte may
# be, such as "digit 0-3" for the tens of an hour or "upper" for a letter
# that strict reading takes in upper case only.
atom_roles <- function(atoms, strict) {
  unlist(lapply(atoms, function(atom) {
    width <- nchar(atom$kind)
    if (!is.null(atom$min)) {
      # The first digit of a number has the range its maximum allows; the
      # assembled parts are checked against the limits themselves.
      top <- if (width == 1L) atom$max else atom$max %/% 10^(width - 1L)
      low <- if (width == 1L) atom$min else 0
      c(sprintf("digit %d-%d", low, top), rep("digit 0-9", width - 1L))
    } else if (atom$means != "") {
      if (!strict) return(rep("letter", width))
      letters_of <- do.call(rbind, strsplit(atom$words, ""))
      upper <- colMeans(letters_of == ascii_upper(letters_of)) == 1
      lower <- colMeans(letters_of == ascii_lower(letters_of)) == 1
      stopifnot(all(upper | lower))
      ifelse(upper, "upper", "lower")
    } else if (atom$kind == "_") {
      if (strict) "space" else "blank"
    } else {
      atom$kind
    }
  }))
}

# The bytes each role allows, named, valued by what each stands for: a
# digit its value, a letter its place in the alphabet, a separator 0.
role_bytes <- function(role) {
  if (startsWith(role, "digit")) {
    range <- as.integer(strsplit(substring(role, 7L), "-")[[1L]])
    d <- range[[1L]]:range[[2L]]
    return(stats::setNames(d, d))
  }
  switch(role,
    letter = stats::setNames(c(1:26, 1:26), c(letters, LETTERS)),
    upper = stats::setNames(1:26, LETTERS),
    lower = stats::setNames(1:26, letters),
    blank = stats::setNames(rep(0, length(blanks)), blanks),
    space = c(" " = 0),
    stats::setNames(0, role)
  )
}

# The weights of the bytes of the atoms `atoms`, a column each: a digit
# adds its value times its place to its part's row, and a letter its place
# in the alphabet, in base 32, to its name's key.  The digits of a numeric
# zone add to the offset too, in seconds, with the zone's sign.
atom_weights <- function(atoms) {
  sign <- zone_sign(atoms)
  do.call(cbind, lapply(seq_along(atoms), function(i) {
    atom <- atoms[[i]]
    width <- nchar(atom$kind)
    weights <- matrix(0, length(date_parts), width)
    if (atom$means == "") return(weights)
    place <- (if (is.null(atom$min)) 32 else 10)^((width - 1L):0)
    weights[match(atom$means, date_parts), ] <- place
    if (atom$means %in% c("offset_hours", "offset_minutes")) {
      unit <- if (atom$means == "offset_hours") 3600 else 60
      weights[offset_row, ] <- sign * unit * place
    }
    weights
  }))
}

# The sign of the numeric zone of the atoms `atoms`, which stands before its
# hours: 1 or -1, and 0 when they have no numeric zone.
zone_sign <- function(atoms) {
  hours <- match("offset_hours", vapply(atoms, `[[`, "", "means"))
  if (is.na(hours)) 0 else if (atoms[[hours - 1L]]$kind == "-") -1 else 1
}

# The tables of one way of reading: the shapes of all texts its layouts
# allow, sorted by width, and for each the roles of its bytes (as offsets
# into role_value), its weights (as indices into a matrix of the distinct
# columns), the lower and upper limits of its numbers, whether its year
# has two digits, the sign of its numeric zone, and its atoms.  `nearest`
# gives for each width (plus one) the two shapes nearest to their layouts,
# and `likely` the first of them.
reading_tables <- function(strict) {
  # The three forms as written come first, then by default every layout
  # with its liberties, the texts nearest to their layout as written first.
  texts <- unlist(lapply(date_layouts$layout[date_layouts$strict],
                         expand_layout, strict, as_written = TRUE),
                  recursive = FALSE)
  if (!strict) {
    more <- lapply(date_layouts$layout, expand_layout, strict)
    rank <- unlist(lapply(more, attr, "rank"))
    more <- unlist(more, recursive = FALSE)
    texts <- c(texts, more[order(rank)])
  }
  shape <- vapply(texts, function(atoms) {
    paste(vapply(atoms, `[[`, "", "kind"), collapse = "")
  }, "")
  # Layouts that allow the same text must read it the same way.
  meaning <- vapply(texts, function(atoms) {
    paste(vapply(atoms, function(a) paste(a$means, a$min, a$max), ""),
          collapse = "|")
  }, "")
  first <- !duplicated(shape)
  stopifnot(identical(meaning[first][match(shape, shape[first])], meaning))
  texts <- texts[first]
  shape <- shape[first]
  o <- order(nchar(shape))
  texts <- texts[o]
  shape <- shape[o]
  width <- nchar(shape)

  roles <- lapply(texts, atom_roles, strict)
  all_columns <- do.call(cbind, lapply(texts, atom_weights))
  column_key <- apply(all_columns, 2L, paste, collapse = " ")
  distinct <- !duplicated(column_key)
  # The limits of every part, as wide as the weights' rows: those of the
  # shape's numbers, 0 for numbers it does not have, none for the rest.
  limits <- lapply(texts, function(atoms) {
    lower <- upper <- stats::setNames(rep(0, length(date_parts)), date_parts)
    lower[-number_rows] <- -Inf
    upper[-number_rows] <- Inf
    for (atom in atoms) {
      if (!is.null(atom$min)) {
        lower[[atom$means]] <- atom$min
        upper[[atom$means]] <- atom$max
      }
    }
    list(lower = unname(lower), upper = unname(upper))
  })
  # Sorting keeps the order of the texts among shapes of one width, so the
  # first two of each width (plus one) are the nearest to their layouts.
  nearest <- lapply(0:max(width), function(w) {
    utils::head(which(width == w), 2L)
  })

  flat <- unlist(texts, recursive = FALSE)
  atom_key <- vapply(flat, function(a) {
    paste(a$kind, a$means, paste(a$words, collapse = " "), a$min, a$max)
  }, "")
  atom_table <- flat[!duplicated(atom_key)]
  atom_index <- unname(split(match(atom_key, atom_key[!duplicated(atom_key)]),
                             rep(seq_along(texts), lengths(texts))))
  columns <- unname(split(match(column_key, column_key[distinct]),
                          rep(seq_along(texts), width)))
  weights <- all_columns[, distinct]
  list(
    strict = strict,
    mode = if (strict) "strict" else "default",
    shapes = shape,
    # An environment looks a shape up by its text quicker than match().
    shape_of_text = list2env(as.list(stats::setNames(seq_along(shape), shape)),
                             parent = emptyenv()),
    # The vector reader tries the nearest shape, read_one_date() the two.
    likely = vapply(nearest, function(k) c(k, NA_integer_)[[1L]], 0L),
    nearest = nearest,
    roles = roles,
    weights = weights,
    columns = columns,
    lower = lapply(limits, `[[`, "lower"),
    upper = lapply(limits, `[[`, "upper"),
    two_digit_year = vapply(texts, function(atoms) {
      any(vapply(atoms, function(a) a$means == "year" && a$kind == "99", NA))
    }, NA),
    sign = vapply(texts, zone_sign, 0),
    # The atoms of each shape, as indices into a table of the distinct ones.
    atoms = atom_index,
    atom_table = atom_table,
    zone_of_key = if (strict) "strict_zone_of_key" else "default_zone_of_key"
  )
}

# What reading takes of each name part, by its key: tables indexed by the
# key plus one of each month's number and of each zone's offset in seconds
# (key 0, no zone, is offset 0), NA for any other name, and the keys of the
# day names.  Strict reading takes only the zones that it names; case is
# the roles' concern.
key_table <- function(words, values) {
  table <- rep(NA_real_, 32^3)
  table[name_key(words) + 1] <- values
  table
}
month_of_key <- key_table(month.abb, 1:12)
default_zone_of_key <- key_table(c("", names(zone_hours)),
                                 c(0, zone_hours * 3600))
strict_zone_of_key <- key_table(c("", date_fields$zone[[1L]]$strict),
                                c(0, zone_hours[date_fields$zone[[1L]]$strict] *
                                    3600))
day_name_keys <- name_key(c(day_abb, day_names))

strict_reading <- reading_tables(strict = TRUE)
default_reading <- reading_tables(strict = FALSE)

# All roles, in one vector of what each byte stands for: the value of byte
# b in role r is role_value[b + role_offset[[r]]], NA where r does not
# allow b.  The readings keep the offsets of their bytes' roles.
role_names <- unique(unlist(c(strict_reading$roles, default_reading$roles)))
role_value <- unlist(lapply(role_names, function(role) {
  allowed <- role_bytes(role)
  value <- rep(NA_real_, 256L)
  value[utf8ToInt(paste(names(allowed), collapse = "")) + 1L] <- allowed
  value
}), use.names = FALSE)
role_offset <- stats::setNames(256L * (seq_along(role_names) - 1L) + 1L,
                               role_names)
strict_reading$roles <- lapply(strict_reading$roles,
                               function(r) unname(role_offset[r]))
default_reading$roles <- lapply(default_reading$roles,
                                function(r) unname(role_offset[r]))

# The reader of the shape `k` of `reading`, for read_one_date(): a function
# of the bytes of one text, made from the shape's tables with its roles and
# weights written into its body, that gives NULL when a byte does not fit
# its role, NA when the parts make no date, and else its seconds.  Its
# checks are those that the roles leave open: "hour <= 23" where the tens
# of an hour may be 2 and the units 9, but no check of a minute, whose
# tens the roles keep below 6.
shape_reader <- function(reading, k) {
  roles <- reading$roles[[k]]
  weights <- reading$weights[, reading$columns[[k]], drop = FALSE]
  # What each byte may stand for, at least and at most.
  allowed <- lapply(roles, function(r) role_value[r:(r + 255L)])
  low <- vapply(allowed, min, 0, na.rm = TRUE)
  high <- vapply(allowed, max, 0, na.rm = TRUE)
  checks <- list()
  for (row in number_rows) {
    at <- weights[row, ] != 0
    if (!any(at)) next
    part <- call("[[", quote(part), row)
    if (reading$lower[[k]][[row]] > sum(weights[row, at] * low[at])) {
      checks <- c(checks, call("<", part, reading$lower[[k]][[row]]))
    }
    if (reading$upper[[k]][[row]] < sum(weights[row, at] * high[at])) {
      checks <- c(checks, call(">", part, reading$upper[[k]][[row]]))
    }
  }
  if (any(weights[day_name_row, ] != 0)) {
    checks <- c(checks,
                bquote(!any(part[[.(day_name_row)]] == day_name_keys)))
  }
  bad <- if (length(checks)) Reduce(function(a, b) call("||", a, b), checks)
  if (is.null(bad)) bad <- FALSE
  offset <- bquote(part[[.(offset_row)]])
  if (any(weights[zone_row, ] != 0)) {
    offset <- bquote(.(as.name(reading$zone_of_key))[[
      part[[.(zone_row)]] + 1]] + .(offset))
  }
  read <- function(bytes) NULL
  body(read) <- bquote({
    value <- role_value[bytes + .(roles)]
    if (anyNA(value)) return(NULL)
    part <- .(unname(weights)) %*% value
    if (.(bad)) return(NA_real_)
    date_seconds(part, month_of_key[[part[[.(month_row)]] + 1]], .(offset),
                 .(reading$two_digit_year[[k]]), now_seconds())
  })
  environment(read) <- topenv(environment())
  read
}
strict_reading$nearest_readers <- lapply(strict_reading$nearest, function(k) {
  lapply(k, shape_reader, reading = strict_reading)
})
default_reading$nearest_readers <- lapply(default_reading$nearest, function(k) {
  lapply(k, shape_reader, reading = default_reading)
})

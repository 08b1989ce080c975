#' @include utils-ascii.R date-grammar.R
NULL

# The readings of dates, derived from the grammar (date-grammar.R) when the
# package is built: for strict reading and for reading by default, every
# text that the layouts allow, as a sequence of atoms, and its shape.
#
# An atom is one piece of a layout: a field's spelling (digits of one
# width, or a word) or a literal byte (a blank, a comma, a colon...).  Each
# byte of a text has a kind: "A" a letter, "9" a digit, " " a blank, "\n" a
# line break, a punctuation byte itself, "?" anything else.  The text
# "Sun, 06 Nov 1994 08:49:37 GMT" is of the kinds
# "AAA, 99 AAA 9999 99:99:99 AAA".  Its shape is what a layout fixes of
# those kinds: strict reading fixes them all, while reading by default
# takes a word of any length and a run of blanks wherever one is written,
# so that its shape makes each run of letters and of blanks one byte:
# "A, 99 A 9999 99:99:99 A".  A shape is found among those that the
# layouts allow, and the atoms of that alternative tell what each run of
# bytes means (see date-plans.R).
#
# Each kind is spelled by a byte of that very kind.  The vector reader
# gives many texts their kinds with chartr(), which leaves every byte that
# it does not translate as it is; so such a byte can stand for no kind but
# its own, whatever it is.

letter_kind <- "A"
digit_kind <- "9"
blank_kind <- " "
break_kind <- "\n"
other_kind <- "?"
# Every punctuation byte of ASCII is a kind of its own, so that a layout
# may write any of them, but "?", the kind of every other byte.
punct_kinds <- setdiff(strsplit("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", "")[[1L]],
                       other_kind)

# The kind of each byte, indexed by the byte plus one.
byte_kind <- local({
  kind <- rep(charToRaw(other_kind), 256L)
  set <- function(chars, as) kind[utf8ToInt(chars) + 1L] <<- charToRaw(as)
  set(paste(c(letters, LETTERS), collapse = ""), letter_kind)
  set("0123456789", digit_kind)
  for (b in blanks) set(b, blank_kind)
  for (b in line_breaks) set(b, break_kind)
  for (p in punct_kinds) set(p, p)
  kind
})
# Every kind is its own kind.
stopifnot(local({
  kinds <- c(letter_kind, digit_kind, blank_kind, break_kind, other_kind,
             punct_kinds)
  identical(byte_kind[utf8ToInt(paste(kinds, collapse = "")) + 1L],
            charToRaw(paste(kinds, collapse = "")))
}))

# The atoms of the alternatives that the layout text `text` allows, in the
# reading `strict` or by default: a list of alternatives, each a list of
# atoms.  An atom is a list: `type`, "digits", "word", "blank" or "punct";
# `means`, the part it gives ("" for a literal); `width`, its bytes (NA
# for a word of any length, or a run of blanks, by default); and for
# digits their `min` and `max`, for a word its `words`, named, valued.
expand_layout <- function(text, strict) {
  check_layout(text)
  tokens <- regmatches(text, gregexpr("[{][a-z0-9_]+[}]|, |.", text))[[1L]]
  expand_tokens(tokens, strict)
}

# Stops the build of the package with the message `message`: a grammar
# that cannot be read is for the package's developer to mend.
grammar_error <- function(message) {
  stop(errorCondition(message, class = "tavrik_grammar_error", call = NULL))
}

# Stops the build, naming the layout `text`, where it writes what no date
# can be read by: a field that date_fields does not define, or a literal
# byte that is no letter, blank or punctuation of its own kind.
check_layout <- function(text) {
  fields <- regmatches(text, gregexpr("[{][^}]*[}]", text))[[1L]]
  names <- substr(fields, 2L, nchar(fields) - 1L)
  unknown <- names[!names %in% names(date_fields)]
  if (length(unknown)) {
    grammar_error(sprintf(paste(
      "The date layout \"%s\" names the field {%s}, which date_fields",
      "does not define: add its spellings there (date-grammar.R)."
    ), text, unknown[[1L]]))
  }
  literal <- strsplit(gsub("[{][^}]*[}]|[][]", "", text), "")[[1L]]
  bad <- literal[!literal %in% c(letters, LETTERS, " ", punct_kinds)]
  if (length(bad)) {
    grammar_error(sprintf(paste(
      "The date layout \"%s\" writes %s, which no byte of a date is read",
      "as: a layout writes fields in braces, letters, blanks and ASCII",
      "punctuation but \"?\"; a digit is a field of its own."
    ), text, encodeString(bad[[1L]], quote = "\"")))
  }
}

expand_tokens <- function(tokens, strict) {
  done <- list(list())
  i <- 1L
  while (i <= length(tokens)) {
    token <- tokens[[i]]
    if (token == "[") {
      close <- i + match("]", tokens[-seq_len(i)])
      choices <- c(expand_tokens(tokens[(i + 1L):(close - 1L)], strict),
                   list(list()))
      i <- close
    } else if (startsWith(token, "{")) {
      choices <- field_choices(substr(token, 2L, nchar(token) - 1L), strict)
    } else {
      choices <- literal_choices(token, strict)
    }
    done <- unlist(lapply(done, function(d) {
      lapply(choices, function(choice) c(d, choice))
    }), recursive = FALSE)
    i <- i + 1L
  }
  done
}

# The alternatives of a literal: a blank is a space, or by default a run of
# spaces and tabs; by default a comma may have blanks on either side; a
# letter is a word of one letter; any other byte stands for itself.
literal_choices <- function(token, strict) {
  blank <- list(type = "blank", means = "", width = if (strict) 1L else NA)
  punct <- function(ch) list(type = "punct", means = "", text = ch, width = 1L)
  if (token == ", ") {
    if (strict) return(list(list(punct(","), blank)))
    return(list(list(punct(","), blank), list(punct(",")),
                list(blank, punct(","), blank), list(blank, punct(","))))
  }
  if (token == " ") return(list(list(blank)))
  if (grepl("^[A-Za-z]$", token)) {
    return(word_choices(list(means = "", words = stats::setNames(0, token),
                             strict = token), strict))
  }
  list(list(punct(token)))
}

# The alternatives of the field `name`, in the reading `strict`: each of
# its spellings that the reading takes.
field_choices <- function(name, strict) {
  choices <- list()
  for (spelling in date_fields[[name]]) {
    if (strict && isFALSE(spelling$strict)) next
    choices <- c(choices, switch(spelling$type,
      digits = list(list(spelling[c("type", "means", "width", "min", "max")])),
      word = word_choices(spelling, strict),
      layout = expand_layout(spelling$text, strict)
    ))
  }
  choices
}

# The alternatives of a word: by default one atom, of any length, that
# takes every word in any case; strictly, one atom for each length of the
# words that strict reading takes, as written.
word_choices <- function(spelling, strict) {
  words <- spelling$words
  if (!strict) {
    return(list(list(list(type = "word", means = spelling$means, width = NA,
                          words = words))))
  }
  words <- words[spelling$strict]
  lapply(sort(unique(nchar(names(words)))), function(w) {
    list(list(type = "word", means = spelling$means, width = w,
              words = words[nchar(names(words)) == w]))
  })
}

# The shape of the atoms `atoms`, an alternative of the layout `layout`:
# their bytes' kinds, with a run of letters or of blanks of no fixed
# length written once.  Two words can never stand side by side in a
# layout, as a text could not tell where one ends.
atoms_shape <- function(atoms, layout) {
  kinds <- vapply(atoms, function(atom) {
    kind <- switch(atom$type, digits = digit_kind, word = letter_kind,
                   blank = blank_kind, punct = atom$text)
    if (is.na(atom$width)) kind else strrep(kind, atom$width)
  }, "")
  letter <- grepl(letter_kind, kinds, fixed = TRUE)
  if (any(letter[-1L] & letter[-length(letter)])) {
    grammar_error(sprintf(paste(
      "The date layout \"%s\" puts two words side by side, where a text",
      "could not tell where one ends: put a blank or punctuation between",
      "them."
    ), layout))
  }
  paste(kinds, collapse = "")
}

# What the atoms `atoms` read, but for the words they take, as text.
atoms_meaning <- function(atoms) {
  paste(vapply(atoms, function(a) paste(a$type, a$means, a$min, a$max), ""),
        collapse = "|")
}

# The alternatives `alternatives`, all of the shape `shape`, from the
# layouts `layouts`, made one, which takes the words that any of them
# takes: by default a word of any length takes the day names of the
# IMF-fixdate and of RFC 5322 alike.  Alternatives of one shape must
# otherwise read the same, and a word the same value, or a text of that
# shape could not be read: that stops the build, naming the layouts.
merge_alternatives <- function(alternatives, layouts, shape) {
  clash <- function() {
    grammar_error(sprintf(paste(
      "The date layouts %s allow texts of one shape, \"%s\", with other",
      "meanings, which a text could not tell apart: make their texts differ",
      "by a literal or the width of a field, or make one of them a spelling",
      "of a field of the other."
    ), paste0("\"", unique(layouts), "\"", collapse = " and "),
    gsub("\n", "\\n", shape, fixed = TRUE)))
  }
  if (length(unique(vapply(alternatives, atoms_meaning, ""))) != 1L) clash()
  merged <- alternatives[[1L]]
  for (i in seq_along(merged)) {
    if (merged[[i]]$type != "word") next
    all_words <- unlist(lapply(alternatives, function(a) a[[i]]$words))
    words <- all_words[!duplicated(names(all_words))]
    if (!all(all_words == words[names(all_words)])) clash()
    merged[[i]]$words <- words
  }
  merged
}

# The atoms `atoms` with each run of blanks of no fixed length made one.
merge_blanks <- function(atoms) {
  blank <- vapply(atoms, function(a) a$type == "blank", NA)
  atoms[!(blank & c(FALSE, blank[-length(blank)]))]
}

# A reading of the layouts `layouts`, those of the grammar that the
# reading `strict` takes by default: its `shapes` and, for each, its
# `atoms`; `strict`; and the `cache` of its plans, which date-plans.R
# fills.
make_reading <- function(strict,
                         layouts = date_layouts$layout[!strict |
                                                         date_layouts$strict]) {
  per_layout <- lapply(layouts, expand_layout, strict)
  alternatives <- unlist(per_layout, recursive = FALSE)
  origin <- rep(layouts, lengths(per_layout))
  # By default, blanks side by side are one run.
  if (!strict) alternatives <- lapply(alternatives, merge_blanks)
  shapes <- unlist(Map(atoms_shape, alternatives, origin))
  by_shape <- split(seq_along(alternatives), factor(shapes, unique(shapes)))
  atoms <- lapply(names(by_shape), function(shape) {
    i <- by_shape[[shape]]
    merge_alternatives(alternatives[i], origin[i], shape)
  })
  list(strict = strict, cache = new.env(parent = emptyenv()),
       shapes = names(by_shape), atoms = atoms)
}

strict_reading <- make_reading(strict = TRUE)
default_reading <- make_reading(strict = FALSE)

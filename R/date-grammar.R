# The grammar of the HTTP dates that parse_http_date() reads: its words, its
# fields and its layouts, each written once.  Everything the readers use
# (the shapes of texts, what each byte may be, the tables of spellings, and
# which layout to try first at each width) is derived from this file when
# the package is built, in date-shapes.R.  This file needs no other.

# The words, in the case that RFC 9110's three forms write them.  R's
# month.abb is fixed English too.
day_abb <- c("Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat")
day_names <- c("Sunday", "Monday", "Tuesday", "Wednesday", "Thursday",
               "Friday", "Saturday")
# The zones whose offset is certain, in hours east of UTC: UTC's names and
# the US zones that RFC 5322 defines.  Single letters, the military zones,
# are left out: their signs were used both ways.
zone_hours <- c(GMT = 0, UTC = 0, UT = 0, EST = -5, EDT = -4, CST = -6,
                CDT = -5, MST = -7, MDT = -6, PST = -8, PDT = -7)

# Blanks, which part the fields of a date, and line breaks, which may only
# surround it: a space stands for a blank wherever a layout writes one.
blanks <- c(" ", "\t")
line_breaks <- c("\r", "\n")

# The fields.  Each gives one part of a date, named by `means`, and is
# written in each of its `spellings`, tried in the order given:
#  - a name from `words`, all its bytes letters; `strict` names the words
#    that strict reading takes, in the case it takes them;
#  - `width` digits whose value is `min` to `max`, zero-padded;
#  - a small layout of its own, as the padded day of asctime() and the
#    numeric zone.
# A year of two digits is placed by the 50-year rule (date-fifty-year-rule.R);
# a date with no zone is in UTC.
name_field <- function(means, words, strict = words) {
  list(list(means = means, words = words, strict = strict))
}
number_field <- function(means, width, min, max) {
  lapply(width, function(w) {
    list(means = means, width = w, min = min, max = max)
  })
}
# A spelling that is a layout of its own; `strict` says whether strict
# reading takes it.
sub_layout <- function(layout, strict = TRUE) {
  list(list(layout = layout, strict = strict))
}
date_fields <- list(
  wkday   = name_field("day_name", day_abb),
  weekday = name_field("day_name", day_names),
  dayname = name_field("day_name", c(day_abb, day_names)),
  month   = name_field("month", month.abb),
  day     = c(number_field("day", 2, 1, 31), number_field("day", 1, 1, 9)),
  day2    = number_field("day", 2, 1, 31),
  # asctime() writes a day below 10 after a blank, as "Nov  6".
  sp_day  = c(number_field("day", 2, 1, 31), sub_layout(" {day1}")),
  day1    = number_field("day", 1, 1, 9),
  year    = c(number_field("year", 4, 1, 9999), number_field("year", 2, 0, 99)),
  year4   = number_field("year", 4, 1, 9999),
  year2   = number_field("year", 2, 0, 99),
  hour    = number_field("hour", 2, 0, 23),
  minute  = number_field("minute", 2, 0, 59),
  # Second 60 is the leap second (date-leap-second.R).
  second  = number_field("second", 2, 0, 60),
  zone    = c(name_field("zone", names(zone_hours), strict = c("GMT", "UTC")),
              sub_layout("+{offset_hours}{offset_minutes}", strict = FALSE),
              sub_layout("-{offset_hours}{offset_minutes}", strict = FALSE)),
  offset_hours   = number_field("offset_hours", 2, 0, 23),
  offset_minutes = number_field("offset_minutes", 2, 0, 59)
)

# The layouts, most sent first: the readers try first, at each width, the
# shape of the first layout that has it, with the three forms as RFC 9110
# writes them before all others.  A layout is literal text, fields in
# braces, and optional parts in brackets.  The three forms of RFC 9110 are
# `strict`; reading by default takes every layout, written with these
# liberties, none of which can change a date's meaning:
#  - names in any case (ASCII letters only, so that no locale folds them);
#  - a run of spaces and tabs wherever one space is written;
#  - blanks or none on each side of a comma;
#  - the spellings of each field that strict reading leaves out.
# Both ways of reading ignore spaces, tabs and line breaks around the text.
date_layouts <- data.frame(
  strict = c(TRUE, TRUE, TRUE, FALSE, FALSE, FALSE),
  layout = c(
    # IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
    "{wkday}, {day2} {month} {year4} {hour}:{minute}:{second} {zone}",
    # RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
    "{weekday}, {day2}-{month}-{year2} {hour}:{minute}:{second} {zone}",
    # asctime(): Sun Nov  6 08:49:37 1994
    "{wkday} {month} {sp_day} {hour}:{minute}:{second} {year4}",
    # RFC 5322, as e-mail writes dates: Sun, 6 Nov 1994 10:49:37 +0200
    "[{dayname}, ]{day} {month} {year} {hour}:{minute}[:{second}] {zone}",
    # RFC 850 as a cookie's Expires writes it: Sun, 06-Nov-1994 08:49:37 GMT
    "[{dayname}, ]{day}-{month}-{year} {hour}:{minute}[:{second}] {zone}",
    "[{wkday} ]{month} {day} {hour}:{minute}:{second} {year4}"
  )
)

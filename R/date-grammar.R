# The grammar of the HTTP dates that parse_http_date() reads: its words,
# its fields and its layouts, each written once, with what each means.
# Everything the reader uses is derived from this file when the package is
# built, in date-shapes.R.  This file needs no other.

# The words, each with its value: the day of the week (not checked against
# the date), the month, the zone's offset in seconds east of UTC.  Strict
# reading takes them as written here; reading by default in any case.
day_words <- c(Sun = 0, Mon = 1, Tue = 2, Wed = 3, Thu = 4, Fri = 5, Sat = 6)
weekday_words <- c(Sunday = 0, Monday = 1, Tuesday = 2, Wednesday = 3,
                   Thursday = 4, Friday = 5, Saturday = 6)
month_words <- c(Jan = 1, Feb = 2, Mar = 3, Apr = 4, May = 5, Jun = 6,
                 Jul = 7, Aug = 8, Sep = 9, Oct = 10, Nov = 11, Dec = 12)
full_month_words <- c(January = 1, February = 2, March = 3, April = 4,
                      May = 5, June = 6, July = 7, August = 8,
                      September = 9, October = 10, November = 11,
                      December = 12)
# The zones whose offset is certain: UTC's names and the US zones that
# RFC 5322 defines.  Single letters, the military zones, are left out:
# their signs were used both ways.
zone_words <- 3600 * c(GMT = 0, UTC = 0, UT = 0, EST = -5, EDT = -4,
                       CST = -6, CDT = -5, MST = -7, MDT = -6, PST = -8,
                       PDT = -7)

# Blanks, which part the fields of a date, and line breaks, which may only
# surround it: a space stands for a blank wherever a layout writes one.
blanks <- c(" ", "\t")
line_breaks <- c("\r", "\n")

# The spellings of a field.  Each gives one part of a date, named by
# `means`, and `strict` says whether strict reading takes it:
#  - words(): one of the named `words`, whose value it gives; strict
#    reading takes those named in `strict`, in the case written, and none
#    when `strict` is FALSE;
#  - digits(): `width` digits whose value is `min` to `max`;
#  - layout(): a small layout of its own, as the numeric zone.
words <- function(means, words, strict = names(words)) {
  list(list(type = "word", means = means, words = words, strict = strict))
}
digits <- function(means, width, min, max, strict = TRUE) {
  lapply(width, function(w) {
    list(type = "digits", means = means, width = w, min = min, max = max,
         strict = strict)
  })
}
layout <- function(text, strict = TRUE) {
  list(list(type = "layout", text = text, strict = strict))
}

# The fields, by the names that layouts give them.  A year of two digits
# is placed by the 50-year rule (date-fifty-year-rule.R); a date with no
# zone is in UTC; second 60 is the leap second (date-leap-second.R).
date_fields <- list(
  wkday   = words("day_name", day_words),
  weekday = words("day_name", weekday_words),
  dayname = c(words("day_name", day_words), words("day_name", weekday_words)),
  month   = c(words("month", month_words),
              words("month", full_month_words, strict = FALSE)),
  month2  = digits("month", 2, 1, 12),
  day     = c(digits("day", 2, 1, 31), digits("day", 1, 1, 9, FALSE)),
  day2    = digits("day", 2, 1, 31),
  # asctime() writes a day below 10 after a blank, as "Nov  6".
  sp_day  = c(digits("day", 2, 1, 31), layout(" {day1}")),
  day1    = digits("day", 1, 1, 9),
  year    = c(digits("year", 4, 1, 9999), digits("year", 2, 0, 99)),
  year4   = digits("year", 4, 1, 9999),
  year2   = digits("year", 2, 0, 99),
  hour    = digits("hour", 2, 0, 23),
  minute  = digits("minute", 2, 0, 59),
  second  = digits("second", 2, 0, 60),
  zone    = c(words("zone", zone_words, strict = c("GMT", "UTC")),
              layout("+{offset_hours}{offset_minutes}", strict = FALSE),
              layout("-{offset_hours}{offset_minutes}", strict = FALSE)),
  offset_hours   = digits("offset_hours", 2, 0, 23),
  offset_minutes = digits("offset_minutes", 2, 0, 59),
  # RFC 3339 parts a date from its time with a T or a blank, and gives UTC
  # as Z or a numeric offset with a colon.  A fraction of a second is
  # dropped, as the seconds of the other layouts are whole.
  date_time = c(words("", c(T = 0)), layout(" ")),
  zone_3339 = c(words("zone", c(Z = 0)),
                layout("+{offset_hours}:{offset_minutes}"),
                layout("-{offset_hours}:{offset_minutes}")),
  fraction = digits("fraction", 1:9, 0, 0)
)

# The layouts, in a notation read at a glance: literal text, fields in
# braces, optional parts in brackets.  The three forms of RFC 9110 are
# `strict`; reading by default takes every layout, with these liberties,
# none of which can change a date's meaning:
#  - words in any case (ASCII letters only, so that no locale folds them);
#  - a run of spaces and tabs wherever one space is written;
#  - blanks or none on each side of a comma;
#  - the spellings of each field that strict reading leaves out.
# Both ways of reading ignore spaces, tabs and line breaks around the text.
date_layouts <- data.frame(
  strict = c(TRUE, TRUE, TRUE, FALSE, FALSE, FALSE, FALSE),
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
    "[{wkday} ]{month} {day} {hour}:{minute}:{second} {year4}",
    # RFC 3339: 1994-11-06T08:49:37Z, 1994-11-06 10:49:37.25+02:00
    paste0("{year4}-{month2}-{day2}{date_time}{hour}:{minute}:{second}",
           "[.{fraction}]{zone_3339}")
  )
)

# Dates as clients send them most: the reading of each of their shapes is
# made when the package is built, and the rest when first met.
common_dates <- c(
  "Sun, 06 Nov 1994 08:49:37 GMT",
  "Sunday, 06-Nov-94 08:49:37 GMT",
  "Tuesday, 08-Nov-94 08:49:37 GMT",
  "Thursday, 10-Nov-94 08:49:37 GMT",
  "Wednesday, 09-Nov-94 08:49:37 GMT",
  "Sun Nov  6 08:49:37 1994",
  "Sun Nov 16 08:49:37 1994",
  "Sun, 6 Nov 1994 08:49:37 GMT",
  "Sun, 6 Nov 1994 08:49:37 +0200",
  "Sun, 6 Nov 1994 08:49:37 -0500",
  "Sun, 06 Nov 1994 08:49:37 +0200",
  "Sun, 06 Nov 1994 08:49:37 -0500",
  "Sun, 06-Nov-1994 08:49:37 GMT",
  "06 Nov 1994 08:49:37 GMT",
  "1994-11-06T08:49:37Z"
)

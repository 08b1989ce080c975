# Listings of folders: with `listing = TRUE`, a folder without an index
# file is answered with what it holds, in HTML, or in JSON for a client
# that asks for it, as computed content: decided by decide() as any
# content is, with a tag made from its bytes, so that a client that has
# the listing gets 304.

# The answer to a GET or HEAD (`method`) for the folder `found` (its real
# path, `folder`, and its path relative to the root, `rel`, "" for the
# root) of the directory served as `config`, with its body made, which
# the request's engine sends.
answer_listing <- function(config, req, method, found) {
  json <- prefers_json(req[["HTTP_ACCEPT"]])
  content <- function() listing_text(config, found, json)
  type <- if (json) "application/json" else "text/html; charset=utf-8"
  fields <- caller_fields(config, found$rel, named = FALSE)
  rep <- represent_content(config, req, content, type, NULL, fields)
  rep$vary <- c(rep$vary, "Accept")
  read_body(decide(rep, req, method, config), rep, config)$answer
}

# The listing of the folder `found` of the directory served as `config`,
# in HTML, or in JSON when `json`: one string.
# It lists what a request could be served: no name that no URL can
# reach, no dot file unless `dotfiles`, nothing whose real path, links
# resolved, lies outside the root, and no file that cannot be read.
# Folders come first, then files, each in the order of their bytes.
listing_text <- function(config, found, json) {
  names <- list.files(found$folder, all.files = config$dotfiles,
                      no.. = TRUE)
  names <- names[validUTF8(names) &
                   !grepl("[\001-\037\177\\\\]", names, useBytes = TRUE)]
  if (on_windows) names <- names[!grepl(":", names, fixed = TRUE)]
  paths <- file.path(found$folder, names)
  real <- normalizePath(paths, winslash = "/", mustWork = FALSE)
  inside <- real == config$root | startsWith(real, config$inside)
  names <- names[inside]
  paths <- paths[inside]
  info <- file.info(paths, extra_cols = FALSE)
  shown <- !is.na(info$isdir) &
    (info$isdir | file.access(paths, 4L) == 0L)
  entries <- data.frame(name = names[shown], folder = info$isdir[shown],
                        size = info$size[shown],
                        modified = floor(unclass(info$mtime[shown])))
  entries <- entries[order(!entries$folder, entries$name, method = "radix"), ]
  if (json) listing_json(entries) else listing_html(entries, found)
}

# The entries `entries` as a JSON array of objects with the name, the size
# (null for a folder), the modification time as an HTTP date, and whether
# it is a folder.
listing_json <- function(entries) {
  if (!nrow(entries)) return("[]")
  size <- ifelse(entries$folder, "null", format_bytes(entries$size))
  rows <- sprintf("{\"name\":%s,\"size\":%s,\"modified\":\"%s\",\"folder\":%s}",
                  json_string(entries$name), size,
                  http_date(entries$modified),
                  ifelse(entries$folder, "true", "false"))
  paste0("[", paste(rows, collapse = ","), "]")
}

# The strings `x` as JSON strings: quotes, backslashes and control bytes
# escaped; other text, UTF-8, as it is.
json_string <- function(x) {
  x <- gsub("\\", "\\\\", x, fixed = TRUE)
  x <- gsub("\"", "\\\"", x, fixed = TRUE)
  controls <- grepl("[\001-\037]", x, useBytes = TRUE)
  x[controls] <- vapply(x[controls], function(s) {
    codes <- utf8ToInt(s)
    chars <- strsplit(s, "")[[1L]]
    chars[codes < 32L] <- sprintf("\\u%04x", codes[codes < 32L])
    paste(chars, collapse = "")
  }, "")
  paste0("\"", x, "\"")
}

# The entries `entries` of the folder `found` as an HTML page: a table of
# links with their names escaped, folders with a "/" at the end, and a
# link to the folder above but at the root.
listing_html <- function(entries, found) {
  title <- html_escape(paste0("Index of ", found$url))
  shown <- paste0(entries$name, ifelse(entries$folder, "/", ""))
  href <- paste0(vapply(entries$name, escape_path, "", USE.NAMES = FALSE),
                 ifelse(entries$folder, "/", ""))
  rows <- sprintf(
    "<tr><td><a href=\"./%s\">%s</a></td><td>%s</td><td>%s</td></tr>",
    href, html_escape(shown),
    ifelse(entries$folder, "-", format_bytes(entries$size)),
    http_date(entries$modified)
  )
  if (nzchar(found$rel)) {
    rows <- c("<tr><td><a href=\"../\">../</a></td><td></td><td></td></tr>",
              rows)
  }
  paste(c(
    "<!DOCTYPE html>",
    "<html><head><meta charset=\"utf-8\">",
    paste0("<title>", title, "</title></head>"),
    paste0("<body><h1>", title, "</h1>"),
    "<table><thead><tr><th>Name</th><th>Size</th><th>Modified</th></tr>",
    "</thead><tbody>", rows, "</tbody></table></body></html>", ""
  ), collapse = "\n")
}

# The text `x` with the characters that HTML gives a meaning escaped.
html_escape <- function(x) {
  x <- gsub("&", "&amp;", x, fixed = TRUE)
  x <- gsub("<", "&lt;", x, fixed = TRUE)
  x <- gsub(">", "&gt;", x, fixed = TRUE)
  x <- gsub("\"", "&quot;", x, fixed = TRUE)
  gsub("'", "&#39;", x, fixed = TRUE)
}

# Whether the Accept field `value` asks for JSON rather than HTML: it
# names application/json with a weight above 0 and at least that of
# text/html, which a client that names neither, or only */*, does not.
# Elements whose weight is no qvalue are skipped.  Linear in the field's
# length, and never an error.
prefers_json <- function(value) {
  if (!is_field(value) || length(value) != 1L) return(FALSE)
  elements <- strsplit(as_bytes(value), ",", fixed = TRUE)[[1L]]
  types <- gsub(around_blanks, "", sub(";.*", "", elements, useBytes = TRUE),
                useBytes = TRUE)
  # Only printable ASCII is folded: chartr() refuses invalid text.
  ascii <- !grepl("[^!-~]", types, useBytes = TRUE)
  types[ascii] <- ascii_lower(types[ascii])
  has_q <- grepl(";[ \t]*[qQ][ \t]*=", elements, useBytes = TRUE)
  weights <- sub("^.*;[ \t]*[qQ][ \t]*=[ \t]*([^; \t]*).*$", "\\1",
                 elements[has_q], useBytes = TRUE)
  q <- rep(1, length(elements))
  valid <- grepl(qvalue_pattern, weights, useBytes = TRUE)
  q[has_q][valid] <- as.numeric(weights[valid])
  q[has_q][!valid] <- NA
  weight <- function(type) {
    w <- q[types == type & !is.na(q)]
    if (length(w)) max(w) else 0
  }
  json <- weight("application/json")
  html <- max(weight("text/html"), weight("text/*"), weight("*/*"))
  json > 0 && json >= html
}

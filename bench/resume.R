# What resuming downloaders do with the answer past the budget of copies: a
# 200 with the whole file to a Range field.  Not a timing, but the measure
# behind the README's account of the budget.
#
#   Rscript bench/resume.R
#
# Needs the installed package, httpuv, the curl and wget tools, Chromium
# and Node.js (Debian packages curl, wget, chromium, nodejs).  A server in
# an R process of its own serves a 50 MB file with tavrik.copy_budget = 0;
# each client resumes a download of its first 2 MB, and the file it ends
# with is compared with the original.  Chromium's download is cut by a
# proxy (chromium-download.js) after 1 MB, and resumed by the browser.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- if (length(script)) dirname(script[[1]]) else "bench"
source(file.path(here, "harness.R"))
for (tool in c("curl", "wget", "chromium", "node")) {
  if (!nzchar(Sys.which(tool))) stop("bench/resume.R needs ", tool)
}

work <- tempfile("resume-bench-")
dir.create(work)
original <- file.path(work, "site", "big.bin")
dir.create(dirname(original))
writeBin(as.raw(sample(0:255, 5e7, replace = TRUE)), original)
Sys.setFileTime(original, Sys.time() - 3600)
port <- httpuv::randomPort(host = "127.0.0.1")
pid <- start_r_process(sprintf(
  'options(tavrik.copy_budget = 0)
   library(tavrik)
   httpuv::runServer("127.0.0.1", %d, list(call = function(req) serve_dir(req, %s)))',
  port, deparse(dirname(original))
), work)
url <- sprintf("http://127.0.0.1:%d/big.bin", port)
wait_until_up(url)

# Runs `command` in `dir`, which holds the first 2 MB of the file as
# big.bin, and tells what came of it.
resume <- function(name, command) {
  dir <- file.path(work, name)
  dir.create(dir)
  con <- file(original, "rb")
  writeBin(readBin(con, "raw", 2e6), file.path(dir, "big.bin"))
  close(con)
  out <- suppressWarnings(system2("sh", c("-c", shQuote(paste(
    "cd", shQuote(dir), "&&", command, "2>&1"
  ))), stdout = TRUE))
  status <- attr(out, "status")
  kept <- file.path(dir, "big.bin")
  data.frame(
    client = name,
    exit = if (is.null(status)) 0L else status,
    `file kept` = format(file.size(kept), big.mark = ",", scientific = FALSE),
    outcome = if (identical(unname(tools::md5sum(kept)), unname(tools::md5sum(original)))) {
      "the whole file, exact"
    } else if (file.size(kept) == 2e6) {
      "the partial file, untouched"
    } else {
      "a wrong file"
    },
    said = tail(c("", grep("curl:|saved|ERROR", out, value = TRUE)), 1L),
    check.names = FALSE
  )
}

# The version of `tool`, from the first line it prints for --version.
version_of <- function(tool, pattern) {
  sub(pattern, "\\1", system2(tool, "--version", stdout = TRUE)[[1]])
}
rows <- rbind(
  resume(paste("curl", version_of("curl", "^curl ([0-9.]+).*")),
         paste("curl -s -S -C - -o big.bin", url)),
  resume(paste("wget", version_of("wget", ".*Wget ([0-9.]+).*")),
         paste("wget -c", url))
)

# Chromium: the download is cut after 1 MB, and Chromium resumes it.
chromium_out <- system2("node", c("--experimental-websocket",
                                  shQuote(file.path(here, "chromium-download.js")),
                                  Sys.which("chromium"), port, "/big.bin", shQuote(work), 1e6),
                        stdout = TRUE)
# The report, one line of JSON, read with the few patterns it needs.
report <- function(text) {
  list(
    ranges = regmatches(text, gregexpr('"range":"[^"]*"', text))[[1]],
    statuses = regmatches(text, gregexpr('"status":[0-9]+', text))[[1]],
    state = sub('.*"state":"([^"]*)".*', "\\1", text),
    bytes = sub('.*"bytes":\\[([0-9]*)\\].*', "\\1", text)
  )
}
r <- report(chromium_out[[length(chromium_out)]])
downloaded <- list.files(work, pattern = "^big.bin$", recursive = TRUE, full.names = TRUE)
downloaded <- downloaded[grepl("downloads-", downloaded)]
exact <- length(downloaded) == 1L &&
  identical(unname(tools::md5sum(downloaded)), unname(tools::md5sum(original)))
rows <- rbind(rows, data.frame(
  client = paste("Chromium", version_of("chromium", "^Chromium ([0-9.]+).*")),
  exit = NA,
  `file kept` = format(as.numeric(r$bytes), big.mark = ",", scientific = FALSE),
  outcome = if (exact) "the whole file, exact" else "a wrong file",
  said = paste("requests:", paste(sub('"range":', "", r$ranges), sub('"status":', "", r$statuses),
                                  collapse = ", "), "; download", r$state),
  check.names = FALSE
))
tools::pskill(pid)

cat(R.version.string, "; ", machine_name(), "\n\n", sep = "")
cat("A 50 MB file; each client resumes from 2 MB (Chromium: a download cut at 1 MB),",
    "and the server answers the Range with 200 and the whole file.\n\n")
print(rows, row.names = FALSE, right = FALSE)
unlink(work, recursive = TRUE)

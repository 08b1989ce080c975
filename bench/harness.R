# The timing harness shared by the benchmarks in this folder.
#
# Every candidate runs as a byte-compiled loop over one expression, in
# batches of about 0.1 s.  Each round runs every candidate's batch once, in a
# new random order, and the result is the median over the rounds of the time
# per call.  Ratios compare candidates measured in the same run.

rounds <- 11L
batch_seconds <- 0.1

# A batch: `n` evaluations of `expr`, optionally under the time locale
# `locale`, which is set before the batch and put back after it.
make_batch <- function(expr, locale = NULL, env = parent.frame()) {
  loop <- compiler::cmpfun(eval(
    bquote(function(n) for (i in seq_len(n)) .(expr)), env
  ))
  function(n) {
    if (!is.null(locale)) {
      old <- Sys.getlocale("LC_TIME")
      Sys.setlocale("LC_TIME", locale)
      on.exit(Sys.setlocale("LC_TIME", old))
    }
    t0 <- proc.time()[["elapsed"]]
    loop(n)
    proc.time()[["elapsed"]] - t0
  }
}

# How many evaluations make a batch of about `batch_seconds`.
calibrate <- function(batch) {
  n <- 1
  repeat {
    t <- batch(n)
    if (t >= batch_seconds / 5) break
    n <- n * 4
  }
  max(1, round(n * batch_seconds / t))
}

# The median time per call of each batch, alternated over the rounds.
measure <- function(batches) {
  sizes <- vapply(batches, calibrate, 1)
  per_call <- matrix(NA_real_, rounds, length(batches),
                     dimnames = list(NULL, names(batches)))
  for (r in seq_len(rounds)) {
    for (j in sample(seq_along(batches))) {
      per_call[r, j] <- batches[[j]](sizes[[j]]) / sizes[[j]]
    }
  }
  apply(per_call, 2, median)
}

show_time <- function(s) {
  ifelse(s < 1e-3, sprintf("%.3g us", s * 1e6), sprintf("%.3g ms", s * 1e3))
}

show_machine <- function() {
  cpu <- grep("^model name", readLines("/proc/cpuinfo", warn = FALSE), value = TRUE)
  cat(sprintf("%s; %s; %d cores\n", R.version.string,
              if (length(cpu)) sub(".*:\\s*", "", cpu[[1]]) else "unknown CPU",
              parallel::detectCores()))
  cat(sprintf("median of %d alternated rounds, batches of about %g s\n\n",
              rounds, batch_seconds))
}

# A non-English time locale, built with localedef (Debian packages libc-bin
# and locales) and reached through LOCPATH.  Returns its name.
german_time_locale <- function() {
  german <- "de_DE.UTF-8"
  locale_dir <- tempfile("locales-")
  dir.create(locale_dir)
  system2("localedef", c("-f", "UTF-8", "-i", "de_DE",
                         shQuote(file.path(locale_dir, german))),
          stdout = FALSE, stderr = FALSE)
  Sys.setenv(LOCPATH = locale_dir)
  old <- Sys.getlocale("LC_TIME")
  if (!nzchar(suppressWarnings(Sys.setlocale("LC_TIME", german)))) {
    stop("could not build the locale ", german, " with localedef")
  }
  Sys.setlocale("LC_TIME", old)
  german
}

# Prints each target with what was measured and whether it was met.
show_targets <- function(targets) {
  targets$met <- ifelse(targets$higher_is_better,
                        targets$measured >= targets$limit,
                        targets$measured <= targets$limit)
  cat("\n")
  for (i in seq_len(nrow(targets))) {
    cat(sprintf("%-62s %6.2fx  %s\n", targets$target[[i]], targets$measured[[i]],
                if (targets$met[[i]]) "met" else "NOT MET"))
  }
}


# Installs tavrik from this repository, and first whatever R packages it and
# the caller need that the machine lacks, from CRAN.
#
#   Rscript tools/install.R
#
# Run from the root of the repository, on a machine with R and a C++
# compiler.  tavrik imports digest, later, mime and promises;
# tools/run-tests.R adds the packages that the tests need by setting
# `extra_packages` before it sources this file.
# Packages go to the first library that can be written to, or else to the
# user's own, made if need be, since Rscript cannot ask where; R finds that
# one by itself from then on.

lib <- .libPaths()[file.access(.libPaths(), 2L) == 0L]
if (length(lib)) {
  lib <- lib[[1L]]
} else {
  user <- strsplit(Sys.getenv("R_LIBS_USER"), .Platform$path.sep)[[1L]]
  lib <- path.expand(user[[1L]])
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
}
.libPaths(c(lib, .libPaths()))

needed <- c("digest", "mime", "later", "promises",
            if (exists("extra_packages")) extra_packages)
missing <- needed[!vapply(needed, requireNamespace, NA, quietly = TRUE)]
if (length(missing)) {
  message("Installing from CRAN into ", lib, ": ",
          paste(missing, collapse = ", "))
  repos <- getOption("repos")
  if (is.null(repos) || identical(unname(repos[["CRAN"]]), "@CRAN@")) {
    repos <- c(CRAN = "https://cloud.r-project.org")
  }
  utils::install.packages(missing, lib = lib, repos = repos)
}

status <- system2(file.path(R.home("bin"), "R"),
                  c("CMD", "INSTALL", "--clean", "-l", shQuote(lib), "."))
if (status != 0L) stop("R CMD INSTALL failed")

# Installs what the test suite needs, then the package, then runs the suite.
#
#   Rscript tools/run-tests.R
#
# Run from the root of the repository, on a machine with R and a C++
# compiler.  R packages that are missing (testthat, withr, and httpuv and
# curl for the tests with a real server) are installed from CRAN.  Packages
# go to the first library that can be written to, or else to the user's
# own, made if need be, since Rscript cannot ask where.  Exits with status 1
# when a test fails.

lib <- .libPaths()[file.access(.libPaths(), 2L) == 0L]
if (length(lib)) {
  lib <- lib[[1L]]
} else {
  user <- strsplit(Sys.getenv("R_LIBS_USER"), .Platform$path.sep)[[1L]]
  lib <- path.expand(user[[1L]])
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
}
.libPaths(c(lib, .libPaths()))

needed <- c("testthat", "withr", "httpuv", "curl")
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
testthat::test_local(load_package = "installed", stop_on_failure = TRUE)

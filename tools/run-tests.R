# Installs what the test suite needs, then the package, then runs the suite.
#
#   Rscript tools/run-tests.R
#
# Run from the root of the repository, on a machine with R and a C++
# compiler.  R packages that are missing (testthat, withr, and httpuv and
# curl for the tests with a real server) are installed from CRAN into the
# first library that is writable.  Exits with status 1 when a test fails.

needed <- c("testthat", "withr", "httpuv", "curl")
missing <- needed[!vapply(needed, requireNamespace, NA, quietly = TRUE)]
if (length(missing)) {
  message("Installing from CRAN: ", paste(missing, collapse = ", "))
  repos <- getOption("repos")
  if (is.null(repos) || identical(unname(repos[["CRAN"]]), "@CRAN@")) {
    repos <- c(CRAN = "https://cloud.r-project.org")
  }
  utils::install.packages(missing, repos = repos)
}

status <- system2(file.path(R.home("bin"), "R"), c("CMD", "INSTALL", "--clean", "."))
if (status != 0L) stop("R CMD INSTALL failed")
testthat::test_local(load_package = "installed", stop_on_failure = TRUE)

# Installs what the test suite needs, then the package, then runs the suite.
#
#   Rscript tools/run-tests.R
#
# Run from the root of the repository, on a machine with R and a C++
# compiler.  R packages that are missing (digest, later, mime and
# promises, which tavrik imports, testthat, withr, httpuv, nanonext and
# curl for the tests with a real server, and brotli for precompress()) are
# installed from CRAN by tools/install.R, which installs tavrik too.
# Exits with status 1 when a test fails.

extra_packages <- c("testthat", "withr", "httpuv", "nanonext", "curl",
                    "brotli")
source(file.path("tools", "install.R"))
testthat::test_local(load_package = "installed", stop_on_failure = TRUE)

test_that("the one routine is registered for .Call with one argument", {
  routines <- getDLLRegisteredRoutines("tavrik")
  expect_named(routines$.Call, "fmt_http_time_c")
  expect_identical(routines$.Call$fmt_http_time_c$numParameters, 1L)
  for (kind in c(".C", ".Fortran", ".External")) {
    expect_length(routines[[kind]], 0L)
  }
  expect_identical(.Call(tavrik:::fmt_http_time_c, 784111777L),
                   "Sun, 06 Nov 1994 08:49:37 GMT")
})

test_that("calls with another number of arguments do not reach the routine", {
  routine <- tavrik:::fmt_http_time_c
  expect_error(.Call(routine), "Incorrect number of arguments \\(0\\)")
  expect_error(.Call(routine, 0L, 0L), "Incorrect number of arguments \\(2\\)")
})

test_that("the routine is found by its own name too", {
  expect_identical(.Call("fmt_http_time", 784111777L, PACKAGE = "tavrik"),
                   "Sun, 06 Nov 1994 08:49:37 GMT")
})

test_that("the library exports only the routine and the init function", {
  need(Sys.info()[["sysname"]] == "Linux", "Linux, to read ELF symbols")
  need(nzchar(Sys.which("nm")), "nm (Debian package binutils)")
  path <- getLoadedDLLs()[["tavrik"]][["path"]]
  out <- system2("nm", c("-D", "--defined-only", shQuote(path)), stdout = TRUE)
  symbols <- vapply(strsplit(trimws(out), "[[:space:]]+"), function(f) f[[length(f)]], "")
  # Older linkers add these markers to every shared object.
  symbols <- setdiff(symbols, c("_init", "_fini", "_edata", "_end", "__bss_start"))
  expect_setequal(symbols, c("R_init_tavrik", "fmt_http_time"))
})

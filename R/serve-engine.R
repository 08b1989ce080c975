# The engines that send the answers: what each does to a body by itself,
# which decide() and deliver() take into account.
#  - `gzips`: it compresses a body without Content-Encoding for a client
#    that accepts gzip (httpuv does, on seeing the text "gzip" in
#    Accept-Encoding);
#  - `partial`: it sends part of a file without a copy (nanonext sends
#    what it is handed from memory);
#  - `head_body`: it measures the answer to a HEAD by the body it is
#    handed, which it does not send (NNG does).
# A request comes from nanonext when its adapter says so, in the field
# tavrik.engine; else from httpuv, whose requests Rook-based servers such
# as plumber share.

httpuv_engine <- list(name = "httpuv", gzips = TRUE, partial = FALSE,
                      head_body = FALSE)
nanonext_engine <- list(name = "nanonext", gzips = FALSE, partial = TRUE,
                        head_body = TRUE)

# The engine that the request `req` comes from.
request_engine <- function(req) {
  if (identical(req[["tavrik.engine"]], "nanonext")) {
    nanonext_engine
  } else {
    httpuv_engine
  }
}

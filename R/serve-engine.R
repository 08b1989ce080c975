# The engines that send the answers: what each does to a body by itself,
# which decide() and deliver() take into account.
#  - `gzips`: it compresses a body without Content-Encoding for a client
#    that accepts gzip (httpuv does, on seeing the text "gzip" in
#    Accept-Encoding);
#  - `partial`: it sends part of a file without a copy.
# A request comes from nanonext when its adapter says so, in the field
# tavrik.engine; else from httpuv, whose requests Rook-based servers such
# as plumber share.

httpuv_engine <- list(name = "httpuv", gzips = TRUE, partial = FALSE)
nanonext_engine <- list(name = "nanonext", gzips = FALSE, partial = TRUE)

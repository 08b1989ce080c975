# Second 60, the leap second that HTTP's grammar allows, read as the second
# before it: a POSIXct cannot hold a leap second.
leap_second <- function(second) {
  second - (second == 60)
}

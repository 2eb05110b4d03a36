#pragma once
#include <stdexcept>
#include <string>

// A platform stand-in failed (a file could not be read or written, a key name was refused).
// The message says what and where. The library maps it to its own exception classes.
class EPlatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command line that cannot be carried out as given (two outputs on one path, a frames directory
// that holds an earlier run's frames): vorn says why in one line and exits 2, as for any usage error.
#pragma once

#include <stdexcept>

namespace host {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace host

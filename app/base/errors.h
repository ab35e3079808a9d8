// The exception that ends a command after its failure has been reported to the user.
// The command boundary catches it and shows nothing more.
#pragma once

#include <exception>

namespace qelso {

class CUserException : public std::exception {
 public:
  const char* what() const noexcept override { return "command ended after a reported failure"; }
};

[[noreturn]] inline void AfxThrowUserException() { throw CUserException(); }

}  // namespace qelso

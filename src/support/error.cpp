/*
 * Joins an error's messages by following the cause pointers until one is null.
 */
#include "support/error.hpp"

namespace vorpell {

std::string Error::chain() const {
  std::string text = message_;
  for (const Error* cause = cause_.get(); cause != nullptr; cause = cause->cause_.get()) {
    text += ": ";
    text += cause->message_;
  }
  return text;
}

}  // namespace vorpell

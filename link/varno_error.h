#pragma once

#include <exception>
#include <string>
#include <utility>

namespace morvane::link {

// The one error type of the system: a single English sentence that is also what the user sees.
class VarnoError : public std::exception {
  public:
    explicit VarnoError(std::string message) : message_(std::move(message)) {}

    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    friend bool operator==(const VarnoError& a, const VarnoError& b) { return a.message_ == b.message_; }

  private:
    std::string message_;
};

}  // namespace morvane::link

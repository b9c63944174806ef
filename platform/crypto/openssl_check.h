#pragma once

#include <string_view>

namespace morvane::platform::crypto {

// The one wrapper around OpenSSL results: a result of 1 or more passes, anything else throws a
// CryptoError whose text is the operation followed by OpenSSL's error queue (which is emptied).
int check(int result, std::string_view operation);

// The same for calls that return an object: a null pointer throws.
template <typename T>
T* check(T* pointer, std::string_view operation) {
    if (pointer == nullptr) check(0, operation);
    return pointer;
}

// Throws a CryptoError for a failure that OpenSSL reports without a queue entry, with the given
// text followed by whatever the queue does hold.
[[noreturn]] void fail(std::string_view operation);

}  // namespace morvane::platform::crypto

#include "platform/crypto/openssl_check.h"

#include "platform/crypto/crypto_error.h"

#include <openssl/err.h>

#include <string>

namespace morvane::platform::crypto {

void fail(std::string_view operation) {
    // Only the library's reason texts go into the message: its error codes ("error:1C8000A4:...")
    // mean nothing to the user. The queue is emptied either way.
    std::string details;
    while (unsigned long code = ERR_get_error()) {
        const char* reason = ERR_reason_error_string(code);
        if (reason == nullptr || *reason == '\0') continue;
        if (details.find(reason) != std::string::npos) continue;
        if (!details.empty()) details += "; ";
        details += reason;
    }
    std::string text(operation);
    text += details.empty() ? " failed." : " failed: " + details + ".";
    throw CryptoError(text);
}

int check(int result, std::string_view operation) {
    if (result <= 0) fail(operation);
    return result;
}

}  // namespace morvane::platform::crypto

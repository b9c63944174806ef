#include "platform/crypto/openssl_check.h"

#include "platform/crypto/crypto_error.h"

#include <openssl/err.h>

#include <string>

namespace morvane::platform::crypto {

void fail(std::string_view operation) {
    std::string text(operation);
    std::string details;
    char line[256];
    while (unsigned long code = ERR_get_error()) {
        ERR_error_string_n(code, line, sizeof line);
        if (!details.empty()) details += "; ";
        details += line;
    }
    if (details.empty()) {
        text += " failed.";
    } else {
        text += " failed: " + details;
    }
    throw CryptoError(text);
}

int check(int result, std::string_view operation) {
    if (result <= 0) fail(operation);
    return result;
}

}  // namespace morvane::platform::crypto

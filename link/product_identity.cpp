/*
 * Supplies the product's fixed texts; each accessor builds its string on the first call,
 * thread-safely, and later hands out a reference to that same string.
 */
#include "link/product_identity.h"

namespace morvane::link {

const std::string& ProductIdentity::name() {
    static const std::string value = "Morvane";
    return value;
}

std::string ProductIdentity::versionFrom(const char* shortVersionString) {
    // The null check comes first because the second test reads the text's first byte.
    if (shortVersionString == nullptr || *shortVersionString == '\0') return "dev";
    return shortVersionString;
}

const std::string& ProductIdentity::version() {
#ifdef MORVANE_VERSION
    static const std::string value = versionFrom(MORVANE_VERSION);
#else
    static const std::string value = versionFrom(nullptr);
#endif
    return value;
}

const std::string& ProductIdentity::tagline() {
    static const std::string value = "Your iMac. Your next monitor.";
    return value;
}

}  // namespace morvane::link

#pragma once

#include <string>

namespace morvane::link {

// The product's name, version and tagline as the interface, the support report and the link
// diagnostics show them.
struct ProductIdentity {
    static const std::string& name();
    // The build's version when one was given to the build, otherwise "dev"; worked out once.
    static const std::string& version();
    static const std::string& tagline();

    // The rule behind version(): a present, non-empty text wins, anything else is "dev".
    static std::string versionFrom(const char* shortVersionString);
};

}  // namespace morvane::link

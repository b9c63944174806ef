/*
 * Checks that the data and config folders come from the XDG variables when these hold absolute
 * paths, and otherwise from the defaults below HOME.
 */
#include "platform/settings/folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace morvane::platform::settings {
namespace {

// Sets a variable, or unsets it for a null value, and restores the earlier state on destruction,
// including the state of not being set.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        // The text is copied because a later setenv may invalidate the pointer from getenv.
        if (old) saved_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable() {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(Folders, FollowTheBaseDirectoryRules) {
    ScopedVariable home("HOME", "/home/someone");
    {
        ScopedVariable data("XDG_DATA_HOME", "/data/here");
        ScopedVariable config("XDG_CONFIG_HOME", "/config/here");
        EXPECT_EQ(dataFolder(), "/data/here/Morvane");
        EXPECT_EQ(configFolder(), "/config/here/Morvane");
        EXPECT_EQ(configHome(), "/config/here");
    }
    // Unset, empty and relative values must all give the same defaults. The cast gives the braced
    // list a single element type.
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/path"}) {
        ScopedVariable data("XDG_DATA_HOME", ignored);
        ScopedVariable config("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(dataFolder(), "/home/someone/.local/share/Morvane");
        EXPECT_EQ(configFolder(), "/home/someone/.config/Morvane");
        EXPECT_EQ(configHome(), "/home/someone/.config");
    }
}

}  // namespace
}  // namespace morvane::platform::settings

#pragma once

#include "platform/settings/user_defaults.h"

#include <filesystem>
#include <map>

namespace morvane::platform::settings {

// A user-defaults store in one small file of "key=value" lines, read once when made and written
// whole (to a temporary file renamed over it) after every change. Lines that are not of that form
// are skipped, so a damaged file gives the defaults of the keys it lost. Backslash, newline and
// carriage return in keys and values are escaped; a key never holds "=".
class FileUserDefaults final : public UserDefaults {
  public:
    explicit FileUserDefaults(std::filesystem::path file);

    std::optional<std::string> text(const std::string& key) const override;
    void setText(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;
    std::optional<std::string> saveError() const override { return saveError_; }

    const std::filesystem::path& file() const { return file_; }

  private:
    void save();
    std::filesystem::path file_;
    std::map<std::string, std::string> values_;
    std::optional<std::string> saveError_;
};

}  // namespace morvane::platform::settings

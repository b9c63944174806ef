#pragma once

#include "platform/settings/user_defaults.h"

#include <QSettings>

#include <filesystem>
#include <map>
#include <memory>

namespace morvane::viewer::model {

// The application's user defaults: one key file (INI form) through QSettings, by default
// "settings.ini" in the configuration folder. Every value is kept as text; a damaged file reads as
// the keys it still holds, and QSettings writes it back whole on the next change. A path that holds
// something other than a regular file (a FIFO, a folder, a device) counts as damaged too, but is
// never opened or replaced: the defaults apply, the event log says so, and changes last for this
// run only.
class SettingsUserDefaults final : public platform::settings::UserDefaults {
  public:
    explicit SettingsUserDefaults(const std::filesystem::path& file = defaultFile());

    static std::filesystem::path defaultFile();

    std::optional<std::string> text(const std::string& key) const override;
    void setText(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;
    std::optional<std::string> saveError() const override;

  private:
    std::filesystem::path file_;
    std::unique_ptr<QSettings> settings_;
    // Only for a path that is not a regular file.
    std::map<std::string, std::string> thisRunOnly_;
};

}  // namespace morvane::viewer::model

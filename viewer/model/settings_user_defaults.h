#pragma once

#include "platform/settings/user_defaults.h"

#include <QSettings>

#include <filesystem>
#include <memory>

namespace morvane::viewer::model {

// The application's user defaults: one key file (INI form) through QSettings, by default
// "settings.ini" in the configuration folder. Every value is kept as text; a damaged file reads as
// the keys it still holds, and QSettings writes it back whole on the next change.
class SettingsUserDefaults final : public platform::settings::UserDefaults {
  public:
    explicit SettingsUserDefaults(const std::filesystem::path& file = defaultFile());

    static std::filesystem::path defaultFile();

    std::optional<std::string> text(const std::string& key) const override;
    void setText(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;
    std::optional<std::string> saveError() const override;

  private:
    std::unique_ptr<QSettings> settings_;
};

}  // namespace morvane::viewer::model

/*
 * Stores settings as text, either in an INI file through QSettings or, when the path holds
 * something other than a regular file, in a map kept in memory. The constructor makes that choice
 * once: a null settings_ sends each later read, write and removal to the map. Changes to the file
 * are synced at once, so saveError() can report how the last one went.
 */
#include "viewer/model/settings_user_defaults.h"

#include "platform/settings/folders.h"
#include "viewer/display_events.h"

#include <system_error>

namespace morvane::viewer::model {
namespace {

// Opening a FIFO would wait for a writer forever, and a device is not ours to read.
bool holdsSomethingElse(const std::filesystem::path& file) {
    std::error_code error;
    // Follows symbolic links, so a link to a regular file passes. The error overload does not
    // throw; a missing file yields false, leaving QSettings free to create it.
    std::filesystem::file_status status = std::filesystem::status(file, error);
    return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

}  // namespace

std::filesystem::path SettingsUserDefaults::defaultFile() {
    return platform::settings::configFolder() / "settings.ini";
}

SettingsUserDefaults::SettingsUserDefaults(const std::filesystem::path& file) : file_(file) {
    if (holdsSomethingElse(file)) {
        DisplayEvents::shared().note("Settings: " + file.string() +
                                     " is not a regular file; the defaults apply for this run.");
        return;
    }
    settings_ = std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat);
}

std::optional<std::string> SettingsUserDefaults::text(const std::string& key) const {
    if (!settings_) {
        auto found = thisRunOnly_.find(key);
        if (found == thisRunOnly_.end()) return std::nullopt;
        return found->second;
    }
    QString name = QString::fromStdString(key);
    if (!settings_->contains(name)) return std::nullopt;
    // An unquoted a,b in the INI file comes back as a two-item QStringList, not as text.
    QVariant value = settings_->value(name);
    // Only text is ever written here; a list or other structure someone put in the file is not a
    // value of ours.
    if (!value.canConvert<QString>() || value.typeId() == QMetaType::QStringList) return std::nullopt;
    return value.toString().toStdString();
}

void SettingsUserDefaults::setText(const std::string& key, const std::string& value) {
    if (!settings_) {
        thisRunOnly_[key] = value;
        return;
    }
    settings_->setValue(QString::fromStdString(key), QString::fromStdString(value));
    // Writes now rather than at some later event loop pass, so status() already reflects this
    // change.
    settings_->sync();
}

void SettingsUserDefaults::remove(const std::string& key) {
    if (!settings_) {
        thisRunOnly_.erase(key);
        return;
    }
    settings_->remove(QString::fromStdString(key));
    settings_->sync();
}

std::optional<std::string> SettingsUserDefaults::saveError() const {
    // In the memory-only case the message is returned even before anything was changed.
    if (settings_ && settings_->status() == QSettings::NoError) return std::nullopt;
    return "Could not save the settings in " + file_.string() + ".";
}

}  // namespace morvane::viewer::model

/*
 * Keeps text values in an INI file through QSettings, converting keys and values between
 * std::string and QString. Each change is synced at once, and since the writing methods return
 * nothing, a failure is seen only by asking saveError() afterwards.
 */
#include "viewer/model/settings_user_defaults.h"

#include "platform/settings/folders.h"

namespace morvane::viewer::model {

std::filesystem::path SettingsUserDefaults::defaultFile() {
    return platform::settings::configFolder() / "settings.ini";
}

SettingsUserDefaults::SettingsUserDefaults(const std::filesystem::path& file)
    : settings_(std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat)) {}

std::optional<std::string> SettingsUserDefaults::text(const std::string& key) const {
    QString name = QString::fromStdString(key);
    // Separates a missing key, which gives none, from a key stored with empty text.
    if (!settings_->contains(name)) return std::nullopt;
    QVariant value = settings_->value(name);
    // Only text is ever written here; a list or other structure someone put in the file is not a
    // value of ours.
    if (!value.canConvert<QString>() || value.typeId() == QMetaType::QStringList) return std::nullopt;
    return value.toString().toStdString();
}

void SettingsUserDefaults::setText(const std::string& key, const std::string& value) {
    settings_->setValue(QString::fromStdString(key), QString::fromStdString(value));
    // Without this QSettings would write some time later, and a value saved just before a crash
    // could be lost.
    settings_->sync();
}

void SettingsUserDefaults::remove(const std::string& key) {
    settings_->remove(QString::fromStdString(key));
    settings_->sync();
}

std::optional<std::string> SettingsUserDefaults::saveError() const {
    if (settings_->status() == QSettings::NoError) return std::nullopt;
    return "Could not save the settings in " + settings_->fileName().toStdString() + ".";
}

}  // namespace morvane::viewer::model

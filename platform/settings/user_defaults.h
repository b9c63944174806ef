#pragma once

#include <optional>
#include <string>

namespace morvane::platform::settings {

// The user's stored choices: one flat table of text values under text keys, kept between runs.
// The store only keeps text; how a key's text is read (a switch, a decimal) is decided by the code
// that owns the key. Main thread only, like every user of it.
class UserDefaults {
  public:
    virtual ~UserDefaults() = default;

    // The text under `key`, or none when the key is absent.
    virtual std::optional<std::string> text(const std::string& key) const = 0;
    virtual void setText(const std::string& key, const std::string& value) = 0;
    // Removes `key`; removing an absent key does nothing.
    virtual void remove(const std::string& key) = 0;
    // Why the last change could not be kept beyond this run, or none when it was saved. A store
    // that cannot save keeps its values for this run.
    virtual std::optional<std::string> saveError() const { return std::nullopt; }

    // The text under `key` read as a finite decimal ("0.5", "1e-3"), independent of the locale;
    // none when absent or when the whole text is not such a number.
    std::optional<double> doubleValue(const std::string& key) const;
    // Stores the shortest decimal that reads back as exactly `value`.
    void setDouble(const std::string& key, double value);
};

}  // namespace morvane::platform::settings

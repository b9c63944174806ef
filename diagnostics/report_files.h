#pragma once

#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string_view>

namespace morvane::diagnostics {

// The file operations of the support report. Failures throw std::system_error with the system's
// reason and the path.
struct ReportFiles {
    ReportFiles() = delete;

    // Creates the folder and any missing folder on the way with exactly 0700; a folder that exists
    // already is used unchanged.
    static void createPrivateFolder(const std::filesystem::path& folder);

    // Writes the bytes to a new temporary file beside the target, flushes it to the disk and renames
    // it onto the target, so the target is either absent or complete. With `exactMode` the file has
    // those permissions from its first byte; without, it gets the user's default (0666 less umask).
    static void writeAtomically(const std::filesystem::path& target, std::string_view bytes,
                                std::optional<mode_t> exactMode);
};

}  // namespace morvane::diagnostics

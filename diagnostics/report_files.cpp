/*
 * Creates private folders and replaces files in one step. createPrivateFolder walks up to the
 * nearest existing folder and then makes the missing ones from the top down. writeAtomically fills
 * a hidden temporary file, flushes it and renames it onto the target, so a reader of the target
 * meets the old content or the new. System errors become exceptions through fail, and a temporary
 * file whose write failed is unlinked before the exception goes on.
 */
#include "diagnostics/report_files.h"

#include "platform/process/process_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <vector>

namespace morvane::diagnostics {

namespace {

// A sentence the report's status can carry: "Could not write PATH: Permission denied."
[[noreturn]] void fail(int error, const std::string& what) {
    throw std::runtime_error(what + ": " + platform::process::errorText(error) + ".");
}

// Owns one descriptor and closes it on scope exit, including when an exception passes; copying is
// deleted because two owners would close the same number twice.
class File {
  public:
    explicit File(int fd) : fd_(fd) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

void writeAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) fail(errno, "Could not write " + path);
        // write may take fewer bytes than offered, so the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

void ReportFiles::createPrivateFolder(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    // Collects deepest first. For /a/b/c with just /a present, missing becomes /a/b/c, /a/b, and
    // the loop below reverses that so each parent exists before its child.
    for (auto path = folder; !path.empty(); path = path.parent_path()) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) fail(ENOTDIR, "Could not create the folder " + folder.string());
            break;
        }
        if (errno != ENOENT) fail(errno, "Could not create the folder " + folder.string());
        missing.push_back(path);
        // The root is its own parent, so without this stop the walk would not end there.
        if (path == path.parent_path()) break;
    }
    for (auto path = missing.rbegin(); path != missing.rend(); ++path) {
        if (::mkdir(path->c_str(), 0700) != 0) {
            // Another program may have made it in the meantime; it is then used as it is.
            if (errno == EEXIST) continue;
            fail(errno, "Could not create the folder " + path->string());
        }
        // The umask may have taken bits away; the folder is the owner's alone either way.
        if (::chmod(path->c_str(), 0700) != 0) fail(errno, "Could not protect the folder " + path->string());
    }
}

void ReportFiles::writeAtomically(const std::filesystem::path& target, std::string_view bytes,
                                  std::optional<mode_t> exactMode) {
    const std::string targetText = target.string();
    std::random_device source;
    // The temporary file is hidden beside the target: ".NAME.XXXXXXXX.tmp".
    const std::string hidden =
        (target.parent_path() / std::string(".").append(target.filename().native())).native();
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(source()));
        temporary = hidden + suffix;
        // O_EXCL makes a name that is already taken fail with EEXIST instead of opening that file;
        // the loop then draws another suffix, 16 attempts at most.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    exactMode ? *exactMode : 0666);
        if (fd < 0 && errno != EEXIST) fail(errno, "Could not write " + targetText);
    }
    if (fd < 0) fail(EEXIST, "Could not write " + targetText);
    File file(fd);
    try {
        // open subtracts the umask from the requested mode, so exact permissions need this second
        // step, before the first byte is written.
        if (exactMode && ::fchmod(file.get(), *exactMode) != 0)
            fail(errno, "Could not protect " + targetText);
        writeAll(file.get(), bytes, targetText);
        if (::fsync(file.get()) != 0) fail(errno, "Could not write " + targetText);
        // The descriptor is released before closing, so the destructor does not close it again,
        // and an error that close reports still stops the rename.
        if (::close(file.release()) != 0) fail(errno, "Could not write " + targetText);
        if (::rename(temporary.c_str(), target.c_str()) != 0) fail(errno, "Could not write " + targetText);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

}  // namespace morvane::diagnostics

#include "app/single_instance.h"

#include "app/request_listener.h"
#include "app/unix_socket_address.h"
#include "platform/settings/folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace morvane::app {
namespace {

constexpr const char* lockName = "viewer.lock";
constexpr const char* socketName = "viewer.socket";
// The first Viewer listens a moment after it takes the lock; a start in between waits for it.
constexpr std::chrono::milliseconds answerWait{2000};

// Sends "reopen" to the Viewer that holds the lock; false when it cannot be reached in time.
bool askFirstToReopen(const std::filesystem::path& socketPath) {
    UnixSocketAddress address(socketPath);
    auto deadline = std::chrono::steady_clock::now() + answerWait;
    while (true) {
        int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (peer < 0) return false;
        timeval limit{1, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(peer, address.get(), address.size()) == 0) {
            bool sent = ::send(peer, "reopen\n", 7, MSG_NOSIGNAL) == 7;
            ::close(peer);
            return sent;
        }
        int error = errno;
        ::close(peer);
        bool worthAnotherTry = error == ENOENT || error == ECONNREFUSED || error == EAGAIN || error == EINTR;
        if (!worthAnotherTry || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Makes `folder` 0700 where it is missing, with any missing folders above it, and checks that it
// is a folder of this user that nobody else may enter, which could otherwise hold a socket that is
// not ours.
void makePrivateFolder(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const auto& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "Could not make " + made.string());
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 077) != 0)
        throw std::system_error(EPERM, std::generic_category(), folder.string() + " is not a private folder");
}

}  // namespace

std::filesystem::path SingleInstance::defaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / "Morvane";
    // Without a runtime folder, one below the user's own home, which no other user can make first.
    return platform::settings::stateFolder();
}

std::unique_ptr<SingleInstance> SingleInstance::claim(std::function<void()> onReopen,
                                                      std::filesystem::path folder) {
    if (folder.empty()) folder = defaultFolder();
    makePrivateFolder(folder);
    int lock = ::open((folder / lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) throw std::system_error(errno, std::generic_category(), "Could not open the instance lock");
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(lock);
        if (error != EWOULDBLOCK)
            throw std::system_error(error, std::generic_category(), "Could not take the lock");
        if (!askFirstToReopen(folder / socketName))
            throw std::runtime_error("another Viewer holds " + (folder / lockName).string() +
                                     " but does not answer on " + (folder / socketName).string() + ".");
        return nullptr;
    }
    std::unique_ptr<SingleInstance> instance(new SingleInstance(lock, std::move(onReopen)));
    SingleInstance* raw = instance.get();
    instance->listener_ = std::make_unique<RequestListener>(
        folder / socketName, [raw](const std::string& line) { raw->request(line); });
    return instance;
}

SingleInstance::SingleInstance(int lock, std::function<void()> onReopen)
    : lock_(lock), onReopen_(std::move(onReopen)) {}

SingleInstance::~SingleInstance() {
    listener_.reset();
    ::close(lock_);
}

void SingleInstance::request(const std::string& line) {
    std::string_view text = line;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text != "reopen" || reopenQueued_) return;
    // However many starts ask at once, the display is shown once per turn of the main loop.
    reopenQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            reopenQueued_ = false;
            if (onReopen_) onReopen_();
        },
        Qt::QueuedConnection);
}

}  // namespace morvane::app

/*
 * Claims the single running place for this user and passes later starts on to the process that
 * holds it. `claim` makes and checks the folder, then tries for the file lock, and that result
 * alone decides which role the process plays. The loser writes one line to the socket and gets
 * null; the winner listens and runs `onReopen` from the event loop for each request line. The lock
 * must be held before the socket is touched, and it stays held as long as the instance lives.
 */
#include "app/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace morvane::app {
namespace {

constexpr const char* lockName = "viewer.lock";
constexpr const char* socketName = "viewer.socket";

// Works without an event loop by blocking in the socket's wait calls, for up to a second each. If
// nobody answers in time it gives up silently, and the caller still gets null.
void askFirstToReopen(const std::filesystem::path& folder) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString((folder / socketName).string()));
    if (!socket.waitForConnected(1000)) return;
    socket.write("reopen\n");
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
}

}  // namespace

std::filesystem::path SingleInstance::defaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative or empty value is ignored, since it would make the folder depend on the working
    // directory. User 1000 then gets /tmp/morvane-1000.
    if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / "Morvane";
    // Without a runtime folder, a private folder of this user in /tmp.
    return std::filesystem::path("/tmp") / ("morvane-" + std::to_string(getuid()));
}

std::unique_ptr<SingleInstance> SingleInstance::claim(std::function<void()> onReopen,
                                                      std::filesystem::path folder) {
    if (folder.empty()) folder = defaultFolder();
    // An existing folder is accepted here because the check below judges it. Only the last level
    // is made, so the parent must exist.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "Could not make " + folder.string());
    struct stat info {};
    // A folder someone else owns, or others may enter, could hold a socket that is not ours.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 077) != 0)
        throw std::system_error(EPERM, std::generic_category(), folder.string() + " is not a private folder");
    int lock = ::open((folder / lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) throw std::system_error(errno, std::generic_category(), "Could not open the instance lock");
    // Non-blocking, so a later start learns at once that the lock is taken. The kernel drops the
    // lock when its holder ends, even after a crash, so the file itself may stay behind.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(lock);
        if (error != EWOULDBLOCK)
            throw std::system_error(error, std::generic_category(), "Could not take the lock");
        askFirstToReopen(folder);
        return nullptr;
    }
    std::unique_ptr<SingleInstance> instance(new SingleInstance(lock, std::move(onReopen)));
    QString path = QString::fromStdString((folder / socketName).string());
    // The lock is ours, so a socket left there belongs to an earlier run that ended.
    QLocalServer::removeServer(path);
    instance->server_ = new QLocalServer(instance.get());
    instance->server_->setSocketOptions(QLocalServer::UserAccessOption);
    // On failure the throw destroys `instance`, whose destructor closes the lock too.
    if (!instance->server_->listen(path))
        throw std::system_error(
            EADDRINUSE, std::generic_category(),
            "Could not listen for a second start: " + instance->server_->errorString().toStdString());
    connect(instance->server_, &QLocalServer::newConnection, instance.get(),
            [raw = instance.get()] { raw->readRequests(); });
    return instance;
}

SingleInstance::SingleInstance(int lock, std::function<void()> onReopen)
    : lock_(lock), onReopen_(std::move(onReopen)) {}

// The server closes first, while the lock still keeps a new process from putting its own socket at
// the same path.
SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    ::close(lock_);
}

void SingleInstance::readRequests() {
    while (QLocalSocket* connection = server_->nextPendingConnection()) {
        connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
        connect(connection, &QLocalSocket::readyRead, this, [this, connection] {
            while (connection->canReadLine()) {
                if (connection->readLine(64).trimmed() == "reopen" && onReopen_) onReopen_();
            }
            // Nothing but short request lines comes here.
            if (connection->bytesAvailable() > 64) connection->abort();
        });
    }
}

}  // namespace morvane::app

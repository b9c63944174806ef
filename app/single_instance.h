#pragma once

// One Viewer per user session. The first process takes a lock in the user's private runtime folder
// ($XDG_RUNTIME_DIR/Morvane, made 0700) and listens on a local socket beside it; a later start
// finds the lock taken, sends "reopen" to the first, and ends. Only the same user can reach the
// socket.
//
// Main thread only.

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>

class QLocalServer;

namespace morvane::app {

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    // The first process gets an instance that calls `onReopen` for every later start; a later
    // process gets none, after it has asked the first to reopen. `folder` defaults to the runtime
    // folder above.
    static std::unique_ptr<SingleInstance> claim(std::function<void()> onReopen,
                                                 std::filesystem::path folder = {});
    ~SingleInstance() override;

    static std::filesystem::path defaultFolder();

  private:
    SingleInstance(int lock, std::function<void()> onReopen);
    void readRequests();

    int lock_;
    std::function<void()> onReopen_;
    QLocalServer* server_ = nullptr;
};

}  // namespace morvane::app

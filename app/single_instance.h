#pragma once

// One Viewer per user session. The first process takes a lock in the user's private folder
// ($XDG_RUNTIME_DIR/Morvane, else $XDG_STATE_HOME/Morvane, both made 0700) and listens on a local
// socket beside it; a later start finds the lock taken, sends "reopen" to the first, and ends. Only
// the same user can reach the socket.
//
// Main thread only.

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>

namespace morvane::app {

class RequestListener;

class SingleInstance : public QObject {
  public:
    // The first process gets an instance that calls `onReopen` for later starts, at most once per
    // main-loop turn however many ask; a later process gets none, after it has asked the first to
    // reopen. Throws std::system_error when the folder is not private or the lock cannot be taken,
    // and std::runtime_error when the lock is held but its owner does not answer. `folder` defaults
    // to the folder above.
    static std::unique_ptr<SingleInstance> claim(std::function<void()> onReopen,
                                                 std::filesystem::path folder = {});
    ~SingleInstance() override;

    static std::filesystem::path defaultFolder();

  private:
    SingleInstance(int lock, std::function<void()> onReopen);
    void request(const std::string& line);

    int lock_;
    std::function<void()> onReopen_;
    bool reopenQueued_ = false;
    std::unique_ptr<RequestListener> listener_;
};

}  // namespace morvane::app

#include "app/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace morvane::app {

namespace {

// The pipe's write end, read by the handler: a plain int, set before the handlers are installed.
volatile sig_atomic_t signalPipe = -1;
constexpr int quitSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int) {
    // Before the handshake is in place nothing has started that needs it, and a start that waits
    // (on the X server, on the first Viewer) must not outlive the request to end.
    if (signalPipe < 0) ::_exit(0);
    int saved = errno;
    char byte = 1;
    // A full pipe already holds a wake-up; nothing is lost by dropping this one.
    [[maybe_unused]] ssize_t written = ::write(signalPipe, &byte, 1);
    errno = saved;
}

void setDisposition(void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    for (int number : quitSignals)
        ::sigaction(number, &action, nullptr);
}

}  // namespace

void QuitSignals::exitUntilInstalled() {
    setDisposition(onSignal, SA_RESTART);
}

std::unique_ptr<QuitSignals> QuitSignals::install(std::shared_ptr<platform::dispatch::Queue> mainQueue,
                                                  std::function<void()> quit) {
    std::unique_ptr<QuitSignals> installed(new QuitSignals());
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("Could not make the signal pipe: ") + std::strerror(errno));
    installed->writeEnd_ = ends[1];
    signalPipe = ends[1];

    int readEnd = ends[0];
    installed->source_ = platform::dispatch::ReadSource::create(readEnd, std::move(mainQueue));
    installed->source_->setEventHandler([readEnd, quit = std::move(quit)] {
        char bytes[64];
        while (::read(readEnd, bytes, sizeof bytes) > 0) {
        }
        if (quit) quit();
    });
    // The read end is closed once the source has delivered its last event.
    installed->source_->setCancelHandler([readEnd] { ::close(readEnd); });
    installed->source_->resume();

    setDisposition(onSignal, SA_RESTART);
    return installed;
}

QuitSignals::~QuitSignals() {
    setDisposition(SIG_DFL, 0);
    signalPipe = -1;
    // An install that failed for want of a pipe leaves neither a source nor a write end.
    if (source_) source_->cancel();
    if (writeEnd_ >= 0) ::close(writeEnd_);
}

}  // namespace morvane::app

#pragma once

// The application's keyboard shortcuts in every one of its windows: Ctrl+comma opens the controls,
// Ctrl+Q quits. The desktop gives the Viewer no global menu bar to carry them, so one filter on
// the application sees each key press as it reaches a window.

#include <QObject>

#include <functional>

namespace morvane::app {

class ShellShortcuts : public QObject {
    Q_OBJECT
  public:
    ShellShortcuts(std::function<void()> showControls, std::function<void()> quit, QObject* parent = nullptr);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void()> showControls_;
    std::function<void()> quit_;
};

}  // namespace morvane::app

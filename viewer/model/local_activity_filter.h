#pragma once

#include <QObject>

#include <functional>

namespace morvane::viewer::model {

// Sees every key press and left mouse button press the application receives and tells its handler;
// it consumes nothing, so the key or the click still does its usual work.
class LocalActivityFilter final : public QObject {
    Q_OBJECT

  public:
    explicit LocalActivityFilter(std::function<void()> handler, QObject* parent = nullptr)
        : QObject(parent), handler_(std::move(handler)) {}

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void()> handler_;
};

}  // namespace morvane::viewer::model

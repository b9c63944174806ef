#include "app/viewer_application.h"

#include <QCoreApplication>
#include <QTimer>

namespace morvane::app {

ViewerApplication::ViewerApplication(std::shared_ptr<platform::dispatch::Queue> mainQueue)
    : ViewerApplication(viewerServices(std::move(mainQueue))) {}

ViewerApplication::ViewerApplication(viewer::model::ViewerModelServices services)
    : model_(std::make_unique<viewer::model::ViewerModel>(std::move(services))) {}

ViewerApplication::~ViewerApplication() = default;

void ViewerApplication::startWhenRunning() {
    QTimer::singleShot(0, QCoreApplication::instance(), [this] {
        if (!quitting_) model_->start();
    });
}

void ViewerApplication::quit() {
    if (quitting_) return;
    quitting_ = true;
    model_->stop([] { QCoreApplication::exit(0); });
}

}  // namespace morvane::app

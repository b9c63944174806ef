/*
 * Both constructors end in the one taking services, so a caller can supply its own set instead of
 * the one built around the queue.
 */
#include "app/viewer_application.h"

namespace morvane::app {

ViewerApplication::ViewerApplication(std::shared_ptr<platform::dispatch::Queue> mainQueue)
    : ViewerApplication(viewerServices(std::move(mainQueue))) {}

ViewerApplication::ViewerApplication(viewer::model::ViewerModelServices services)
    : model_(std::make_unique<viewer::model::ViewerModel>(std::move(services))) {}

ViewerApplication::~ViewerApplication() = default;

}  // namespace morvane::app

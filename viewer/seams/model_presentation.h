#pragma once

#include <functional>
#include <string>

namespace morvane::viewer::seams {

// The covering of the desktop's bars, as the Viewer model drives it. Main thread only.
class ModelPresentation {
  public:
    virtual ~ModelPresentation() = default;
    // Whether the Viewer's windows should cover the desktop's bars.
    virtual void setFullscreen(bool fullscreen) = 0;
    // Receives every new focus report.
    virtual void setOnReport(std::function<void(const std::string&)> handler) = 0;
};

}  // namespace morvane::viewer::seams

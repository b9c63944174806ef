#pragma once

#include "link/cable_address.h"

#include <functional>
#include <string>
#include <vector>

namespace morvane::viewer::model {

// The link monitor's two published values. Handlers are called on the main queue after each
// change; the current values can be read there at any time.
class ModelLinks {
  public:
    virtual ~ModelLinks() = default;
    virtual std::vector<link::WiredAddress> choices() const = 0;
    virtual std::string diagnostic() const = 0;
    virtual void setChoicesHandler(std::function<void(const std::vector<link::WiredAddress>&)> handler) = 0;
    virtual void setDiagnosticHandler(std::function<void(const std::string&)> handler) = 0;
    // Examines the interfaces again at once.
    virtual void refresh() = 0;
};

}  // namespace morvane::viewer::model

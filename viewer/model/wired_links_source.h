/*
 * Adapts a shared link::WiredLinks to the ModelLinks interface. Each override passes its arguments
 * and result straight through, so the link list, the diagnostic text and the handlers live in the
 * wrapped object, not here.
 */
#pragma once

#include "link/wired_links.h"
#include "viewer/model/model_links.h"

#include <memory>

namespace morvane::viewer::model {

// The link monitor as the model reads it.
class WiredLinksSource final : public ModelLinks {
  public:
    // The pointer must not be null, because the overrides use it unchecked.
    explicit WiredLinksSource(std::shared_ptr<link::WiredLinks> links) : links_(std::move(links)) {}

    std::vector<link::WiredAddress> choices() const override { return links_->choices(); }
    std::string diagnostic() const override { return links_->diagnostic(); }
    void setChoicesHandler(std::function<void(const std::vector<link::WiredAddress>&)> handler) override {
        links_->setChoicesHandler(std::move(handler));
    }
    void setDiagnosticHandler(std::function<void(const std::string&)> handler) override {
        links_->setDiagnosticHandler(std::move(handler));
    }
    void refresh() override { links_->refresh(); }

  private:
    std::shared_ptr<link::WiredLinks> links_;
};

}  // namespace morvane::viewer::model

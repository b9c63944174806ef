// What the model is given while this build has no picture window or waiting screen of its own: the
// waiting screen's state kept without a window, no covering, and no renderer (a session then ends
// with the renderer's text).

#include "app/viewer_application.h"

#include "link/varno_error.h"

namespace morvane::app {

using namespace viewer::model;

namespace {

class UncoveredPresentation final : public ModelPresentation {
  public:
    void setFullscreen(bool) override {}
    void setOnReport(std::function<void(const std::string&)>) override {}
};

class WindowlessWaitingScreen final : public ModelWaitingScreen {
  public:
    viewer::MonitorStandby::Phase phase() const override { return phase_; }
    void setPhase(viewer::MonitorStandby::Phase phase) override { phase_ = phase; }
    std::optional<std::int64_t> seconds() const override { return seconds_; }
    void setSeconds(std::optional<std::int64_t> seconds) override { seconds_ = seconds; }
    void setProblem(std::optional<std::string>) override {}
    void show(bool) override {}
    void hide() override {}
    void close() override {}
    void setOnEscape(std::function<void()>) override {}

  private:
    viewer::MonitorStandby::Phase phase_ = viewer::MonitorStandby::Phase::waiting;
    std::optional<std::int64_t> seconds_ = 60;
};

}  // namespace

void addDisplayServices(ViewerModelServices& services) {
    services.makePresentation = [] { return std::make_shared<UncoveredPresentation>(); };
    services.makeWaitingScreen = [](const std::shared_ptr<ModelPresentation>&) {
        return std::make_shared<WindowlessWaitingScreen>();
    };
    services.makeRenderer = [](const std::shared_ptr<ModelPresentation>&) -> std::unique_ptr<ModelRenderer> {
        throw link::VarnoError("Viewer requires a working GPU and a display.");
    };
}

}  // namespace morvane::app

// The model's windows: the covering presentation and one picture renderer per session over the
// display classes; the waiting screen's state, kept without a window of its own.

#include "app/viewer_application.h"

#include "viewer/display/monitor_presentation.h"
#include "viewer/display/renderer.h"

namespace morvane::app {

using namespace viewer::model;

namespace {

class PresentationControl final : public ModelPresentation {
  public:
    explicit PresentationControl(std::shared_ptr<platform::dispatch::Queue> mainQueue)
        : presentation_(std::make_unique<viewer::display::MonitorPresentation>(std::move(mainQueue))) {}

    void setFullscreen(bool fullscreen) override { presentation_->setFullscreen(fullscreen); }
    void setOnReport(std::function<void(const std::string&)> handler) override {
        presentation_->onReport = std::move(handler);
    }
    viewer::display::MonitorPresentation& presentation() { return *presentation_; }

  private:
    std::unique_ptr<viewer::display::MonitorPresentation> presentation_;
};

class RendererControl final : public ModelRenderer {
  public:
    explicit RendererControl(viewer::display::MonitorPresentation& presentation)
        : renderer_(std::make_unique<viewer::display::Renderer>(presentation)) {}

    void show(bool activate) override { renderer_->show(activate); }
    void display(codec::TileUpdate update, viewer::ViewerEngine::RenderCompletion completion) override {
        renderer_->display(std::move(update), std::move(completion));
    }
    void close() override { renderer_->close(); }
    void moveCursor(const link::CursorPosition& position) override { renderer_->moveCursor(position); }
    void setCursor(const link::CursorImage& cursor) override { renderer_->setCursor(cursor); }
    std::string diagnosticDescription() const override { return renderer_->diagnosticDescription(); }
    void setOnEscape(std::function<void()> handler) override { renderer_->onEscape = std::move(handler); }

  private:
    std::unique_ptr<viewer::display::Renderer> renderer_;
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
    services.makePresentation = [mainQueue = services.mainQueue] {
        return std::make_shared<PresentationControl>(mainQueue);
    };
    services.makeWaitingScreen = [](const std::shared_ptr<ModelPresentation>&) {
        return std::make_shared<WindowlessWaitingScreen>();
    };
    services.makeRenderer = [](const std::shared_ptr<ModelPresentation>& presentation) {
        return std::make_unique<RendererControl>(
            static_cast<PresentationControl&>(*presentation).presentation());
    };
}

}  // namespace morvane::app

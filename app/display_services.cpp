// The model's windows over the display classes: the covering presentation, the waiting screen and one
// picture renderer per session.

#include "app/viewer_application.h"

#include "viewer/display/monitor_presentation.h"
#include "viewer/display/monitor_screen_controller.h"
#include "viewer/display/monitor_screen_state.h"
#include "viewer/display/renderer.h"

namespace morvane::app {

using namespace viewer::model;

namespace {

// Owns the covering presentation behind the model's interface. The two other factories below need
// the concrete display object, which the interface does not offer, and reach it through
// presentation().
class PresentationControl final : public ModelPresentation {
  public:
    explicit PresentationControl(std::shared_ptr<platform::dispatch::Queue> mainQueue)
        : presentation_(std::make_unique<viewer::display::MonitorPresentation>(std::move(mainQueue))) {}

    void setFullscreen(bool fullscreen) override { presentation_->setFullscreen(fullscreen); }
    void setOnReport(std::function<void(const std::string&)> handler) override {
        // There is one handler slot, so a new handler replaces the earlier one.
        presentation_->onReport = std::move(handler);
    }
    // The reference is good only as long as this control lives, since the control is the sole
    // owner.
    viewer::display::MonitorPresentation& presentation() { return *presentation_; }

  private:
    std::unique_ptr<viewer::display::MonitorPresentation> presentation_;
};

// Forwards one session's pictures and cursor to its own renderer. It takes the presentation by
// reference and keeps no shared pointer to it, so it does not prolong the presentation's life.
class RendererControl final : public ModelRenderer {
  public:
    explicit RendererControl(viewer::display::MonitorPresentation& presentation)
        : renderer_(std::make_unique<viewer::display::Renderer>(presentation)) {}

    void show(bool activate) override { renderer_->show(activate); }
    void display(codec::TileUpdate update, viewer::ViewerEngine::RenderCompletion completion) override {
        // Both arguments are moved on, so neither the tiles nor the completion's captures are
        // copied here.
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

// Splits the model's calls in two: phase, seconds and problem go to the screen's state, while
// showing, hiding, closing and the escape handler go to the controller itself.
class WaitingScreenControl final : public ModelWaitingScreen {
  public:
    explicit WaitingScreenControl(viewer::display::MonitorPresentation& presentation)
        : screen_(presentation) {}

    viewer::MonitorStandby::Phase phase() const override { return screen_.state().phase(); }
    void setPhase(viewer::MonitorStandby::Phase phase) override { screen_.state().setPhase(phase); }
    std::optional<std::int64_t> seconds() const override { return screen_.state().seconds(); }
    void setSeconds(std::optional<std::int64_t> seconds) override { screen_.state().setSeconds(seconds); }
    void setProblem(std::optional<std::string> problem) override {
        screen_.state().setProblem(std::move(problem));
    }
    void show(bool activate) override { screen_.show(activate); }
    void hide() override { screen_.hide(); }
    void close() override { screen_.close(); }
    void setOnEscape(std::function<void()> handler) override { screen_.onEscape = std::move(handler); }

  private:
    // Mutable because the const getters phase() and seconds() also go through state().
    mutable viewer::display::MonitorScreenController screen_;
};

}  // namespace

void addDisplayServices(ViewerModelServices& services) {
    // The queue is copied into the factory now, so services.mainQueue must be set before
    // addDisplayServices() is called; a later change does not reach it.
    services.makePresentation = [mainQueue = services.mainQueue] {
        return std::make_shared<PresentationControl>(mainQueue);
    };
    services.makeWaitingScreen = [](const std::shared_ptr<ModelPresentation>& presentation) {
        // The cast is unchecked: the pointer must be non-null and come from makePresentation
        // above. Another ModelPresentation implementation would need its own waiting screen and
        // renderer factories.
        return std::make_shared<WaitingScreenControl>(
            static_cast<PresentationControl&>(*presentation).presentation());
    };
    services.makeRenderer = [](const std::shared_ptr<ModelPresentation>& presentation) {
        return std::make_unique<RendererControl>(
            static_cast<PresentationControl&>(*presentation).presentation());
    };
}

}  // namespace morvane::app

#pragma once

#include "codec/tile_update.h"
#include "link/cursor_image.h"
#include "link/cursor_position.h"
#include "viewer/viewer_engine.h"

#include <functional>
#include <memory>
#include <string>

namespace morvane::viewer::seams {

// The picture renderer as the Viewer model drives it: made when the first session needs it and kept
// for the sessions after it, on the main thread; every operation runs there.
class ModelRenderer {
  public:
    virtual ~ModelRenderer() = default;

    // Shows the picture window; with `activate` it also takes the keyboard focus.
    virtual void show(bool activate) = 0;
    // Draws one update at once; the completion runs exactly once, with no error after the GPU has
    // finished, or with the error (possibly on another thread).
    virtual void display(codec::TileUpdate update, ViewerEngine::RenderCompletion completion) = 0;
    // Ends a session's picture: hides the window and drops the picture; the window stays for the next.
    virtual void close() = 0;
    virtual void moveCursor(const link::CursorPosition& position) = 0;
    virtual void setCursor(const link::CursorImage& cursor) = 0;
    // Three lines for the support details.
    virtual std::string diagnosticDescription() const = 0;
    // Escape on the picture window.
    virtual void setOnEscape(std::function<void()> handler) = 0;
};

}  // namespace morvane::viewer::seams

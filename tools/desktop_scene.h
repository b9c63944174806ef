#pragma once

#include "tools/scene_canvas.h"

#include <cstdint>
#include <vector>

namespace morvane::tools {

// A moving test picture in BGRA that looks like a desktop at work: a gradient wallpaper, a top
// panel with a clock, windows with title bars and runs of text-like marks, an editor in which a
// line is being typed behind a blinking caret, and a window that slides along the screen. Each
// frame repaints only what moved, so a tile encoder finds a few tiles changed per frame, and they
// compress as a desktop's do. The same size always gives the same frames.
class DesktopScene {
  public:
    // 1...5120 x 1...2880; throws VarnoError "Invalid synthetic desktop size." otherwise.
    DesktopScene(std::int64_t width, std::int64_t height);

    // Paints the next frame and returns its pixels (width x 4 bytes per row). The first frame paints
    // everything; every later one differs from the one before.
    const std::uint8_t* next();

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    std::size_t stride() const { return static_cast<std::size_t>(width_) * 4; }

    // A window of the scene: where it stands, the seed of its title and text, and whether its body
    // is dark (the editor's).
    struct Window {
        SceneRect frame;
        std::uint32_t seed = 0;
        bool dark = false;
    };

  private:
    void paintBackground();
    void paintPanel();
    void paintWindow(SceneCanvas& canvas, const Window& window) const;
    SceneRect body(const Window& window) const;
    SceneRect movingFrame() const;
    void typeWord();
    void blinkCaret();

    std::int64_t width_;
    std::int64_t height_;
    // Glyph height and line pitch of text, the title bar's height and the panel's.
    std::int64_t text_;
    std::int64_t pitch_;
    std::int64_t title_;
    std::int64_t panel_;
    std::uint64_t frame_ = 0;
    // Everything but the sliding window; frames are this with the window painted over it.
    std::vector<std::uint8_t> background_;
    std::vector<std::uint8_t> pixels_;
    std::vector<Window> windows_;
    Window editor_;
    Window sliding_;
    // Where the next typed word goes, how many have been typed, and the caret as last painted.
    std::int64_t typeX_ = 0;
    std::int64_t typeLine_ = 0;
    std::int64_t lineWords_ = 0;
    std::uint32_t typed_ = 0;
    SceneRect caret_;
    // What changed in the background since the frame before, and the sliding window's last place.
    std::vector<SceneRect> changed_;
    SceneRect slidBefore_;
};

}  // namespace morvane::tools

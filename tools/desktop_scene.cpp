#include "tools/desktop_scene.h"

#include "link/protocol_limits.h"
#include "link/varno_error.h"

#include <algorithm>
#include <array>

namespace morvane::tools {

namespace {

constexpr std::uint32_t wallpaperTop = 0xFF1D3557u;
constexpr std::uint32_t wallpaperBottom = 0xFF5B2A86u;
constexpr std::uint32_t wallpaperRight = 0xFF2A7F8Fu;
constexpr std::uint32_t panelColour = 0xFF202124u;
constexpr std::uint32_t panelText = 0xFFD8D8D8u;
constexpr std::uint32_t shadowColour = 0xFF141420u;
constexpr std::uint32_t lightBody = 0xFFF7F7F5u;
constexpr std::uint32_t darkBody = 0xFF1E1E2Eu;
constexpr std::uint32_t caretColour = 0xFFE6E6E6u;
// Colours of code in the editor, as a highlighter gives them.
constexpr std::array<std::uint32_t, 5> codeColours{0xFFC6D0F5u, 0xFFCA9EE6u, 0xFFA6D189u, 0xFFE5C890u,
                                                   0xFF8CAAEEu};

SceneRect scaled(std::int64_t width, std::int64_t height, double x, double y, double w, double h) {
    const auto at = [](std::int64_t size, double share) {
        return static_cast<std::int64_t>(static_cast<double>(size) * share);
    };
    return {at(width, x), at(height, y), std::max<std::int64_t>(1, at(width, w)),
            std::max<std::int64_t>(1, at(height, h))};
}

SceneRect grown(SceneRect rect, std::int64_t by) {
    return {rect.x, rect.y, rect.width + by, rect.height + by};
}

}  // namespace

DesktopScene::DesktopScene(std::int64_t width, std::int64_t height) : width_(width), height_(height) {
    if (width < 1 || height < 1 || width > link::ProtocolLimits::maximumWidth ||
        height > link::ProtocolLimits::maximumHeight)
        throw link::VarnoError("Invalid synthetic desktop size.");
    text_ = std::clamp<std::int64_t>(height / 100, 3, 14);
    pitch_ = text_ * 2 - text_ / 3;
    title_ = text_ * 2 + 4;
    panel_ = text_ * 2;
    background_.assign(static_cast<std::size_t>(width * height * 4), 0);
    pixels_.assign(background_.size(), 0);
    windows_ = {
        {scaled(width, height, 0.05, 0.10, 0.44, 0.56), 11, false},
        {scaled(width, height, 0.60, 0.07, 0.34, 0.24), 23, false},
        {scaled(width, height, 0.38, 0.24, 0.54, 0.58), 37, true},
    };
    editor_ = windows_.back();
    sliding_ = {scaled(width, height, 0, 0.63, 0.22, 0.27), 53, false};
    // Below the panel, whose pulse is then the change of every frame where the screen is too small
    // for anything else to show.
    sliding_.frame.y = std::max(sliding_.frame.y, panel_);
}

SceneRect DesktopScene::body(const Window& window) const {
    const SceneRect& frame = window.frame;
    return {frame.x, frame.y + title_, frame.width, std::max<std::int64_t>(0, frame.height - title_)};
}

void DesktopScene::paintWindow(SceneCanvas& canvas, const Window& window) const {
    const SceneRect& frame = window.frame;
    const std::int64_t shadow = std::max<std::int64_t>(1, text_ / 3);
    canvas.fill({frame.x + shadow, frame.y + shadow, frame.width, frame.height}, shadowColour);
    const SceneRect bar{frame.x, frame.y, frame.width, std::min(title_, frame.height)};
    if (window.dark)
        canvas.gradient(bar, 0xFF3A3A4Au, 0xFF2C2C38u, 0xFF3A3A4Au);
    else
        canvas.gradient(bar, 0xFFEDEDEDu, 0xFFCFCFCFu, 0xFFEDEDEDu);
    const std::int64_t radius = std::max<std::int64_t>(1, title_ / 5);
    const std::array<std::uint32_t, 3> buttons{0xFFE0443Eu, 0xFFDEA123u, 0xFF1AAB29u};
    for (std::size_t i = 0; i < buttons.size(); ++i)
        canvas.disc(frame.right() - (static_cast<std::int64_t>(i) * 3 + 2) * radius, frame.y + title_ / 2,
                    radius, buttons[i]);
    canvas.line({frame.x + title_, frame.y + (title_ - text_) / 2, frame.width / 2, text_}, 3, window.seed,
                window.dark ? 0xFFB8B8C8u : 0xFF404040u);
    const SceneRect inside = body(window);
    canvas.fill(inside, window.dark ? darkBody : lightBody);
    // Half of the editor's lines are written; the rest are typed frame by frame.
    const std::int64_t lines = (inside.height - text_) / pitch_;
    const std::int64_t written = window.dark ? lines / 2 : lines;
    for (std::int64_t i = 0; i < written; ++i) {
        const std::uint32_t seed = window.seed * 977u + static_cast<std::uint32_t>(i) * 17u;
        const std::int64_t indent = window.dark ? (sceneHash(seed) % 4) * text_ * 2 : 0;
        const std::uint32_t colour = window.dark ? codeColours[sceneHash(seed + 1) % codeColours.size()]
                                                 : (i % 7 == 0 ? 0xFF1A5FB4u : 0xFF303030u);
        canvas.line({inside.x + text_ + indent, inside.y + text_ / 2 + i * pitch_,
                     inside.width - 2 * text_ - indent, text_},
                    2 + static_cast<std::int64_t>(sceneHash(seed + 2) % 12), seed, colour);
    }
}

void DesktopScene::paintBackground() {
    SceneCanvas canvas(background_.data(), width_, height_);
    canvas.gradient({0, 0, width_, height_}, wallpaperTop, wallpaperBottom, wallpaperRight);
    paintPanel();
    for (const auto& window : windows_)
        paintWindow(canvas, window);
    const SceneRect inside = body(editor_);
    typeLine_ = std::max<std::int64_t>(0, (inside.height - text_) / pitch_ / 2);
    typeX_ = inside.x + text_;
}

// The panel along the top: an activities button whose shade pulses with every frame, the names of
// a few menus and a clock that moves on every 60 frames.
void DesktopScene::paintPanel() {
    SceneCanvas canvas(background_.data(), width_, height_);
    const SceneRect activities{0, 0, panel_ * 4, panel_};
    const SceneRect clock{width_ - panel_ * 5, 0, panel_ * 5, panel_};
    if (frame_ <= 1) {
        canvas.fill({0, 0, width_, panel_}, panelColour);
        canvas.line({panel_ * 5, (panel_ - text_) / 2, width_ / 3, text_}, 4, 7, panelText);
    }
    canvas.fill(activities, frame_ % 2 ? 0xFF2E2F33u : 0xFF313236u);
    canvas.line({text_, (panel_ - text_) / 2, activities.width - text_, text_}, 1, 3, panelText);
    changed_.push_back(activities);
    if (frame_ > 1 && frame_ % 60 != 0) return;
    canvas.fill(clock, panelColour);
    canvas.line({clock.x + text_, (panel_ - text_) / 2, clock.width - text_, text_}, 2,
                static_cast<std::uint32_t>(frame_ / 60) * 5u + 101u, panelText);
    changed_.push_back(clock);
}

// One more word on the editor's current line, the next line when it is full, and the editor
// written over from the top once its last line is.
void DesktopScene::typeWord() {
    SceneCanvas canvas(background_.data(), width_, height_);
    const SceneRect inside = body(editor_);
    const std::uint32_t seed = 5003u + typed_++;
    const std::int64_t wordWidth = SceneCanvas::wordWidth(text_, seed);
    // Lines of code are short: each ends after a few words, or at the window's edge.
    const std::int64_t lineWords =
        2 + static_cast<std::int64_t>(sceneHash(5u * static_cast<std::uint32_t>(typeLine_)) % 8);
    if (lineWords_ >= lineWords || typeX_ + wordWidth > inside.right() - text_) {
        ++typeLine_;
        lineWords_ = 0;
        typeX_ = inside.x + text_ + (sceneHash(seed) % 3) * text_ * 2;
    }
    if (inside.y + text_ / 2 + (typeLine_ + 1) * pitch_ > inside.bottom()) {
        canvas.fill(inside, darkBody);
        changed_.push_back(inside);
        typeLine_ = 0;
        typeX_ = inside.x + text_;
    }
    const std::int64_t y = inside.y + text_ / 2 + typeLine_ * pitch_;
    canvas.word(typeX_, y, text_, seed, codeColours[sceneHash(seed) % codeColours.size()]);
    changed_.push_back({typeX_, y, wordWidth, text_});
    typeX_ += wordWidth + std::max<std::int64_t>(2, text_ / 2);
    ++lineWords_;
}

// The caret stands after the typed text, shown for ten frames and hidden for ten.
void DesktopScene::blinkCaret() {
    SceneCanvas canvas(background_.data(), width_, height_);
    const SceneRect inside = body(editor_);
    caret_ = canvas.clip({typeX_, inside.y + text_ / 2 + typeLine_ * pitch_ - text_ / 6,
                          std::max<std::int64_t>(1, text_ / 6), text_ + text_ / 3});
    caret_ = {caret_.x, caret_.y, std::min(caret_.width, inside.right() - caret_.x), caret_.height};
    if ((frame_ / 10) % 2 == 0) canvas.fill(caret_, caretColour);
    changed_.push_back(caret_);
}

// Slides to and fro along the lower part of the screen, a few pixels per frame.
SceneRect DesktopScene::movingFrame() const {
    const std::int64_t room = std::max<std::int64_t>(1, width_ - sliding_.frame.width);
    const std::int64_t speed = std::max<std::int64_t>(2, width_ / 320);
    const std::int64_t travelled =
        static_cast<std::int64_t>(frame_ % static_cast<std::uint64_t>(2 * room)) * speed;
    const std::int64_t along = travelled % (2 * room);
    SceneRect frame = sliding_.frame;
    frame.x = along < room ? along : 2 * room - along;
    return frame;
}

const std::uint8_t* DesktopScene::next() {
    ++frame_;
    changed_.clear();
    if (frame_ == 1) {
        paintBackground();
    } else {
        // The caret goes first: the next word is typed where it stood.
        SceneCanvas(background_.data(), width_, height_).fill(caret_, darkBody);
        changed_.push_back(caret_);
        paintPanel();
        if (frame_ % 2 == 0) typeWord();
    }
    blinkCaret();
    SceneCanvas canvas(pixels_.data(), width_, height_);
    const SceneCanvas background(background_.data(), width_, height_);
    if (frame_ == 1) {
        canvas.copyFrom(background, {0, 0, width_, height_});
    } else {
        for (const auto& rect : changed_)
            canvas.copyFrom(background, rect);
    }
    const std::int64_t shadow = std::max<std::int64_t>(1, text_ / 3);
    canvas.copyFrom(background, grown(slidBefore_, shadow));
    sliding_.frame = movingFrame();
    paintWindow(canvas, sliding_);
    slidBefore_ = sliding_.frame;
    return pixels_.data();
}

}  // namespace morvane::tools

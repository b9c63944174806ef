#pragma once

#include <QString>

#include <optional>

namespace morvane::app {

// The status line's title: the text itself up to 100 user-perceived characters, else its first 97
// followed by "…".
QString statusLineTitle(const QString& status);

// A title from data made safe for a menu item, where a lone "&" would mark a mnemonic.
QString menuTitleFromData(const QString& text);

// The controls content's height for a visible screen area of the given height: 80 points less,
// at most 700 and at least 200; 700 without a screen.
int controlsContentHeight(std::optional<int> visibleHeight);

}  // namespace morvane::app

#include "app/status_title.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace morvane::app {

QString statusLineTitle(const QString& status) {
    constexpr int shown = 100;
    constexpr int kept = 97;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, status);
    int characters = 0;
    qsizetype cut = -1;
    while (finder.toNextBoundary() != -1) {
        ++characters;
        if (characters == kept) cut = finder.position();
        if (characters > shown) return status.left(cut) + QStringLiteral("…");
    }
    return status;
}

QString menuTitleFromData(const QString& text) {
    QString doubled = text;
    return doubled.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

int controlsContentHeight(std::optional<int> visibleHeight) {
    constexpr int tallest = 700;
    // Without a floor, a visible area of 80 points or less would give a window of no height.
    constexpr int lowest = 200;
    if (!visibleHeight) return tallest;
    return std::max(lowest, std::min(*visibleHeight - 80, tallest));
}

}  // namespace morvane::app

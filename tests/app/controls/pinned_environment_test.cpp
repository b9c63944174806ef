#include <gtest/gtest.h>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QStringList>

namespace morvane::app::testing {
namespace {

// What the screenshots are drawn with must not depend on the fonts, locale or folders of the machine
// running them.
TEST(PinnedEnvironment, OffersOnlyTheDejaVuFacesAndResolvesTheGenericFamiliesToThem) {
    // Qt lists its generic names beside the installed families.
    QStringList families = QFontDatabase::families();
    families.removeIf([](const QString& family) {
        return QStringList({"Monospace", "Sans Serif", "Serif"}).contains(family);
    });
    families.sort();
    EXPECT_EQ(families.join(", ").toStdString(), "DejaVu Sans, DejaVu Sans Mono, DejaVu Serif");
    EXPECT_EQ(QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family().toStdString(),
              "DejaVu Sans Mono");
    EXPECT_EQ(QFontInfo(QFont("sans-serif")).family().toStdString(), "DejaVu Sans");
    EXPECT_EQ(QFontInfo(QFont("A family nobody has")).family().toStdString(), "DejaVu Sans");
}

TEST(PinnedEnvironment, UsesTheCLocaleAndPrivateUserFolders) {
    EXPECT_EQ(QLocale::system().name(), "C");
    for (auto location : {QStandardPaths::GenericConfigLocation, QStandardPaths::GenericDataLocation,
                          QStandardPaths::GenericCacheLocation, QStandardPaths::RuntimeLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        EXPECT_TRUE(folder.contains("/morvane-qt-test-")) << folder.toStdString();
    }
}

}  // namespace
}  // namespace morvane::app::testing

/*
 * Drives the real controls window through synthetic mouse clicks and checks both sides of it: the
 * QML items' state and what reaches a fake model. Each test gets a fresh model and view from the
 * fixture, finds items by object name and acts through QuickView. Changes made on the model's side
 * are announced with publish(), after which grab() lets bindings and layout settle before geometry
 * or pictures are read. Assertions then look at item properties, the model's recorded calls or the
 * clipboard.
 */
#include "tests/app/controls/fake_viewer_model.h"
#include "tests/app/controls/quick_fixture.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlProperty>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

namespace morvane::app::testing {
namespace {

// The window as a person uses it: clicks through QTest, and what the model receives.
class ControlsInteraction : public ::testing::Test {
  protected:
    // The order matters: the process setup registers the QML module that the view's source
    // imports, and the model is marked ready before the view reads it. The closing grab() lets the
    // first layout settle before a test looks items up.
    void SetUp() override {
        prepareQuick();
        model.gpuReady = true;
        view = QuickView::controls(&model);
        ASSERT_NE(view->root(), nullptr);
        view->grab();
    }

    int page() const { return view->root()->property("page").toInt(); }
    // Recognises a tab button by its having both a `current` and an `index` property. The result
    // follows child order, which the tests rely on when they take [0] as the first tab and [1] as
    // the second.
    QList<QQuickItem*> tabButtons() const {
        QList<QQuickItem*> buttons;
        for (QQuickItem* item : descendants(view->find("tabs")))
            if (item->property("current").isValid() && item->property("index").isValid())
                buttons.append(item);
        return buttons;
    }
    // `Accessible` is an attached QML property, so a plain property() call cannot see it.
    // QQmlProperty resolves the name, and needs the item's QML context to know the import.
    QString accessibleDescription(QQuickItem* item) const {
        return QQmlProperty::read(item, "Accessible.description", qmlContext(item)).toString();
    }
    // The clickable header is taken to be the disclosure's first child item; value(0) gives null,
    // not a crash, when there are no children.
    QQuickItem* header(const char* disclosure) const { return view->find(disclosure)->childItems().value(0); }

    // Declared before the view because members are destroyed in reverse order: the QML bound to
    // the model is gone before the model is.
    FakeViewerModel model;
    std::unique_ptr<QuickView> view;
};

TEST_F(ControlsInteraction, TabsSelectPagesAndReportTheSelectedTabAgain) {
    // The signal is declared in QML, so there is no C++ member pointer to name and the string form
    // is used. The spy has to exist before the first click to count it.
    QSignalSpy selected(view->find("tabs"), SIGNAL(selected(int)));
    const QList<QQuickItem*> tabs = tabButtons();
    ASSERT_EQ(tabs.size(), 2);
    view->click(tabs[1]);
    EXPECT_EQ(page(), 1);
    EXPECT_TRUE(view->find("helpPage")->isVisible());
    EXPECT_FALSE(view->find("displayPage")->isVisible());
    view->click(tabs[1]);
    EXPECT_EQ(page(), 1);
    // Two clicks on the same tab give two signals, though the page changed only once: a repeated
    // selection is reported as well.
    ASSERT_EQ(selected.count(), 2);
    EXPECT_EQ(selected[1][0].toInt(), 1);
    view->click(tabs[0]);
    EXPECT_EQ(page(), 0);
    EXPECT_TRUE(tabs[0]->property("current").toBool());
    // A selection that names no tab shows none selected (and any page but 0 is help).
    view->root()->setProperty("page", -1);
    for (QQuickItem* tab : tabs) {
        EXPECT_FALSE(tab->property("current").toBool());
        EXPECT_FALSE(QQmlProperty::read(tab, "Accessible.selected", qmlContext(tab)).toBool());
    }
    EXPECT_TRUE(view->find("helpPage")->isVisible());
}

TEST_F(ControlsInteraction, TabsWithFewerSymbolsThanTitlesShowTheTitleAlone) {
    QuickView bar(
        "ControlTabs { titles: [\"One\", \"Two\", \"Three\"]; symbols: [\"display\"]; selection: 2 }",
        {400, 50});
    const QImage image = bar.grab();
    keep(image, "tabs-fewer-symbols");
    // An item with a `parts` property counts as a symbol. Three titles with one symbol name must
    // leave exactly one visible, and no empty placeholder for the other two tabs.
    int symbols = 0;
    for (QQuickItem* item : descendants(bar.root()))
        if (item->property("parts").isValid() && item->isVisible()) ++symbols;
    EXPECT_EQ(symbols, 1);
    QuickView empty("ControlTabs { titles: []; symbols: [] }", {300, 40});
    EXPECT_EQ(empty.root()->implicitHeight(), 10);
}

TEST_F(ControlsInteraction, DisclosuresToggleAndReportTheirState) {
    view->root()->setProperty("page", 1);
    // The help page has to be showing before the clicks, since click() fails on an invisible item.
    view->grab();
    for (const char* name : {"advancedDiagnostics", "displayCheck"}) {
        SCOPED_TRACE(name);
        QQuickItem* disclosure = view->find(name);
        ASSERT_NE(disclosure, nullptr);
        EXPECT_FALSE(disclosure->property("expanded").toBool());
        EXPECT_EQ(accessibleDescription(header(name)), "Collapsed");
        view->click(header(name));
        EXPECT_TRUE(disclosure->property("expanded").toBool());
        EXPECT_EQ(accessibleDescription(header(name)), "Expanded");
    }
    view->grab();
    // Closing one section must leave the other open: each keeps its own state, and they do not act
    // as an accordion.
    view->click(header("advancedDiagnostics"));
    EXPECT_FALSE(view->find("advancedDiagnostics")->property("expanded").toBool());
    EXPECT_TRUE(view->find("displayCheck")->property("expanded").toBool());
}

TEST_F(ControlsInteraction, ActionsReachTheModel) {
    view->click("showDisplay");
    EXPECT_EQ(model.showDisplayCalls, 1);
    view->click("keepAwake");
    // The first click is expected to switch it off, so the test depends on the fake starting with
    // keepAwake on.
    EXPECT_FALSE(model.keepAwake);
    EXPECT_TRUE(view->find("keepAwakeFootnote")->property("text").toString().startsWith("Without a signal"));
    view->click("keepAwake");
    EXPECT_TRUE(model.keepAwake);
    EXPECT_TRUE(view->find("keepAwakeFootnote")->property("text").toString().startsWith("Recommended."));
    // The model's own change moves the switch.
    model.keepAwake = false;
    // Assigning the field does not by itself tell QML anything, so publish() has to follow each
    // direct change.
    model.publish();
    EXPECT_FALSE(view->find("keepAwake")->property("checked").toBool());

    view->root()->setProperty("page", 1);
    view->find("advancedDiagnostics")->setProperty("expanded", true);
    view->find("displayCheck")->setProperty("expanded", true);
    view->grab();
    view->click("refreshConnection");
    EXPECT_EQ(model.refreshCalls, 1);
    // The count is still 1 from the start of the test, so refreshing did not also trigger the
    // display action.
    EXPECT_EQ(model.showDisplayCalls, 1);
}

TEST_F(ControlsInteraction, CopiesPutOnePlainTextOnTheClipboard) {
    model.discoveryDiagnostic = "en7: fe80::1";
    model.status = "Ready. The laptop connects automatically over the cable.";
    model.gpuCheck = "Morvane Viewer dev\nGPU decoder check failed: no.";
    model.publish();
    view->root()->setProperty("page", 1);
    view->find("advancedDiagnostics")->setProperty("expanded", true);
    view->find("displayCheck")->setProperty("expanded", true);
    view->grab();
    // A known old text makes a copy button that does nothing fail here, instead of passing on
    // whatever the clipboard held before.
    QGuiApplication::clipboard()->setText("old");
    view->click("copyDiagnostics");
    EXPECT_EQ(
        QGuiApplication::clipboard()->text(),
        "en7: fe80::1\nStatus: Ready. The laptop connects automatically over the cable.\nCable service: "
        "false\n" +
            model.powerDiagnostic + "\n" + model.focusDiagnostic + "\nDisplay events: none yet.");
    // The second copy must replace the clipboard's text entirely, with nothing left of the
    // diagnostics copied just before.
    view->click("copyDisplayCheck");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), model.gpuCheck);
}

TEST_F(ControlsInteraction, HidingAndShowingKeepsPageAndSections) {
    view->click(tabButtons()[1]);
    view->click(header("displayCheck"));
    view->window().hide();
    // Lets the hide take effect before the window is shown again; otherwise the two requests could
    // be handled together and nothing would be tested.
    QCoreApplication::processEvents();
    view->window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view->window()));
    EXPECT_EQ(page(), 1);
    EXPECT_TRUE(view->find("displayCheck")->property("expanded").toBool());
    EXPECT_FALSE(view->find("advancedDiagnostics")->property("expanded").toBool());
}

TEST_F(ControlsInteraction, LongAndMarkedUpTextsShowLiterallyAndGrowThePage) {
    // 606 characters without a space, so wrapping at word boundaries alone could not fit it into
    // the width.
    const QString unbroken = "fe80::" + QString(600, QChar('a'));
    model.discoveryDiagnostic = "<b>en7</b> " + unbroken;
    model.status = "<i>Closed</i> " + QString(40, QChar('x')).repeated(10);
    model.publish();
    view->root()->setProperty("page", 1);
    view->find("advancedDiagnostics")->setProperty("expanded", true);
    view->grab();
    QQuickItem* diagnostic = view->find("discoveryDiagnostic");
    QQuickItem* scroll = view->find("scroll");
    QQuickItem* content = scroll->property("contentItem").value<QQuickItem*>();
    // Places the diagnostic 60 below the top of the viewport so the saved picture shows it; the
    // checks below do not depend on this position.
    scroll->setProperty("contentY", diagnostic->mapToItem(content, QPointF(0, 0)).y() - 60);
    keep(view->grab(), "help-long-texts");
    EXPECT_EQ(diagnostic->property("textFormat").toInt(), 0);  // Text.PlainText
    EXPECT_FALSE(diagnostic->property("truncated").toBool());
    EXPECT_GT(diagnostic->property("lineCount").toInt(), 5);
    // Half a unit of slack absorbs rounding in the text layout. Together with the height check
    // below, this shows that the text neither spills sideways nor runs past its own item.
    EXPECT_LE(diagnostic->property("contentWidth").toDouble(), diagnostic->width() + 0.5);
    EXPECT_GE(diagnostic->height(), diagnostic->property("contentHeight").toDouble());
    EXPECT_GT(scroll->property("contentHeight").toDouble(), scroll->height());

    view->root()->setProperty("page", 0);
    view->grab();
    QQuickItem* status = view->find("status");
    EXPECT_EQ(status->property("text").toString(), model.status);
    EXPECT_GT(status->property("lineCount").toInt(), 2);
    EXPECT_FALSE(status->property("truncated").toBool());
}

TEST_F(ControlsInteraction, EachPageKeepsItsScrollPositionAndAPageShownFirstStartsAtItsTop) {
    // Short enough that both pages scroll.
    view = QuickView::controls(&model, {560, 420});
    view->grab();
    QQuickItem* scroll = view->find("scroll");
    const auto contentY = [&] { return scroll->property("contentY").toDouble(); };
    // The largest valid contentY, which is the content's height less the visible height. The
    // assertion after it makes sure there is real scrolling to remember.
    const double displayRoom = scroll->property("contentHeight").toDouble() - scroll->height();
    ASSERT_GT(displayRoom, 60);
    scroll->setProperty("contentY", displayRoom);
    view->grab();

    view->click(tabButtons()[1]);
    // Both pages share this one scroll item, so without a position kept for each page the help
    // page would open at the display page's offset.
    EXPECT_EQ(contentY(), 0);
    QQuickItem* title = nullptr;
    for (QQuickItem* item : descendants(view->find("helpPage")))
        if (item->property("text").toString() == "Keep it simple." && !title) title = item;
    ASSERT_NE(title, nullptr);
    EXPECT_GE(title->mapToItem(scroll, QPointF(0, 0)).y(), 0);
    scroll->setProperty("contentY", 50);
    view->grab();

    view->click(tabButtons()[0]);
    EXPECT_EQ(contentY(), displayRoom);
    view->click(tabButtons()[1]);
    EXPECT_EQ(contentY(), 50);
}

// Every text a person can read on either page, with every section open and keep-awake both ways,
// names only what this desktop has.
TEST_F(ControlsInteraction, NoTextNamesWhatTheLinuxDesktopLacks) {
    QStringList shown;
    // Keep-awake on and off times two pages gives four passes, because the footnote's wording
    // changes with the switch.
    for (bool keepAwake : {true, false}) {
        model.keepAwake = keepAwake;
        model.publish();
        for (int page : {0, 1}) {
            view->root()->setProperty("page", page);
            for (const char* section : {"advancedDiagnostics", "displayCheck"})
                view->find(section)->setProperty("expanded", true);
            view->grab();
            for (QQuickItem* item : descendants(view->root()))
                for (const char* property : {"text", "title"})
                    if (item->isVisible() && item->property(property).canConvert<QString>())
                        shown.append(item->property(property).toString());
        }
    }
    // Guards the loop below, which would pass trivially on an empty list: a text known to be on
    // screen must have been collected.
    EXPECT_GT(shown.filter("Ctrl+Q").size(), 0);
    // The match is a case-sensitive substring search, so a longer word such as "Docked" would fail
    // too.
    for (const char* absent : {"macOS", "⌘", "System Preferences", "System Settings", "FileVault", "Metal",
                               "menu bar", "Dock", "Lock Screen", ".app", "Finder"})
        for (const QString& text : shown)
            EXPECT_FALSE(text.contains(absent)) << text.toStdString();
}

}  // namespace
}  // namespace morvane::app::testing

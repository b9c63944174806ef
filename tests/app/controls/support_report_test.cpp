/*
 * Exercises the support report from the button in the help page down to the file, the clipboard
 * and the dialog, then the sources of display and GPU facts. The first fixture puts a recording
 * fake behind the page, so a test can set each state by hand and see which calls the clicks cause.
 * The derived fixture swaps in a real report that writes to a temporary folder, and catches file
 * URLs that would otherwise open on the desktop. The remaining tests need no view: they query the
 * X server and the GPU directly, or replace them with nothing or with a scripted lookup.
 */
#include "app/controls/desktop_display_inventory.h"
#include "app/controls/gpu_device_info.h"
#include "app/controls/support_diagnostics_object.h"
#include "platform/gpu/device.h"
#include "tests/app/controls/fake_support_report.h"
#include "tests/app/controls/fake_viewer_model.h"
#include "tests/app/controls/quick_fixture.h"
#include "viewer/display/qt_main_queue.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

namespace morvane::app::testing {
namespace {

// The help page's support block over a report, clicked as a person does, with the advanced
// section open and scrolled into the picture.
class SupportReportBlock : public ::testing::Test {
  protected:
    void SetUp() override {
        prepareQuick();
        view = QuickView::controls(&model);
        // A fatal failure in SetUp keeps the test body from running, so tests can use the root
        // without checking it again.
        ASSERT_NE(view->root(), nullptr);
    }

    // Replaces the report that the view was built with; the caller keeps ownership. The first grab
    // lets the opened section take its place, because the scroll position is measured from the
    // layout.
    void show(QObject* support) {
        view->root()->setProperty("support", QVariant::fromValue(support));
        view->root()->setProperty("page", 1);
        view->find("advancedDiagnostics")->setProperty("expanded", true);
        view->grab();
        QQuickItem* scroll = view->find("scroll");
        QQuickItem* content = scroll->property("contentItem").value<QQuickItem*>();
        // Leaves 20 units above the block, the same margin that click() uses.
        scroll->setProperty("contentY",
                            view->find("supportReport")->mapToItem(content, QPointF(0, 0)).y() - 20);
        view->grab();
    }

    // Visibility here includes that of the parents, so an item in a hidden row counts as hidden.
    // The three helpers dereference the result of find(), so the name must exist.
    bool shown(const char* name) const { return view->find(name)->isVisible(); }
    bool enabled(const char* name) const { return view->find(name)->isEnabled(); }
    QString text(const char* name) const { return view->find(name)->property("text").toString(); }
    // Counts direct children only, so a row of buttons counts as one.
    int shownChildren() const {
        int count = 0;
        for (QQuickItem* child : view->find("supportReport")->childItems())
            count += child->isVisible() ? 1 : 0;
        return count;
    }

    // Declared before the view, so it is destroyed after it and the view's pointer to it stays
    // valid.
    FakeViewerModel model;
    std::unique_ptr<QuickView> view;
};

TEST_F(SupportReportBlock, FollowsTheReportThroughItsStates) {
    FakeSupportReport report;
    show(&report);
    // No report yet: the title, the footnote and the create button only.
    EXPECT_EQ(shownChildren(), 3);
    EXPECT_EQ(text("createReport"), "Create diagnostic report");
    EXPECT_TRUE(enabled("createReport"));
    EXPECT_FALSE(shown("reportMessage"));
    EXPECT_FALSE(shown("reportActions"));

    // Pressing create asks for a Viewer report with the model's details as they are at the press.
    model.status = "Listening on the cable.";
    // The new status was not published, so the details below can hold it only if they are read at
    // the press: "Listening on the cable." and then "Checking cable interfaces…".
    view->click("createReport");
    ASSERT_EQ(report.calls, QStringList{"create Viewer|" + model.supportDetails()});
    view->grab();
    EXPECT_EQ(text("createReport"), "Collecting…");
    EXPECT_FALSE(enabled("createReport"));
    EXPECT_EQ(text("reportMessage"), "Collecting setup and connection details…");
    EXPECT_FALSE(shown("reportActions"));

    // Done: the button again, the outcome, and the row for the report.
    report.busy = false;
    report.message = "Report saved on this Mac. Nothing was uploaded.";
    report.reportText = "{\n  \"role\": \"Viewer\"\n}";
    // The fields above were written directly, so the page learns of them through this call.
    report.publish();
    view->grab();
    EXPECT_EQ(text("createReport"), "Create diagnostic report");
    EXPECT_TRUE(enabled("createReport"));
    // The title, the footnote, the button, the message and the row of actions.
    EXPECT_EQ(shownChildren(), 5);
    for (const char* action : {"reviewReport", "saveReportCopy", "copyReport"}) {
        EXPECT_TRUE(shown(action)) << action;
        EXPECT_TRUE(enabled(action)) << action;
    }
    EXPECT_EQ(text("saveReportCopy"), "Save a copy…");

    // Collecting again after a report: the row stays, disabled, and clicks on it reach nothing.
    view->click("createReport");
    view->grab();
    for (const char* action : {"reviewReport", "saveReportCopy", "copyReport"}) {
        EXPECT_TRUE(shown(action)) << action;
        EXPECT_FALSE(enabled(action)) << action;
        // click() requires a visible item but not an enabled one, so these presses do reach the
        // buttons' positions.
        view->click(action);
    }
    // The two calls are the two creates; three presses on the disabled row added none.
    EXPECT_EQ(report.calls.size(), 2);

    // An empty message shows no line at all.
    report.busy = false;
    report.message.clear();
    report.publish();
    view->grab();
    EXPECT_FALSE(shown("reportMessage"));
    // One less than before, as the message is gone. The row stays because reportText still holds
    // the earlier report.
    EXPECT_EQ(shownChildren(), 4);
    view->click("reviewReport");
    view->click("saveReportCopy");
    view->click("copyReport");
    // Skips the two creates recorded earlier.
    EXPECT_EQ(report.calls.mid(2), (QStringList{"review", "saveCopy", "copy"}));
}

// Compares the pointer before and after a change of page, since a new report would lose what the
// first one had collected. The cast also shows that the view was given a real report, not a fake.
TEST_F(SupportReportBlock, ViewKeepsOneReportForItsLife) {
    auto* first = view->root()->property("support").value<QObject*>();
    ASSERT_NE(qobject_cast<SupportDiagnosticsObject*>(first), nullptr);
    view->root()->setProperty("page", 1);
    view->grab();
    view->root()->setProperty("page", 0);
    view->grab();
    EXPECT_EQ(view->root()->property("support").value<QObject*>(), first);
}

// A real report over a temporary folder and a quick command, reviewed, copied and saved.
class SupportReportOperations : public SupportReportBlock {
  protected:
    void SetUp() override {
        SupportReportBlock::SetUp();
        ASSERT_TRUE(folder.isValid());
        diagnostics::SupportDiagnostics::Environment environment;
        environment.mainQueue = viewer::display::QtMainQueue::create("test.support");
        environment.folder = QFile::encodeName(folder.filePath("reports")).toStdString();
        // A single harmless command gives the report a known line to look for, "cable up",
        // whatever the machine's own setup.
        environment.commands = std::vector<platform::process::FixedCommand>{{"/usr/bin/echo", {"cable up"}}};
        report = std::make_unique<SupportDiagnosticsObject>(std::move(environment));
        // Qt calls the slot by the name given here, so renaming UrlOpener::open would break this
        // without a compile error. The handler applies to the whole process, which is why TearDown
        // removes it.
        QDesktopServices::setUrlHandler("file", &opener, "open");
    }
    void TearDown() override { QDesktopServices::unsetUrlHandler("file"); }

    void makeReport() {
        show(report.get());
        view->click("createReport");
        // The report is busy as soon as the click returns and finishes later, through the event
        // loop that the wait keeps running.
        EXPECT_TRUE(report->busy());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !report->busy(); }, 20'000));
        ASSERT_EQ(report->message(), "Report saved on this Mac. Nothing was uploaded.");
        // Lets the row of actions appear, so that the tests can click in it straight away.
        view->grab();
    }

    // Members are destroyed in reverse order, so the report is gone before the opener and before
    // the folder is deleted.
    QTemporaryDir folder;
    UrlOpener opener;
    std::unique_ptr<SupportDiagnosticsObject> report;
};

TEST_F(SupportReportOperations, ReviewOpensTheSavedFileAndNothingWithoutOne) {
    // Before a report exists, reviewing opens nothing instead of an empty address.
    report->review();
    EXPECT_TRUE(opener.opened.isEmpty());
    makeReport();
    view->click("reviewReport");
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(opener.opened[0], report->savedURL());
    EXPECT_TRUE(QFile::exists(report->savedURL().toLocalFile()));
}

TEST_F(SupportReportOperations, CopyReplacesTheClipboardWithTheReport) {
    makeReport();
    // Different text is put there first, so the check can't pass on something left by an earlier
    // copy.
    QGuiApplication::clipboard()->setText("something held before");
    view->click("copyReport");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), report->reportText());
    EXPECT_TRUE(report->reportText().contains("cable up"));
}

// Skips hidden dialogs, since a closed one may still be among the top-level widgets. Returns null
// when none is open.
QFileDialog* openDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

TEST_F(SupportReportOperations, SaveACopyOffersTheReportsNameAndWritesWhereChosen) {
    report->saveCopy();
    EXPECT_EQ(openDialog(), nullptr);
    makeReport();
    view->click("saveReportCopy");
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // The dialog doesn't block, so the click returns and the test can operate it.
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    const QString name = QFileInfo(report->savedURL().toLocalFile()).fileName();
    EXPECT_EQ(dialog->findChild<QLineEdit*>()->text(), name);

    const QString chosen = folder.filePath("my copy.json");
    dialog->selectFile(chosen);
    // Called by name because accept() is protected in QFileDialog. Both live on this thread, so it
    // has finished before the message is checked.
    QMetaObject::invokeMethod(dialog, "accept");
    EXPECT_EQ(report->message(), "Report copied to my copy.json.");
    QFile copy(chosen);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(copy.readAll()), report->reportText());

    // A cancelled dialog changes nothing.
    view->click("saveReportCopy");
    ASSERT_NE(openDialog(), nullptr);
    // The message still names the first copy afterwards, so cancelling neither clears nor replaces
    // it.
    openDialog()->reject();
    EXPECT_EQ(report->message(), "Report copied to my copy.json.");
}

// The screens under the test's X server, which has one output and RandR.
TEST(DesktopDisplayInventory, DescribesTheXServersScreenAndOutput) {
    DesktopDisplayInventory inventory;
    const auto screens = inventory.screens();
    ASSERT_EQ(screens.size(), 1u);
    ASSERT_TRUE(screens[0].displayNumber.has_value());
    EXPECT_EQ(screens[0].backingScaleFactor, 1.0);
    // Qt's own idea of the screen is the yardstick, so the test doesn't depend on the server's
    // resolution. At a scale of 1.0, pixel and logical widths agree.
    const QSize size = QGuiApplication::primaryScreen()->size();
    const auto mode = inventory.currentMode(*screens[0].displayNumber);
    ASSERT_TRUE(mode.has_value());
    EXPECT_EQ(mode->pixelWidth, std::uint64_t(size.width()));
    EXPECT_EQ(mode->pixelHeight, std::uint64_t(size.height()));
    EXPECT_EQ(mode->width, std::uint64_t(size.width()));
    // A number that belongs to no screen gives no mode, rather than that of the default screen.
    EXPECT_FALSE(inventory.currentMode(*screens[0].displayNumber + 1000).has_value());

    const auto online = inventory.onlineDisplays(32);
    ASSERT_TRUE(online.has_value());
    ASSERT_EQ(online->size(), 1u);
    EXPECT_EQ((*online)[0].id, *screens[0].displayNumber);
    EXPECT_FALSE((*online)[0].builtIn);
    EXPECT_EQ((*online)[0].mirrors, 0u);
    EXPECT_EQ((*online)[0].bounds.width, size.width());
    EXPECT_EQ((*online)[0].bounds.height, size.height());
    // A limit of 0 gives a list with nothing in it, which differs from having no list at all, as
    // in the next test.
    EXPECT_TRUE(inventory.onlineDisplays(0)->empty());
}

// The screen itself is still reported. What is missing is its number, and without the connection
// the list of displays is absent, not empty.
TEST(DesktopDisplayInventory, WithoutAnXConnectionScreensHaveNoNumberAndThereIsNoList) {
    DesktopDisplayInventory inventory(nullptr);
    const auto screens = inventory.screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_FALSE(screens[0].displayNumber.has_value());
    EXPECT_FALSE(inventory.onlineDisplays(32).has_value());
}

// Matching respects case, so "edp-1" is not built in. "DP-1" is external although "eDP-1" contains
// it, and the hyphen is optional, as "eDP1" shows.
TEST(DesktopDisplayInventory, BuiltInPanelsAreNamedEdpLvdsOrDsi) {
    for (const auto& [name, builtIn] : std::vector<std::pair<const char*, bool>>{{"eDP-1", true},
                                                                                 {"eDP1", true},
                                                                                 {"LVDS-1", true},
                                                                                 {"DSI-1", true},
                                                                                 {"HDMI-1", false},
                                                                                 {"DP-1", false},
                                                                                 {"edp-1", false},
                                                                                 {"screen", false},
                                                                                 {"", false}})
        EXPECT_EQ(DesktopDisplayInventory::isBuiltInOutputName(name), builtIn) << name;
}

// The GPU's name is looked up until a device opens, then kept; a driver that fails gives none.
TEST(GpuDeviceInfo, KeepsTheNameOnceADeviceOpened) {
    int lookups = 0;
    std::shared_ptr<platform::gpu::Device> device;
    // The lambda captures by reference, so it sees the device assigned further down. Its first
    // call throws and its second returns a null device; both must give no name without ending the
    // search.
    GpuDeviceInfo info([&] {
        ++lookups;
        if (lookups == 1) throw std::runtime_error("driver failed");
        return device;
    });
    EXPECT_FALSE(info.defaultDeviceName().has_value());
    EXPECT_FALSE(info.defaultDeviceName().has_value());
    device = platform::gpu::Device::systemDefault();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(info.defaultDeviceName(), device->name());
    device.reset();
    // The device is released and the name is still there, so it comes from what was kept and not
    // from another lookup.
    EXPECT_FALSE(info.defaultDeviceName().value_or("").empty());
    // One lookup threw, one found no device and one succeeded. The fourth request added none.
    EXPECT_EQ(lookups, 3);
}

}  // namespace
}  // namespace morvane::app::testing

/*
 * Presents a shared support report to QML, turning its values into Qt types and its change notices
 * into signals. The report belongs to a shared_ptr, because a running collection or an open save
 * dialog may need it longer than this object lives. Requests go down through create() and
 * saveCopy(); results come back through the observer, whose signals make QML read the getters
 * again.
 */
#include "app/controls/support_diagnostics_object.h"

#include "app/controls/control_kit.h"
#include "app/controls/desktop_display_inventory.h"
#include "app/controls/gpu_device_info.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>

namespace morvane::app {

namespace {

// The display inventory takes the application's X connection as it is constructed, so the
// QGuiApplication must exist by now.
diagnostics::SupportDiagnostics::Environment desktopEnvironment(
    std::shared_ptr<platform::dispatch::Queue> mainQueue) {
    diagnostics::SupportDiagnostics::Environment environment;
    environment.mainQueue = std::move(mainQueue);
    environment.displays = std::make_shared<DesktopDisplayInventory>();
    environment.graphics = std::make_shared<GpuDeviceInfo>();
    return environment;
}

// Passes the length along, so the text is not cut at an embedded null character.
QString text(const std::string& value) {
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

// Paths are bytes in the file system's encoding, which decodeName turns into text; saveCopy() goes
// the other way with encodeName.
QUrl fileUrl(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path.string())));
}

}  // namespace

SupportDiagnosticsObject::SupportDiagnosticsObject(std::shared_ptr<platform::dispatch::Queue> mainQueue,
                                                   QObject* parent)
    : SupportDiagnosticsObject(desktopEnvironment(std::move(mainQueue)), parent) {}

SupportDiagnosticsObject::SupportDiagnosticsObject(diagnostics::SupportDiagnostics::Environment environment,
                                                   QObject* parent)
    : QObject(parent), diagnostics_(diagnostics::SupportDiagnostics::make(std::move(environment))) {
    using Property = diagnostics::SupportDiagnostics::Property;
    // The report lives on while a collection runs; its observers are called on the main thread,
    // where this object is also destroyed, so removing the observer there is enough.
    observer_ = diagnostics_->addObserver([this](Property property) {
        // The signals carry no value; each one only tells QML which getter to call again.
        switch (property) {
            case Property::busy:
                emit busyChanged();
                break;
            case Property::message:
                emit messageChanged();
                break;
            case Property::reportText:
                emit reportTextChanged();
                break;
            case Property::savedURL:
                emit savedURLChanged();
                break;
        }
    });
}

SupportDiagnosticsObject::~SupportDiagnosticsObject() {
    // The observer captures `this`, and the report can outlive this object, so a notice after
    // destruction would reach a dead pointer if it stayed registered.
    diagnostics_->removeObserver(observer_);
}

bool SupportDiagnosticsObject::busy() const {
    return diagnostics_->busy();
}

QString SupportDiagnosticsObject::message() const {
    return text(diagnostics_->message());
}

QString SupportDiagnosticsObject::reportText() const {
    return text(diagnostics_->reportText());
}

QUrl SupportDiagnosticsObject::savedURL() const {
    const auto& saved = diagnostics_->savedURL();
    // An empty QUrl stands for no saved file, and review() tests for exactly that.
    return saved ? fileUrl(*saved) : QUrl();
}

void SupportDiagnosticsObject::create(const QString& role, const QString& details) {
    diagnostics_->create(role.toStdString(), details.toStdString());
}

void SupportDiagnosticsObject::copy() const {
    replaceClipboardText(reportText());
}

void SupportDiagnosticsObject::review() const {
    const QUrl file = savedURL();
    if (!file.isEmpty()) QDesktopServices::openUrl(file);
}

void SupportDiagnosticsObject::saveCopy() {
    const auto name = diagnostics_->copyName();
    if (!name) return;
    // The dialog has no parent, so it survives this object; WA_DeleteOnClose then makes it free
    // itself once it is closed.
    auto* dialog = new QFileDialog(nullptr, QString(), QDir::homePath());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("JSON (*.json)"));
    dialog->setDefaultSuffix(QStringLiteral("json"));
    dialog->selectFile(text(*name));
    // The dialog holds the report until the user has answered, even when this object is gone.
    connect(dialog, &QFileDialog::fileSelected, dialog, [report = diagnostics_](const QString& file) {
        // The dialog is also the connection's context object, so this handler and its hold on the
        // report go away together with it.
        if (!file.isEmpty()) report->saveCopy(QFile::encodeName(file).toStdString());
    });
    // show() returns at once and leaves the event loop running, so the choice arrives later
    // through fileSelected; cancelling saves nothing.
    dialog->show();
}

}  // namespace morvane::app

#include "app/qt_shell_desktop.h"

#include "app/tray_availability.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>

namespace morvane::app {
namespace {

// A titled window with a close button only, sized to its content. Closing hides it, so the page
// and the sections the user opened stay as they were for the next showing.
class QuickControlsWindow : public QQuickWindow, public ControlsWindow {
  public:
    // `menu`, when given, pops up on a right-click: the status menu's one way in without a tray.
    QuickControlsWindow(const QString& title, QQuickItem* content, QMenu* menu) : menu_(menu) {
        setTitle(title);
        setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        QSize size(560, 700);
        if (content) {
            content->setParentItem(contentItem());
            size = QSize(static_cast<int>(content->width()), static_cast<int>(content->height()));
        }
        setMinimumSize(size);
        setMaximumSize(size);
        resize(size);
        if (QScreen* shown = QGuiApplication::primaryScreen())
            setPosition(shown->availableGeometry().center() - QPoint(size.width() / 2, size.height() / 2));
    }

    void show() override {
        setWindowStates(windowStates() & ~Qt::WindowMinimized);
        QQuickWindow::show();
        raise();
        requestActivate();
    }
    void hide() override { QQuickWindow::hide(); }
    bool isVisible() const override { return QQuickWindow::isVisible(); }

  protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        QQuickWindow::hide();
        if (onClose) onClose();
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (menu_ && event->button() == Qt::RightButton) {
            menu_->popup(event->globalPosition().toPoint());
            event->accept();
            return;
        }
        QQuickWindow::mousePressEvent(event);
    }

  private:
    QMenu* menu_;
};

}  // namespace

QtShellDesktop::QtShellDesktop() = default;
QtShellDesktop::~QtShellDesktop() = default;

void QtShellDesktop::alert(const QString& message, const QString& informative) {
    QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), message);
    box.setInformativeText(informative);
    // The waiting screen is kept above other windows and is up by now; the alert must stay in
    // sight above it until it is answered.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

void QtShellDesktop::installStatusItem(QMenu* menu, const QString& title, const QString& /*symbol*/) {
    menu_ = menu;
    // Made only once a tray exists: Qt settles on a tray at the first icon and never looks again.
    TrayAvailability::shared().whenAvailable(menu, [this, menu, title] {
        // The mark is drawn here, so it always exists and the named symbol is never needed.
        tray_ = std::make_unique<QSystemTrayIcon>(statusMark());
        tray_->setToolTip(title);
        tray_->setContextMenu(menu);
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated, menu,
                         [menu](QSystemTrayIcon::ActivationReason why) {
                             if (why == QSystemTrayIcon::Trigger) menu->popup(QCursor::pos());
                         });
        tray_->show();
    });
}

std::unique_ptr<ControlsWindow> QtShellDesktop::makeControlsWindow(
    const QString& title, const std::function<QQuickItem*()>& makeContent) {
    QMenu* withoutTray = TrayAvailability::shared().available() ? nullptr : menu_;
    return std::make_unique<QuickControlsWindow>(title, makeContent ? makeContent() : nullptr, withoutTray);
}

void QtShellDesktop::activate() {
    // X11 has no application activation; the window being shown asks for the keyboard itself.
}

void QtShellDesktop::exit(int code) {
    QCoreApplication::exit(code);
}

QIcon statusMark() {
    // A mid-tone grey, about as far in contrast from a dark panel as from a light one: a black
    // mark vanishes on the first, a white one on the second.
    const QColor mark(0x78, 0x78, 0x78);
    QIcon icon;
    for (int scale : {1, 2}) {
        QPixmap pixmap(20 * scale, 20 * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        painter.setPen(QPen(mark, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(2.5, 3.5, 15, 10), 1.5, 1.5);
        painter.drawLine(QPointF(10, 13.5), QPointF(10, 16.5));
        painter.drawLine(QPointF(6.5, 16.5), QPointF(13.5, 16.5));
        painter.end();
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace morvane::app

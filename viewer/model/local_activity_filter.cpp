#include "viewer/model/local_activity_filter.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWindow>

namespace morvane::viewer::model {

bool LocalActivityFilter::eventFilter(QObject* watched, QEvent* event) {
    // The application sees each input event once per receiver up the chain; counting only those that
    // reach a window keeps one press one report.
    bool press =
        event->type() == QEvent::KeyPress || (event->type() == QEvent::MouseButtonPress &&
                                              static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton);
    if (press && watched->isWindowType() && handler_) {
        auto handler = handler_;
        handler();
    }
    return false;
}

}  // namespace morvane::viewer::model

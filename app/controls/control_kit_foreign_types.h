#pragma once

// Types from outside the kit that its QML components make or read, declared to QML here so they
// themselves stay free of QML.

#include "app/hevc/hevc_check_model.h"

#include <QtQml/qqml.h>
#include <QObject>

namespace morvane::app {

struct HEVCCheckModelForeign {
    Q_GADGET
    QML_FOREIGN(morvane::app::HEVCCheckModel)
    QML_NAMED_ELEMENT(HEVCCheckModel)
};

}  // namespace morvane::app

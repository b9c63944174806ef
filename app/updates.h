#pragma once

// Software updates. An updater runs only when the build carries an update framework's signing-key
// entry; this system has no such framework, so no build carries one: there is no updater and the
// status menu gets no update item.

#include <QList>

class QAction;

namespace morvane::app {

class Updates {
  public:
    Updates() = default;

    // Whether an updater was started for this run: never on this system.
    bool hasController() const { return false; }
    // The items for the status menu: empty without an updater.
    QList<QAction*> menuItems() const { return {}; }
};

}  // namespace morvane::app

// The Viewer's entry point.

#include "app/viewer_entry.h"

int main(int argc, char** argv) {
    return morvane::app::ViewerEntry::main(argc, argv);
}

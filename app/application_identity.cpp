/*
 * Covers the application's identity in order: its name before QApplication, the words QApplication
 * parses, then the desktop file name and icon. One macro supplies both the default instance name
 * and the desktop file name, so they agree unless the command line names its own.
 */
#include "app/application_identity.h"

#include <QCoreApplication>
#include <QGuiApplication>

#ifndef MORVANE_APPLICATION_ID
#define MORVANE_APPLICATION_ID "org.morvane.Viewer"
#endif

namespace morvane::app {

void prepareApplicationIdentity() {
    QCoreApplication::setApplicationName(QStringLiteral("Morvane Viewer"));
}

QtCommandLine::QtCommandLine(int argc, char** argv) : words_(argv, argv + argc) {
    // Without a name of its own Qt's X11 backend would name the windows after the executable.
    bool named = false;
    for (const std::string& word : words_)
        named = named || word == "-name" || word == "--name";
    if (!named) {
        words_.emplace_back("-name");
        words_.emplace_back(MORVANE_APPLICATION_ID);
    }
    // Pointers are taken only once words_ is complete, since adding a word may move the strings.
    for (std::string& word : words_)
        pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
    count_ = static_cast<int>(words_.size());
}

void applyApplicationIdentity() {
    QGuiApplication::setDesktopFileName(QStringLiteral(MORVANE_APPLICATION_ID));
    QGuiApplication::setWindowIcon(applicationIcon());
}

QIcon applicationIcon() {
    return QIcon(QStringLiteral(":/org/morvane/Viewer/viewer_icon.svg"));
}

}  // namespace morvane::app

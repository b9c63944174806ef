#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace morvane::app::testing {

// Stands in for the support report in the support block: the same properties, set by hand, and
// the operations it receives, recorded.
class FakeSupportReport : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy MEMBER busy NOTIFY changed)
    Q_PROPERTY(QString message MEMBER message NOTIFY changed)
    Q_PROPERTY(QString reportText MEMBER reportText NOTIFY changed)
    Q_PROPERTY(QUrl savedURL MEMBER savedURL NOTIFY changed)

  public:
    bool busy = false;
    QString message;
    QString reportText;
    QUrl savedURL;
    // "create ROLE|DETAILS", "review", "saveCopy", "copy", in the order they came.
    QStringList calls;

    // Like the report: busy and the collecting message before it returns.
    Q_INVOKABLE void create(const QString& role, const QString& details) {
        calls.append("create " + role + "|" + details);
        busy = true;
        message = "Collecting setup and connection details…";
        emit changed();
    }
    Q_INVOKABLE void review() { calls.append("review"); }
    Q_INVOKABLE void saveCopy() { calls.append("saveCopy"); }
    Q_INVOKABLE void copy() { calls.append("copy"); }
    void publish() { emit changed(); }

  signals:
    void changed();
};

// Receives what the desktop would open, in place of the desktop's applications.
class UrlOpener : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public slots:
    void open(const QUrl& url) { opened.append(url); }
};

}  // namespace morvane::app::testing

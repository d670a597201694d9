#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace iserial {

// How a second copy of the program asks the running one to show its window:
// a local socket in the instance lock's private directory.
class ShowRequestServer : public QObject {
    Q_OBJECT

public:
    // Listens at `<directory>/<name>.socket`; listening() is false when it
    // cannot, and the program goes on without.
    ShowRequestServer(const QString& directory, const QString& name, QObject* parent = nullptr);
    bool listening() const;

    // Asks the copy listening there to show itself; false when none answers.
    static bool ask(const QString& directory, const QString& name);

signals:
    void showRequested();

private:
    QLocalServer* server_;
};

}  // namespace iserial

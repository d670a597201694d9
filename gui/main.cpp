#include <QApplication>
#include <QCoreApplication>
#include <QIcon>

#include <memory>

#include "close_signals.h"
#include "instance_lock.h"
#include "latin1_text.h"
#include "main_window.h"
#include "model_profiles.h"
#include "show_request.h"
#include "system_platform.h"

// ISERIAL_PROFILE names the model this program is built for (CMake sets it).
int main(int argc, char** argv) {
    const iserial::ModelProfile& profile = iserial::profiles::ISERIAL_PROFILE();
    const iserial::InstanceLock lock(iserial::kInstanceLockName);
    const QString lockDirectory = QString::fromStdString(lock.directory());
    const QString lockName = iserial::latin1Text(iserial::kInstanceLockName);
    if (lock.heldElsewhere()) {
        // Never a second window: the one already open comes to the front.
        QCoreApplication application(argc, argv);
        iserial::ShowRequestServer::ask(lockDirectory, lockName);
        return 0;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(iserial::latin1Text(profile.programName));
    QApplication::setDesktopFileName(iserial::latin1Text(profile.appId));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));

    // The program ends when the window says its work is over, not when it
    // hides: a printer may still be finishing the exchange under way.
    QApplication::setQuitOnLastWindowClosed(false);

    const std::unique_ptr<iserial::DevicePlatform> platform = iserial::makeSystemPlatform();
    iserial::MainWindow window(profile, *platform);
    window.watchDevices(iserial::makeSystemDeviceMonitor());
    // Ctrl-C (SIGINT), a logout (SIGHUP) or `kill` (SIGTERM) closes the window as its close
    // box does: a setting write under way still gets its data block.
    const iserial::CloseSignals closeSignals;
    QObject::connect(&closeSignals, &iserial::CloseSignals::received, &window,
                     &iserial::MainWindow::closeRequested);
    QObject::connect(&window, &iserial::MainWindow::closed, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (lock.held()) {
        auto* showRequests = new iserial::ShowRequestServer(lockDirectory, lockName, &window);
        QObject::connect(showRequests, &iserial::ShowRequestServer::showRequested, &window,
                         &iserial::MainWindow::bringToFront);
    }
    window.show();
    return QApplication::exec();
}

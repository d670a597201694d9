#include <QApplication>
#include <QIcon>

#include "instance_lock.h"
#include "main_window.h"
#include "model_profiles.h"
#include "udev_platform.h"

// ISERIAL_PROFILE names the model this program is built for (CMake sets it).
int main(int argc, char** argv) {
    const iserial::ModelProfile& profile = iserial::profiles::ISERIAL_PROFILE();
    const iserial::InstanceLock lock(iserial::kInstanceLockName);
    if (lock.heldElsewhere()) return 0;

    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(
        profile.programName.data(), static_cast<qsizetype>(profile.programName.size())));
    QApplication::setDesktopFileName(
        QString::fromLatin1(profile.appId.data(), static_cast<qsizetype>(profile.appId.size())));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));

    iserial::UdevPlatform platform;
    iserial::MainWindow window(profile, platform);
    window.exec();
    return 0;
}

/*
 * Guards the program with a file lock, then runs the main window until it closes. The open
 * descriptor is the lock: lockFd_ is -1 while none is held, and ExitInstance() may run repeatedly.
 */
#include "tavelin_app.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "main_dialog.h"
#include "model_config.h"
#include "udev_platform.h"

namespace {

// $XDG_RUNTIME_DIR is private to the user; without it, a per-uid name in /tmp.
std::string InstanceLockPath() {
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    // An unset, empty or relative value falls back to /tmp.
    if (runtimeDir != nullptr && runtimeDir[0] == '/') {
        return std::string(runtimeDir) + "/" + CTavelinApp::kInstanceLockName + ".lock";
    }
    return "/tmp/" + std::string(CTavelinApp::kInstanceLockName) + "." +
           std::to_string(getuid()) + ".lock";
}

}  // namespace

CTavelinApp::~CTavelinApp() { ExitInstance(); }

int CTavelinApp::AcquireInstanceLock() {
    if (lockFd_ >= 0) return 1;
    const std::string path = InstanceLockPath();
    // O_CLOEXEC keeps an executed child program from inheriting the lock; O_NOFOLLOW refuses a
    // symbolic link as the lock file.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return 1;
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // errno is read before close(), which may change it.
        const bool heldElsewhere = errno == EWOULDBLOCK;
        close(fd);
        return heldElsewhere ? 0 : 1;
    }
    lockFd_ = fd;
    return 1;
}

int CTavelinApp::InitInstance(int argc, char** argv) {
    if (AcquireInstanceLock() == 0) return 0;

    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(model_config::kProgramName));
    QApplication::setDesktopFileName(QString::fromLatin1(model_config::kAppId));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));

    // Declared before the dialog, so it is destroyed after the dialog that refers to it.
    UdevPlatform platform;
    CTavelinDlg dialog(platform);
    dialog.exec();
    return 0;
}

void CTavelinApp::ExitInstance() {
    if (lockFd_ >= 0) {
        flock(lockFd_, LOCK_UN);
        close(lockFd_);
        lockFd_ = -1;
    }
}

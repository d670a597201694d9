#pragma once

#include <QDialog>

// The version box opened from the main window's "Version Info" item.
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

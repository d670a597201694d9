#pragma once

#include <QDialog>

#include "model_profile.h"

namespace iserial {

// The version box opened from the main window's "Version Info" item.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(const ModelProfile& profile, QWidget* parent = nullptr);
};

}  // namespace iserial

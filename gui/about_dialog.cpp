/*
 * Builds the fixed-size version box in its constructor: an icon beside the version and model
 * lines, with an OK button below. AboutText derives the wording from the model profile, and each
 * line is shown as Latin-1.
 */
#include "about_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "about_text.h"
#include "latin1_text.h"

namespace iserial {

AboutDialog::AboutDialog(const ModelProfile& profile, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("aboutDialog"));
    const AboutText text = AboutText::of(profile);
    setWindowTitle(latin1Text(text.title));

    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(QStringLiteral(":/icons/app.svg")).pixmap(32, 32));
    auto* version = new QLabel(latin1Text(text.versionLine), this);
    version->setObjectName(QStringLiteral("aboutVersion"));
    auto* model = new QLabel(latin1Text(text.modelLine), this);
    model->setObjectName(QStringLiteral("aboutModel"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    // The icon spans both text rows, held at their top; the buttons take row 2 across both
    // columns.
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(version, 0, 1);
    layout->addWidget(model, 1, 1);
    layout->addWidget(buttons, 2, 0, 1, 2);
    // Ties the dialog to its size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace iserial

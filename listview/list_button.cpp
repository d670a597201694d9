#include "list_button.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QItemSelectionModel>

#include "list_base_ctrl.h"

namespace {

CListBaseCtrl* ListOf(const QWidget* button) {
    for (QWidget* w = button->parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* list = qobject_cast<CListBaseCtrl*>(w)) return list;
    }
    return nullptr;
}

// Qt's own button interface knows only the caption; a row of buttons all
// called "Switch" would leave a screen reader user guessing which printer
// each one acts on.
class CListButtonAccessible : public QAccessibleWidget {
public:
    explicit CListButtonAccessible(CListButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const QString explicitName = widget()->accessibleName();
            return explicitName.isEmpty() ? Button()->AccessibleName() : explicitName;
        }
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (widget()->isEnabled()) names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& actionName) override {
        if (actionName == pressAction()) {
            if (widget()->isEnabled()) Button()->click();
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }

private:
    CListButton* Button() const { return static_cast<CListButton*>(widget()); }
};

QAccessibleInterface* AccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("CListButton") && object != nullptr && object->isWidgetType()) {
        return new CListButtonAccessible(static_cast<CListButton*>(object));
    }
    return nullptr;
}

}  // namespace

CListButton::CListButton(QWidget* parent) : QPushButton(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(AccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;

    // Connected first, so it runs before any receiver of the list's command.
    connect(this, &QAbstractButton::clicked, this, &CListButton::OnClicked);
}

void CListButton::SetCell(int newRow, int newColumn) {
    row = newRow;
    column = newColumn;
}

int CListButton::GetRow() const { return row; }

int CListButton::GetColumn() const { return column; }

QString CListButton::AccessibleName() const {
    QString caption = text();
    // A mnemonic marker is not part of what the button says.
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&') caption.remove(i, 1);
    }
    const CListBaseCtrl* list = ListOf(this);
    const QString label = list != nullptr ? list->GetRowLabel(row) : QString();
    if (label.isEmpty()) return caption;
    if (caption.isEmpty()) return label;
    return caption + u' ' + label;
}

void CListButton::OnClicked() {
    if (CListBaseCtrl* list = ListOf(this)) {
        if (QItemSelectionModel* selection = list->selectionModel()) {
            selection->setCurrentIndex(
                list->model()->index(row, 0),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
        list->setFocus(Qt::OtherFocusReason);
    }
    // Nothing of this button may be touched after this: the receiver may
    // rebuild every row, this button included.
    emit command(controlId);
}

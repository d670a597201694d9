/*
 * Drives the main dialog against a simulated platform and checks what a user sees: the start-up
 * look, the list's scroll bars, the ways to end the dialog, the about box and the Refresh button.
 * The first scan runs when the dialog opens, so a test that wants rows at once adds its printers
 * beforehand; one added later shows up after a Refresh click. Where a modal loop would block the
 * test, the action or the checks are put on a timer first and run inside that loop.
 */
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>

#include "about_dlg.h"
#include "dialog_fixture.h"
#include "list_item_ctrl.h"

namespace {

using MainWindowTest = DialogTest;

// Runs `step` once the modal loop of `dialog` has started, then answers how
// the dialog ended. A step that fails to end it is answered by a rejection
// after a while, so that a broken test fails instead of hanging.
int ExecWith(QDialog& dialog, const std::function<void()>& step) {
    // A zero timeout waits for event processing, which starts with exec() below, so it can be set
    // up before the blocking call. The dialog as context drops the call if the dialog is destroyed
    // first.
    QTimer::singleShot(0, &dialog, step);
    bool gaveUp = false;
    QTimer fallback;
    fallback.setSingleShot(true);
    // -1 is outside the results the tests expect (Rejected is 0, Accepted is 1, and 42), so giving
    // up cannot pass for a real ending.
    QObject::connect(&fallback, &QTimer::timeout, &dialog, [&] {
        gaveUp = true;
        dialog.done(-1);
    });
    fallback.start(5000);
    const int result = dialog.exec();
    return gaveUp ? -1 : result;
}

TEST_F(MainWindowTest, StartUpLook) {
    Open();
    EXPECT_EQ(dialog->windowTitle(), QString::fromLatin1(expected::kCaption));
    EXPECT_EQ(dialog->objectName(), QStringLiteral("mainDialog"));
    EXPECT_FALSE(dialog->windowIcon().isNull());

    QPushButton* refresh = DialogButton("refreshButton");
    QPushButton* close = DialogButton("closeButton");
    EXPECT_EQ(refresh->text(), QStringLiteral("Refresh"));
    EXPECT_EQ(close->text(), QStringLiteral("Close"));
    // "Refresh" then "Close", in the bottom right corner, below the list.
    const QRect list = dialog->List()->geometry();
    // QRect::right() and bottom() name the last pixel inside, left + width - 1 for the former. The
    // strict comparison thus rules out overlap, and the limit of 24 further down allows 23 free
    // pixels: width 500 and right 476 leave columns 477 to 499.
    EXPECT_LT(refresh->geometry().right(), close->geometry().left());
    EXPECT_EQ(refresh->geometry().top(), close->geometry().top());
    EXPECT_GT(refresh->geometry().top(), list.bottom());
    EXPECT_LE(dialog->width() - close->geometry().right(), 24);
    EXPECT_LE(dialog->height() - close->geometry().bottom(), 24);
    EXPECT_GT(refresh->geometry().left(), dialog->width() / 2);

    QPushButton* hidden = DialogButton("hiddenDefaultButton");
    EXPECT_TRUE(hidden->isDefault());
    EXPECT_TRUE(hidden->isHidden());
    EXPECT_FALSE(hidden->isEnabled());
    // Enter has no default button to press.
    EXPECT_FALSE(refresh->isDefault() || refresh->autoDefault());
    EXPECT_FALSE(close->isDefault() || close->autoDefault());
}

TEST_F(MainWindowTest, ListFitsWithoutAHorizontalScrollBar) {
    for (int i = 0; i < 6; ++i) AddPrinter("/dev/usb/lp" + std::to_string(i), "SN", true);
    Open();
    ASSERT_EQ(RowCount(), 6);
    CListItemCtrl* list = dialog->List();
    // A maximum of 0 means the columns do not overhang; visibility alone would also pass for a bar
    // that is merely switched off.
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());

    // Also once there are more rows than room: the vertical bar takes its
    // share of the width.
    dialog->resize(dialog->width(), 160);
    QApplication::processEvents();
    // Guards the checks that follow: without a vertical bar taking up width they would only repeat
    // the ones above.
    ASSERT_TRUE(list->verticalScrollBar()->isVisible());
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
}

TEST_F(MainWindowTest, EveryWayOutEndsTheDialog) {
    struct Way {
        const char* name;
        std::function<void(DialogTest&)> act;
        int result;
    };
    // The last entry emits clicked() by hand because a disabled button ignores mouse clicks. In
    // the Enter entry, 42 is neither Accepted nor Rejected, so getting it back shows that the
    // queued done() ended the dialog, not the key.
    const std::vector<Way> ways{
        {"Close button",
         [](DialogTest& t) { QTest::mouseClick(t.DialogButton("closeButton"), Qt::LeftButton); },
         QDialog::Rejected},
        {"Escape",
         [](DialogTest& t) {
             QWidget* focus = QApplication::focusWidget();
             QTest::keyClick(focus != nullptr ? focus : t.dialog.get(), Qt::Key_Escape);
         },
         QDialog::Rejected},
        {"window close box", [](DialogTest& t) { t.dialog->windowHandle()->close(); },
         QDialog::Rejected},
        // Enter finds no default button to press: the dialog stays until
        // something else ends it.
        {"Enter",
         [](DialogTest& t) {
             QWidget* focus = QApplication::focusWidget();
             QTest::keyClick(focus != nullptr ? focus : t.dialog.get(), Qt::Key_Return);
             QTimer::singleShot(0, t.dialog.get(), [&t] { t.dialog->done(42); });
         },
         42},
        // The hidden default button's command, should anything still send it.
        {"default button command",
         [](DialogTest& t) { emit t.DialogButton("hiddenDefaultButton")->clicked(); },
         QDialog::Accepted},
    };
    AddPrinter("/dev/usb/lp0", "SN0001", true);
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        dialog = std::make_unique<CTavelinDlg>(platform);
        EXPECT_EQ(ExecWith(*dialog, [&] { way.act(*this); }), way.result);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(RowCount(), 1) << "the first pass ran when the dialog opened";
    }
}

TEST_F(MainWindowTest, AboutBoxOpensByMouseAndByKeyboard) {
    Open();
    QPushButton* about = DialogButton("aboutButton");
    EXPECT_EQ(about->text(), QStringLiteral("Version Info(&A)..."));

    const std::vector<std::pair<const char*, std::function<void()>>> ways{
        {"mouse", [&] { QTest::mouseClick(about, Qt::LeftButton); }},
        {"Alt+A", [&] { QTest::keyClick(dialog.get(), Qt::Key_A, Qt::AltModifier); }},
    };
    for (const auto& [name, open] : ways) {
        SCOPED_TRACE(name);
        bool seen = false;
        // The box may open at once or after the button's click animation:
        // look for it until it is there.
        QTimer poll;
        // The tick runs inside the box's own modal loop, so open() may still be blocked further up
        // the stack while these checks run and the OK click releases it.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
            if (box == nullptr || seen) return;
            seen = true;
            poll.stop();
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Version Info setting tool"));
            QStringList texts;
            bool hasPicture = false;
            for (const QLabel* label : box->findChildren<QLabel*>()) {
                if (!label->text().isEmpty()) texts << label->text();
                hasPicture = hasPicture || !label->pixmap().isNull();
            }
            EXPECT_TRUE(hasPicture) << "the application icon";
            EXPECT_TRUE(texts.contains(
                QStringLiteral("USB iSerialNumber Enable/Disable setting tool Version 01.00")));
            EXPECT_EQ(texts.size(), 2) << texts.join(u'|').toStdString();
            auto* buttons = box->findChild<QDialogButtonBox*>();
            QPushButton* ok = buttons != nullptr ? buttons->button(QDialogButtonBox::Ok) : nullptr;
            if (ok == nullptr) {
                // An ASSERT would merely leave this lambda and the box would stay modal; rejecting
                // it lets the waiting test go on.
                ADD_FAILURE() << "no OK button";
                box->reject();
                return;
            }
            EXPECT_TRUE(ok->isDefault());
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        poll.start(10);
        // A closed box need not hand the activation back on this platform.
        dialog->activateWindow();
        // The Alt+A shortcut is matched only in the active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        open();
        // Up to 200 waits of 10 ms, about two seconds, for a box that opens late; if open()
        // blocked until OK was clicked, the condition is false at once.
        for (int i = 0; i < 200 && (!seen || QApplication::activeModalWidget() != nullptr); ++i) {
            QTest::qWait(10);
        }
        poll.stop();
        EXPECT_TRUE(seen);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "OK closed the box";
        EXPECT_TRUE(dialog->isVisible());
    }
}

TEST_F(MainWindowTest, RefreshButtonFindsAPrinterPluggedInLater) {
    Open();
    EXPECT_EQ(RowCount(), 0);
    auto printer = AddPrinter("/dev/usb/lp0", "SN0001", false);
    // Runs the event loop for 300 ms so that a scan on a short timer would show up in the
    // printer's log.
    QTest::qWait(300);
    EXPECT_TRUE(printer->Log().empty()) << "no scan happens on its own";
    EXPECT_EQ(RowCount(), 0);
    ClickRefresh();
    ASSERT_EQ(RowCount(), 1);
    EXPECT_EQ(Row(0), ReadyLook("SN0001", false));
}

}  // namespace

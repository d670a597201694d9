#include <gtest/gtest.h>

#include <QApplication>
#include <QStyleHints>

int main(int argc, char** argv) {
    // Before the application exists: the widgets are drawn without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // Short, so that tests wait little between presses the list would take
    // for a double-click.
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(150);
    return RUN_ALL_TESTS();
}

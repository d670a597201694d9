#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    // Before the application exists: the widgets are drawn without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

// Window tests run on Qt's offscreen platform with scripted dialogs.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/text_codec.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    kestrow::platform::initLocale();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "HeadlessPlatform.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    vistaro::headless::selectPlatform(); // OpenGL without any display server
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

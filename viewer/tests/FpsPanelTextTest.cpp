#include "Format.h"
#include "QStringPrint.h"

#include <gtest/gtest.h>

using namespace vistaro;

namespace {
// Restores the default locale whatever the test does to it.
class FpsPanelText : public testing::Test {
protected:
    void TearDown() override { QLocale::setDefault(saved); }
    QLocale saved;
};
} // namespace

TEST_F(FpsPanelText, ThreePanelsInTheCLocale)
{
    QLocale::setDefault(QLocale::c());
    const FpsReadout r{59.94f, 25.0, 5.125};
    EXPECT_EQ(FpsCurrentText(r), QString::fromUtf8("Teď je 59.94 fps"));
    EXPECT_EQ(FpsAverageText(r), QString::fromUtf8("Průměr je 25.00 fps"));
    EXPECT_EQ(FpsTenAverageText(r), QString::fromUtf8("Průměr za 10s je 5.13 fps"));
}

TEST_F(FpsPanelText, CzechLocaleUsesDecimalComma)
{
    QLocale::setDefault(QLocale(QLocale::Czech));
    const FpsReadout r{59.94f, 1234.5, -0.001};
    EXPECT_EQ(FpsCurrentText(r), QString::fromUtf8("Teď je 59,94 fps"));
    EXPECT_EQ(FpsAverageText(r), QString::fromUtf8("Průměr je 1234,50 fps")); // no grouping
    EXPECT_EQ(FpsTenAverageText(r), QString::fromUtf8("Průměr za 10s je 0,00 fps"));
}

// The console keeps the latest entries; its counts still cover everything reported.
#include "ConsolePanel.h"

#include <gtest/gtest.h>

using namespace vistaro::viewer;

TEST(ConsoleBound, KeepsTheLatestEntriesAndCountsAll)
{
    ConsolePanel panel;
    const int extra = 500;
    for (int i = 0; i < ConsoleMaxEntries + extra; ++i)
        panel.add({i % 2 ? ConsoleEntry::Kind::Output : ConsoleEntry::Kind::Error, QString("line %1").arg(i)});
    EXPECT_EQ(panel.entryCount(), ConsoleMaxEntries);
    EXPECT_EQ(panel.entryText(0), QString("error: line %1").arg(extra));
    EXPECT_EQ(panel.entryText(ConsoleMaxEntries - 1), QString("line %1").arg(ConsoleMaxEntries + extra - 1));
    EXPECT_EQ(panel.errorCount(), (ConsoleMaxEntries + extra) / 2);
}

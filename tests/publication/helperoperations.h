#pragma once

// The four helper calls of the engine, each with the message it shows when the call fails.

#include <QtTest>

inline void addHelperOperationRows()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("text");
    QTest::newRow("add") << "add"
                         << "Failed to add repository to local sources list!";
    QTest::newRow("remove") << "remove"
                            << "Failed to remove repository from local sources list!";
    QTest::newRow("publish") << "publish"
                             << "The repository is not published!";
    QTest::newRow("unpublish") << "unpublish"
                               << "The repository is not unpublished!";
}

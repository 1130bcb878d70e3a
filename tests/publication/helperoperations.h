#pragma once

// The four helper calls of the engine ("add", "remove", "publish", "unpublish"), each with the helper's
// method it calls and the message it shows when the call fails.

#include <QtTest>

inline const QStringList &helperOperations()
{
    static const QStringList operations{QStringLiteral("add"), QStringLiteral("remove"),
                                        QStringLiteral("publish"), QStringLiteral("unpublish")};
    return operations;
}

// The message the engine shows when the call `operation` fails.
inline QString helperFailureText(const QString &operation)
{
    static const QMap<QString, QString> texts{
        {QStringLiteral("add"), QStringLiteral("Failed to add repository to local sources list!")},
        {QStringLiteral("remove"), QStringLiteral("Failed to remove repository from local sources list!")},
        {QStringLiteral("publish"), QStringLiteral("The repository is not published!")},
        {QStringLiteral("unpublish"), QStringLiteral("The repository is not unpublished!")},
    };
    return texts.value(operation);
}

// The helper's D-Bus method that the call `operation` reaches.
inline QString helperMethod(const QString &operation)
{
    static const QMap<QString, QString> methods{
        {QStringLiteral("add"), QStringLiteral("AddLocalSource")},
        {QStringLiteral("remove"), QStringLiteral("RemoveLocalSource")},
        {QStringLiteral("publish"), QStringLiteral("PublishRepo")},
        {QStringLiteral("unpublish"), QStringLiteral("UnpublishRepo")}};
    return methods.value(operation);
}

// A row for each call: its name and the message of its failure.
inline void addHelperOperationRows()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("text");
    for (const QString &operation : helperOperations()) {
        QTest::newRow(qPrintable(operation)) << operation << helperFailureText(operation);
    }
}

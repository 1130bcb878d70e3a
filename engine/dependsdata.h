#pragma once

#include "engine/packageinfo.h"

#include <QList>
#include <QObject>
#include <QString>

// The per-user store that keeps dependency results between runs and follows a repository when it moves.
class DependsData : public QObject
{
    Q_OBJECT
public:
    explicit DependsData(const QString &filePath, QObject *parent = nullptr);

    QString filePath() const { return m_filePath; }

public slots:
    void loadData(const QString &repoPath);
    void changePath(const QString &newPath);
    void removeRepoData();
    void mergeStoredPackages(const QList<PackageInfoPtr> &packages);
    void savePackages(const QList<PackageInfoPtr> &packages);

private:
    QString m_filePath;
};

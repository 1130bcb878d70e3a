#include "engine/dependsdata.h"

DependsData::DependsData(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
{
}

void DependsData::loadData(const QString &repoPath)
{
    Q_UNUSED(repoPath)
}

void DependsData::changePath(const QString &newPath)
{
    Q_UNUSED(newPath)
}

void DependsData::removeRepoData()
{
}

void DependsData::mergeStoredPackages(const QList<PackageInfoPtr> &packages)
{
    Q_UNUSED(packages)
}

void DependsData::savePackages(const QList<PackageInfoPtr> &packages)
{
    Q_UNUSED(packages)
}

#pragma once

#include "engine/aptutils.h"
#include "engine/packageinfo.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>

class QThread;

// Searches the machine's apt sources for packages whose name begins with a text, in a thread of its own
// (started by the constructor, ended by the destructor). Searches arrive as queued calls of startSearch and
// run one after another. A found version is kept when it is built for one of the repository's
// architectures and comes from an enabled source; it is shown under that source's alias where it has one.
class PackageSearcher : public QObject
{
    Q_OBJECT
public:
    explicit PackageSearcher(QObject *parent = nullptr);
    ~PackageSearcher() override;

    // GUI thread, once, before the first search.
    void setSearchFilters(const QSet<QString> &architectures, const QSet<QString> &sources,
                          const QMap<QString, QString> &aliases);

    // GUI thread. The user edited the text: the search that runs now ends before its next step, and any
    // apt it runs is killed; the next search runs in full.
    void requestStop();
    // GUI thread. No search runs any more: the running one ends as with requestStop, queued ones start
    // nothing.
    void close();
    bool isRunning() const { return m_running.load(); }

public slots:
    // One search (searcher thread): searchStarted, then newPackageFound once per package name with rows.
    void startSearch(const QString &packagePattern);

signals:
    void searchStarted();
    void newPackageFound(QList<PackageInfo> package);

private:
    bool stopped() const { return m_stopRequested.load() || m_closed.load(); }

    QThread *m_thread;
    AptUtils m_aptUtils;
    QSet<QString> m_architectures;
    QSet<QString> m_sources;
    QMap<QString, QString> m_aliases;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_closed{false};
};

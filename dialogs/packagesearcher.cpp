#include "dialogs/packagesearcher.h"

#include <QMetaType>
#include <QThread>

#include <algorithm>

namespace {

struct EnabledSource
{
    QString key;
    QString uri;
    QString suite;
    QStringList architectures;
};

} // namespace

PackageSearcher::PackageSearcher(QObject *parent)
    : QObject(parent)
    , m_thread(new QThread)
    , m_aptUtils(this)
{
    qRegisterMetaType<QList<PackageInfo>>("QList<PackageInfo>");
    m_aptUtils.setStopFlag(&m_stopRequested);
    moveToThread(m_thread);
    m_thread->start();
}

PackageSearcher::~PackageSearcher()
{
    close();
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void PackageSearcher::setSearchFilters(const QSet<QString> &architectures, const QSet<QString> &sources,
                                       const QMap<QString, QString> &aliases)
{
    m_architectures = architectures;
    m_sources = sources;
    m_aliases = aliases;
}

void PackageSearcher::requestStop()
{
    if (m_running.load()) {
        m_stopRequested.store(true);
    }
}

void PackageSearcher::close()
{
    m_closed.store(true);
    m_stopRequested.store(true);
}

void PackageSearcher::startSearch(const QString &packagePattern)
{
    // A stop request left from an edit made before this search began was meant for an earlier search; this
    // one is the search for the text after that edit. The flag is cleared before the search announces that
    // it runs, so that every edit from then on stops it.
    m_stopRequested.store(false);
    m_running.store(true);
    struct End
    {
        PackageSearcher *searcher;
        ~End() { searcher->m_running.store(false); }
    } end{this};
    if (m_closed.load()) {
        m_stopRequested.store(true);
        return;
    }
    if (packagePattern.isEmpty()) {
        return;
    }
    emit searchStarted();

    // Every repository architecture is asked (an empty one would read every index); apt answers for all the
    // names at once, one run per architecture side by side, rather than once per name.
    QStringList architectures(m_architectures.cbegin(), m_architectures.cend());
    architectures.removeAll(QString());
    std::sort(architectures.begin(), architectures.end());
    QHash<QString, QHash<QString, QList<AptUtils::SourceVersion>>> tables;
    QStringList names;
    // A stopped query's output is never listed.
    if (!m_aptUtils.prefixVersionTables(packagePattern, architectures, &tables, &names) || stopped()) {
        return;
    }

    QList<EnabledSource> enabled;
    for (const QString &key : qAsConst(m_sources)) {
        EnabledSource source;
        source.key = key;
        if (AptUtils::splitSourceKey(key, &source.uri, &source.suite, &source.architectures)) {
            enabled.append(source);
        }
    }
    for (const QString &name : names) {
        if (stopped()) {
            return;
        }
        QList<PackageInfo> found;
        for (const QString &architecture : qAsConst(architectures)) {
            for (const AptUtils::SourceVersion &entry : tables.value(architecture).value(name)) {
                QString uri;
                QString suite;
                QStringList keyArchitectures;
                if (!AptUtils::splitSourceKey(entry.source, &uri, &suite, &keyArchitectures) ||
                    keyArchitectures.size() != 1 || keyArchitectures.first() != architecture) {
                    continue;
                }
                // At most one enabled key names this URI and suite.
                const auto match =
                    std::find_if(enabled.cbegin(), enabled.cend(), [&](const EnabledSource &source) {
                        return source.uri == uri && source.suite == suite &&
                               source.architectures.contains(architecture);
                    });
                if (match == enabled.cend()) {
                    continue;
                }
                PackageInfo info;
                info.name = name;
                info.version = entry.version;
                info.architecture = architecture;
                // An empty alias is no alias.
                const QString alias = m_aliases.value(match->key);
                info.source = alias.isEmpty() ? entry.source : alias;
                info.dependsStatus = DEPENDS_UNDEFINED;
                found.append(info);
            }
        }
        if (!found.isEmpty()) {
            emit newPackageFound(found);
        }
    }
}

#pragma once

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;
class TempRepo;

/// A private apt in a temporary directory: its own apt.conf (used through APT_CONFIG), sources, preferences,
/// trusted keys, lists, dpkg status (empty), cache and log. apt run through it never reads or writes the
/// machine's /etc/apt, /var/lib/apt, /var/cache/apt or /var/lib/dpkg.
///
///     AptRoot apt;
///     QVERIFY2(apt.addRepo(repo), qPrintable(apt.lastError()));
///     QVERIFY2(apt.update(), qPrintable(apt.lastError()));
///     QCOMPARE(apt.candidate("foo"), QString("1.0-1"));
///
/// Every run clears lastError() and fills lastOutput().
class AptRoot
{
public:
    /// Native architecture "amd64" with the given foreign architectures (APT::Architectures).
    explicit AptRoot(const QStringList &foreignArchitectures = {QStringLiteral("i386")});
    ~AptRoot();
    AptRoot(const AptRoot &) = delete;
    AptRoot &operator=(const AptRoot &) = delete;

    /// False when the directory or the configuration could not be written (lastError() says why).
    bool isValid() const;
    /// The root directory holding everything below.
    QString path() const;
    /// The apt.conf to point APT_CONFIG at.
    QString configPath() const;
    QString sourcesListPath() const;
    QString preferencesPath() const;
    QString statusPath() const;
    QString listsPath() const;
    QString archivesPath() const;

    /// These rewrite apt.conf at once; false (nothing changed) for a value apt.conf cannot hold.
    bool setArchitecture(const QString &architecture);
    bool setForeignArchitectures(const QStringList &architectures);
    /// One more option in apt.conf: `name "value";` (say "Acquire::AllowInsecureRepositories", "true").
    bool setOption(const QString &name, const QString &value);

    /// Appends one line to the private sources.list, e.g. "deb [trusted=yes] file:/path bookworm main".
    bool addSource(const QString &line);
    /// Adds "deb [<options>] file:<repo path> <codename> <components>"; empty `components` means all of the
    /// repository's, empty `options` leaves out the brackets (the repository must then be signed with a key
    /// apt trusts, e.g. options "signed-by=<exported key file>").
    bool addRepo(const TempRepo &repo, const QStringList &components = QStringList(),
                 const QString &options = QStringLiteral("trusted=yes"));
    /// Empties the private sources.list.
    bool clearSources();

    /// `apt-get update`; true only when apt-get exits with 0 (warnings such as an unverifiable signature
    /// are in lastOutput()).
    bool update();
    /// Runs `program` (apt-get, apt-cache, apt, apt-config...) with `arguments` and APT_CONFIG set to
    /// configPath(), in `workingDirectory` when given.
    bool run(const QString &program, const QStringList &arguments,
             const QString &workingDirectory = QString());
    /// The "Candidate:" of `apt-cache policy <package>`; empty when apt knows no candidate or the run
    /// failed (lastError() tells these apart).
    QString candidate(const QString &package);
    /// `apt-get download <package>` into `directory`.
    bool download(const QString &package, const QString &directory);

    /// The process environment with APT_CONFIG pointing at configPath().
    QProcessEnvironment environment() const;
    /// Sets APT_CONFIG of this process to configPath(), for the code under test; the earlier value comes
    /// back with restoreEnvironment() or at destruction.
    void setAsEnvironment();
    void restoreEnvironment();

    /// Standard output and error of the last run.
    QString lastOutput() const;
    /// Empty after a successful call; otherwise the command and its messages.
    QString lastError() const;

private:
    bool writeConfig();
    QString configText() const;

    std::unique_ptr<QTemporaryDir> m_directory;
    bool m_valid = false;
    QString m_architecture = QStringLiteral("amd64");
    QStringList m_foreignArchitectures;
    QMap<QString, QString> m_options;
    bool m_environmentSet = false;
    bool m_hadPreviousConfig = false;
    QByteArray m_previousConfig;
    QString m_lastOutput;
    QString m_lastError;
};

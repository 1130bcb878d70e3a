#pragma once

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;

/// One line of `reprepro list`: "codename|component|architecture: name version", with a "u|" in front for
/// a udeb.
struct RepoEntry
{
    QString codename;
    QString component;
    QString architecture;
    QString name;
    QString version;
    /// "deb" or "udeb" (or the letter reprepro put in front, for other kinds).
    QString packageType = QStringLiteral("deb");

    /// Parses one line of `reprepro list`; false when the line has another form.
    static bool parse(const QString &line, RepoEntry *entry);
    /// The line again, in reprepro's form, for readable test comparisons.
    QString toString() const;
    bool operator==(const RepoEntry &other) const;
    bool operator!=(const RepoEntry &other) const { return !(*this == other); }
};

/// A reprepro repository for a test, by default in a temporary directory removed at destruction.
///
///     TempRepo repo;
///     repo.setArchitectures({"amd64", "i386"});
///     repo.setComponents({"main", "contrib"});
///     QVERIFY2(repo.create(), qPrintable(repo.lastError()));
///     QVERIFY2(repo.include(deb, "main"), qPrintable(repo.lastError()));
///
/// Settings are read by create(); change them before. Every run clears lastError() and fills lastOutput().
class TempRepo
{
public:
    /// An empty `directory` means a new temporary directory under QDir::tempPath(); a given directory is
    /// made if missing and left in place at destruction.
    explicit TempRepo(const QString &directory = QString());
    ~TempRepo();
    TempRepo(const TempRepo &) = delete;
    TempRepo &operator=(const TempRepo &) = delete;

    /// False when the directory could not be made (lastError() says why).
    bool isValid() const;
    /// The repository's base directory (the one holding conf/, dists/ and pool/).
    QString path() const;

    /// Defaults: codename "bookworm", suite "stable", version "12", origin and label "Test", architectures
    /// {"amd64"}, components {"main"}, no udeb components, no signing. Empty suite, version, origin or label
    /// leave that field out.
    void setCodename(const QString &codename);
    void setSuite(const QString &suite);
    void setVersion(const QString &version);
    void setOrigin(const QString &origin);
    void setLabel(const QString &label);
    void setArchitectures(const QStringList &architectures);
    void setComponents(const QStringList &components);
    void setUdebComponents(const QStringList &components);
    /// Key id or fingerprint for reprepro's SignWith; empty means an unsigned repository.
    void setSignWith(const QString &keyId);
    /// GNUPGHOME for reprepro runs (for SignWith); empty means the process environment's.
    void setGnupgHome(const QString &gnupgHome);
    /// More fields for the distribution's stanza in conf/distributions.
    void setExtraFields(const QMap<QString, QString> &fields);

    QString codename() const;
    QStringList architectures() const;
    QStringList components() const;

    /// The text create() writes into conf/distributions.
    QString distributionsText() const;
    /// Writes conf/distributions and runs `reprepro export`.
    bool create();
    /// Runs `reprepro export` again.
    bool exportIndexes();
    /// Runs `reprepro -b <path> [-C component] [-A architecture] [-S section] [-P priority] includedeb
    /// <codename> <file>`, or includeudeb for a file ending in ".udeb". reprepro refuses a package without
    /// a section unless one is given here.
    bool include(const QString &debPath, const QString &component = QString(),
                 const QString &architecture = QString(), const QString &section = QString(),
                 const QString &priority = QString());
    /// Runs `reprepro -b <path> <arguments...>`, for anything else (remove, listfilter, check...).
    bool reprepro(const QStringList &arguments);

    /// The lines of `reprepro list <codename>`. On failure the list is empty, `*ok` is false and lastError()
    /// says why.
    QStringList list(bool *ok = nullptr);
    /// list(), parsed. A line of unknown form counts as a failure.
    QList<RepoEntry> entries(bool *ok = nullptr);

    /// The environment reprepro runs with (GNUPGHOME set when setGnupgHome() was called).
    QProcessEnvironment environment() const;
    /// Standard output and error of the last run.
    QString lastOutput() const;
    /// Empty after a successful call; otherwise the command and its messages.
    QString lastError() const;

private:
    std::unique_ptr<QTemporaryDir> m_temporary;
    QString m_path;
    QString m_codename = QStringLiteral("bookworm");
    QString m_suite = QStringLiteral("stable");
    QString m_version = QStringLiteral("12");
    QString m_origin = QStringLiteral("Test");
    QString m_label = QStringLiteral("Test");
    QStringList m_architectures{QStringLiteral("amd64")};
    QStringList m_components{QStringLiteral("main")};
    QStringList m_udebComponents;
    QString m_signWith;
    QString m_gnupgHome;
    QMap<QString, QString> m_extraFields;
    QString m_lastStandardOutput;
    QString m_lastOutput;
    QString m_lastError;
};

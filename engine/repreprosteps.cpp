/*
 * Builds reprepro command lines, runs them through the RepoShell it was given and judges each run
 * by its exit code and by the text the shell keeps in m_lastError or m_lastOutput. That text has
 * to be read before the next run. Steps that alter the database run without an export and set
 * m_changed; runExport clears the flag once the indexes are written, so many inclusions or
 * removals can share one export at the end. includeFile and includeTogether add files, the remove
 * functions take entries out, and queryEntries and the second half of includeTogether read the
 * database back through listfilter.
 */
#include "engine/repreprosteps.h"

#include "engine/engineconstants.h"

#include <QFile>
#include <QRegularExpression>

namespace {

const QString exportNever = QStringLiteral("--export=never");
// This text and the next are searched for in reprepro's messages, so they have to match its
// wording exactly, including case.
const QString skippingInclusion = QStringLiteral("Skipping inclusion");
const QString noPriority = QStringLiteral("No priority given for");

} // namespace

RepreproSteps::RepreproSteps(RepoShell &shell)
    : m_shell(shell)
{
}

RepoShell::ErrorCode RepreproSteps::includeFile(const QString &file, const QString &type,
                                                const QString &component, const QString &architecture,
                                                const QString &section, const QString &priority,
                                                QString *error)
{
    QStringList arguments = {exportNever};
    // Without a priority the option is left out altogether, and the package's own Priority field
    // decides. The retry below covers a package that has none.
    if (!priority.isEmpty()) {
        arguments << QStringLiteral("-P") << priority;
    }
    arguments << QStringLiteral("-C") << component << QStringLiteral("-A") << architecture
              << QStringLiteral("-S") << section << QStringLiteral("include") + type
              << m_shell.m_repoInfo.codename << file;
    int code = m_shell.runReprepro(arguments);
    // The retry replaces both the exit code and m_lastError, so everything below judges the second
    // run. Any other failure is not retried.
    if (code != 0 && m_shell.m_lastError.contains(noPriority)) {
        // A package without a Priority field goes in as optional.
        code = m_shell.runReprepro(QStringList{QStringLiteral("-P"), QStringLiteral("optional")} + arguments);
    }
    const QString message = m_shell.m_lastError;
    // Exit code 0 does not prove that the file went in, since a skipped file can end that way too;
    // only the message tells them apart. m_changed is set in both cases, which costs at most one
    // needless export.
    if (code == 0) {
        m_changed = true;
        if (message.contains(skippingInclusion)) {
            *error = message;
            return RepoShell::PACKAGE_EXISTS_NEW_VERSION;
        }
        return RepoShell::SUCCESS;
    }
    *error = message.trimmed().isEmpty() ? RepoShell::tr("reprepro ended with the exit code %1.").arg(code)
                                         : message;
    return RepoShell::ERROR;
}

QVector<bool> RepreproSteps::includeTogether(const QString &component, const QString &architecture,
                                             const QString &section, const QString &type,
                                             const QStringList &files, const QList<PackageInfoPtr> &records)
{
    const QString codename = m_shell.m_repoInfo.codename;
    QStringList arguments = {exportNever,  QStringLiteral("-C"), component, QStringLiteral("-A"),
                             architecture, QStringLiteral("-S"), section,   QStringLiteral("include") + type,
                             codename};
    arguments += files;
    const int code = m_shell.runReprepro(arguments);
    // Set whatever the exit code is: a run that failed on one file may already have put others
    // into the database.
    m_changed = true;
    // Copied now, because the listing further down is another run and its message would take the
    // place of this one.
    const QString error = m_shell.m_lastError;
    // With a clean exit and neither message, every file is taken as included and the listing run
    // is saved.
    if (code == 0 && !error.contains(skippingInclusion) && !error.contains(noPriority)) {
        return QVector<bool>(records.size(), true);
    }

    // Some files did not go in. reprepro says which it skipped; the database says which are there now.
    QSet<QString> skipped;
    // Captures the package name between the first quotes: "Skipping inclusion of 'foo' ..." gives
    // foo.
    static const QRegularExpression skippedName(QStringLiteral("Skipping inclusion of '([^']+)'"));
    QRegularExpressionMatchIterator it = skippedName.globalMatch(error);
    while (it.hasNext()) {
        skipped.insert(it.next().captured(1));
    }
    QStringList alternatives;
    for (const PackageInfoPtr &record : records) {
        alternatives.append(QStringLiteral("Package (== %1)").arg(record->name));
    }
    // In reprepro's formulas a comma means "and", a bar means "or". For main, amd64 and the
    // packages a and b this gives "$Component (== main), $Architecture (== amd64), (Package (== a)
    // | Package (== b))".
    const QString formula = QStringLiteral("$Component (== %1), $Architecture (== %2), (%3)")
                                .arg(component, architecture, alternatives.join(QStringLiteral(" | ")));
    const bool listed = m_shell.runReprepro({QStringLiteral("-T"), type, QStringLiteral("--list-format"),
                                             QStringLiteral("${package}|${version}\\n"),
                                             QStringLiteral("listfilter"), codename, formula}) == 0;
    QSet<QString> present;
    // If the listing fails, present stays empty, so every record is answered with false and is
    // left for a single inclusion.
    if (listed) {
        const QStringList lines = m_shell.m_lastOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        present = QSet<QString>(lines.begin(), lines.end());
    }
    QVector<bool> included;
    included.reserve(records.size());
    for (const PackageInfoPtr &record : records) {
        // Both tests are needed. When foo 1.2 is skipped because 1.2 is there already, the listing
        // still shows "foo|1.2", but that entry does not come from this run.
        included.append(!skipped.contains(record->name) &&
                        present.contains(record->name + QLatin1Char('|') + record->version));
    }
    return included;
}

bool RepreproSteps::removeEntry(const QString &name, const QString &component, const QString &architecture,
                                const QString &type, QString *error)
{
    const int code = m_shell.runReprepro({exportNever, QStringLiteral("-C"), component, QStringLiteral("-A"),
                                          architecture, QStringLiteral("-T"), type, QStringLiteral("remove"),
                                          m_shell.m_repoInfo.codename, name});
    if (code == 0) {
        m_changed = true;
        return true;
    }
    *error = m_shell.m_lastError;
    return false;
}

QStringList RepreproSteps::scopeArguments(const QString &component, const QString &architecture)
{
    QStringList arguments;
    if (!component.isEmpty()) {
        arguments << QStringLiteral("-C") << component;
    }
    // For example, ("main", "all") gives "-C main" and ("", "amd64") gives "-A amd64"; with both
    // empty there is no limit at all.
    if (!architecture.isEmpty() && architecture != QLatin1String("all")) {
        arguments << QStringLiteral("-A") << architecture;
    }
    return arguments;
}

QStringList RepreproSteps::removeArguments(const QString &component, const QString &architecture)
{
    // These are options only, to be placed before the command: the caller appends "remove", the
    // codename and the package names, as removePackage does.
    return QStringList{exportNever} + scopeArguments(component, architecture);
}

bool RepreproSteps::removePackage(const QString &name, const QString &component, const QString &architecture,
                                  QString *error)
{
    QStringList arguments = removeArguments(component, architecture);
    arguments << QStringLiteral("remove") << m_shell.m_repoInfo.codename << name;
    const int code = m_shell.runReprepro(arguments);
    if (code != 0) {
        *error = m_shell.m_lastError.trimmed().isEmpty()
                     ? RepoShell::tr("reprepro ended with the exit code %1.").arg(code)
                     : m_shell.m_lastError;
        return false;
    }
    m_changed = true;
    return true;
}

bool RepreproSteps::queryEntries(const QString &name, const QString &component, const QString &type,
                                 QList<Entry> *entries, QString *error)
{
    // Each entry comes back as one line of five fields, such as
    // "amd64|1.2|misc|optional|pool/main/f/foo/foo_1.2_amd64.deb".
    const int code = m_shell.runReprepro(
        {QStringLiteral("-T"), type, QStringLiteral("--list-format"),
         QStringLiteral("${$architecture}|${version}|${section}|${priority}|${$filekey}\\n"),
         QStringLiteral("listfilter"), m_shell.m_repoInfo.codename,
         QStringLiteral("Package (== %1), $Component (== %2)").arg(name, component)});
    if (code != 0) {
        *error = m_shell.m_lastError;
        return false;
    }
    const QStringList lines = m_shell.m_lastOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList parts = line.split(QLatin1Char('|'));
        // A line that does not split into exactly five fields is passed over, as is one whose file
        // key is empty or contains "..", which could lead out of the repository's directory. The
        // query still succeeds, so true with no entries added is a possible result.
        if (parts.size() != 5 || parts.at(4).isEmpty() || parts.at(4).contains(QStringLiteral(".."))) {
            continue;
        }
        // The values follow the order of the fields in Entry, which is also the order of the list
        // format above. Entries are appended; whatever the caller's list held stays.
        entries->append(Entry{parts.at(0), parts.at(1), parts.at(2), parts.at(3), parts.at(4)});
    }
    return true;
}

RepoShell::ErrorCode RepreproSteps::exportAfterInclusion()
{
    // Without signing, nothing is exported here and m_changed stays set for exportIndexes.
    if (!signedRepository() || runExport()) {
        return RepoShell::SUCCESS;
    }
    // m_changed is still set after the failed export, so exportIndexes will try once more at the
    // end.
    return RepoShell::PACKAGE_GPGERROR;
}

bool RepreproSteps::runExport()
{
    // With no repository open there is nothing to export, which counts as success.
    if (m_shell.m_repoPath.isEmpty()) {
        return true;
    }
    const int code = m_shell.runReprepro({QStringLiteral("export"), m_shell.m_repoInfo.codename});
    if (code == 0) {
        m_changed = false;
        m_lastExportError.clear();
        return true;
    }
    m_lastExportError = m_shell.m_lastError.trimmed().isEmpty()
                            ? RepoShell::tr("reprepro ended with the exit code %1.").arg(code)
                            : m_shell.m_lastError;
    return false;
}

bool RepreproSteps::exportIndexes()
{
    // The order matters: when nothing has changed, reprepro is not started.
    if (!m_changed || runExport()) {
        return true;
    }
    // A message that contains the GPGME error text is reported as a signing failure, any other as
    // a general export failure.
    const QString text =
        m_lastExportError.contains(EngineConstants::gpgmeError)
            ? RepoShell::tr("The index files of the repository could not be signed, so they were "
                            "not exported!")
            : RepoShell::tr("The index files of the repository could not be exported!");
    emit m_shell.critical(text, m_lastExportError, RepoShell::CRITICAL);
    // Reported once; a later change tries again.
    m_changed = false;
    return false;
}

bool RepreproSteps::signedRepository()
{
    // -1 means not looked up yet. The answer is then kept for the life of the object, so a later
    // edit of the distributions file goes unnoticed. With no repository path, or when the file
    // cannot be opened, the repository counts as unsigned.
    if (m_signedRepository < 0) {
        bool signs = false;
        QFile file(RepoShell::distributionsPath(m_shell.m_repoPath));
        if (!m_shell.m_repoPath.isEmpty() && file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            signs = !RepoShell::controlField(EngineConstants::signWithKey, lines).isEmpty();
        }
        m_signedRepository = signs ? 1 : 0;
    }
    return m_signedRepository == 1;
}

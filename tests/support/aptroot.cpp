/*
 * Builds a private apt tree in a temporary directory and runs the apt tools against it. The
 * constructor lays out directories, empty files and an apt.conf; each later setter changes a
 * stored value and writes the whole apt.conf again. The tools find that file through APT_CONFIG,
 * given to a single process by run() or put into the test's own environment by setAsEnvironment().
 * Sources have to be added and update() run before candidate() or download() can find a package in
 * them. The last error and, for runs, the last output are kept for the test to report.
 */
#include "tests/support/aptroot.h"

#include "tests/support/debbuilder.h"
#include "tests/support/temprepo.h"
#include "tests/support/toolrunner.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <utility>

namespace {

// Directories and empty files of a private apt root, relative to its root.
const char *const Directories[] = {
    "etc/apt.conf.d",
    "etc/sources.list.d",
    "etc/preferences.d",
    "etc/trusted.gpg.d",
    "etc/auth.conf.d",
    "state/lists/partial",
    "cache/archives/partial",
    "log",
    "dpkg",
};
// The empty dpkg/status tells apt that no package is installed. These files lie in directories
// from the list above, so they are made after them.
const char *const EmptyFiles[] = {"etc/sources.list", "etc/preferences", "dpkg/status"};

// An architecture as apt.conf can hold it.
bool isWord(const QString &value)
{
    // "amd64" and "i386" pass. An empty value, a leading dash and upper case letters do not, nor
    // do quotes and semicolons, which would end the value in apt.conf.
    return QRegularExpression(QStringLiteral("^[a-z0-9][a-z0-9._-]*$")).match(value).hasMatch();
}

// Escapes nothing, so a double quote must be kept out beforehand. The constructor checks the path
// for it, isWord() the architectures and setOption() the option values.
QString quoted(const QString &value)
{
    return QLatin1Char('"') + value + QLatin1Char('"');
}

} // namespace

// A step that fails returns early with its reason in m_lastError, and m_valid is set only by the
// last one. writeConfig() can clear m_valid later but does not set it, so a root that failed here
// stays unusable.
AptRoot::AptRoot(const QStringList &foreignArchitectures)
    : m_directory(std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/apt-XXXXXX")))
    , m_foreignArchitectures(foreignArchitectures)
{
    if (!m_directory->isValid()) {
        m_lastError = QStringLiteral("cannot make a temporary directory: %1").arg(m_directory->errorString());
        return;
    }
    // The path goes between double quotes in apt.conf, and a quote inside it would end the value
    // too soon.
    if (path().contains(QLatin1Char('"'))) {
        m_lastError = QStringLiteral("the directory %1 cannot be written into apt.conf").arg(path());
        return;
    }
    for (const char *directory : Directories) {
        // mkpath() also makes the parents, so "state/lists/partial" alone gives state, state/lists
        // and the last one.
        if (!QDir().mkpath(path() + QLatin1Char('/') + QLatin1String(directory))) {
            m_lastError = QStringLiteral("cannot make %1/%2").arg(path(), QLatin1String(directory));
            return;
        }
    }
    for (const char *file : EmptyFiles) {
        if (!DebBuilder::writeTextFile(path() + QLatin1Char('/') + QLatin1String(file), QString(),
                                       &m_lastError)) {
            return;
        }
    }
    for (const QString &architecture : std::as_const(m_foreignArchitectures)) {
        if (!isWord(architecture)) {
            m_lastError = QStringLiteral("unusable architecture '%1'").arg(architecture);
            return;
        }
    }
    m_valid = writeConfig();
}

AptRoot::~AptRoot()
{
    // Must happen before the temporary directory goes with the members, or APT_CONFIG would name a
    // file that no longer exists.
    restoreEnvironment();
}

bool AptRoot::isValid() const
{
    return m_valid;
}

QString AptRoot::path() const
{
    return m_directory->path();
}

QString AptRoot::configPath() const
{
    return path() + QStringLiteral("/apt.conf");
}

QString AptRoot::sourcesListPath() const
{
    return path() + QStringLiteral("/etc/sources.list");
}

QString AptRoot::preferencesPath() const
{
    return path() + QStringLiteral("/etc/preferences");
}

QString AptRoot::statusPath() const
{
    return path() + QStringLiteral("/dpkg/status");
}

QString AptRoot::listsPath() const
{
    return path() + QStringLiteral("/state/lists");
}

QString AptRoot::archivesPath() const
{
    return path() + QStringLiteral("/cache/archives");
}

// A refused value changes neither the stored architecture nor apt.conf, and the root stays usable.
bool AptRoot::setArchitecture(const QString &architecture)
{
    if (!isWord(architecture)) {
        m_lastError = QStringLiteral("unusable architecture '%1'").arg(architecture);
        return false;
    }
    m_architecture = architecture;
    return writeConfig();
}

bool AptRoot::setForeignArchitectures(const QStringList &architectures)
{
    // All names are checked before any is stored, so the list is taken as a whole or not at all.
    for (const QString &architecture : architectures) {
        if (!isWord(architecture)) {
            m_lastError = QStringLiteral("unusable architecture '%1'").arg(architecture);
            return false;
        }
    }
    m_foreignArchitectures = architectures;
    return writeConfig();
}

bool AptRoot::setOption(const QString &name, const QString &value)
{
    // The name stands bare in apt.conf, so blanks, semicolons and braces would break the syntax.
    // The value stands in quotes: "a;b" is fine there, and only a quote or a line feed is refused.
    if (name.isEmpty() || name.contains(QRegularExpression(QStringLiteral("[\\s\";{}]"))) ||
        value.contains(QRegularExpression(QStringLiteral("[\"\n]")))) {
        m_lastError = QStringLiteral("apt option %1 \"%2\" cannot be written").arg(name, value);
        return false;
    }
    m_options.insert(name, value);
    return writeConfig();
}

QString AptRoot::configText() const
{
    const QString root = path();
    const QString etc = root + QStringLiteral("/etc/");
    // The native architecture comes first and repeats are dropped: native amd64 with foreign i386,
    // amd64 and i386 gives "amd64" and "i386".
    QStringList architectures{m_architecture};
    for (const QString &architecture : m_foreignArchitectures) {
        if (!architectures.contains(architecture)) {
            architectures << architecture;
        }
    }
    QStringList quotedArchitectures;
    for (const QString &architecture : architectures) {
        quotedArchitectures << quoted(architecture) + QLatin1Char(';');
    }

    // Every directory and file apt knows of is named here, so that no default below / is ever used.
    const QList<QPair<QString, QString>> settings{
        {QStringLiteral("Dir"), root + QLatin1Char('/')},
        {QStringLiteral("Dir::Etc"), etc},
        {QStringLiteral("Dir::Etc::main"), etc + QStringLiteral("apt.conf")},
        {QStringLiteral("Dir::Etc::parts"), etc + QStringLiteral("apt.conf.d/")},
        {QStringLiteral("Dir::Etc::sourcelist"), sourcesListPath()},
        {QStringLiteral("Dir::Etc::sourceparts"), etc + QStringLiteral("sources.list.d/")},
        {QStringLiteral("Dir::Etc::preferences"), preferencesPath()},
        {QStringLiteral("Dir::Etc::preferencesparts"), etc + QStringLiteral("preferences.d/")},
        {QStringLiteral("Dir::Etc::trusted"), etc + QStringLiteral("trusted.gpg")},
        {QStringLiteral("Dir::Etc::trustedparts"), etc + QStringLiteral("trusted.gpg.d/")},
        {QStringLiteral("Dir::Etc::netrc"), etc + QStringLiteral("auth.conf")},
        {QStringLiteral("Dir::Etc::netrcparts"), etc + QStringLiteral("auth.conf.d/")},
        {QStringLiteral("Dir::State"), root + QStringLiteral("/state/")},
        {QStringLiteral("Dir::State::lists"), listsPath() + QLatin1Char('/')},
        {QStringLiteral("Dir::State::status"), statusPath()},
        {QStringLiteral("Dir::State::extended_states"), root + QStringLiteral("/state/extended_states")},
        {QStringLiteral("Dir::Cache"), root + QStringLiteral("/cache/")},
        {QStringLiteral("Dir::Cache::archives"), archivesPath() + QLatin1Char('/')},
        {QStringLiteral("Dir::Log"), root + QStringLiteral("/log/")},
        {QStringLiteral("APT::Architecture"), m_architecture},
        {QStringLiteral("Debug::NoLocking"), QStringLiteral("true")},
        {QStringLiteral("Acquire::Languages"), QStringLiteral("none")},
        // file: sources in a test directory need no download sandbox (and a root test has no _apt access).
        {QStringLiteral("APT::Sandbox::User"), QStringLiteral("root")},
    };

    QString text;
    for (const auto &setting : settings) {
        text += setting.first + QLatin1Char(' ') + quoted(setting.second) + QStringLiteral(";\n");
    }
    text += QStringLiteral("APT::Architectures { %1 };\n").arg(quotedArchitectures.join(QLatin1Char(' ')));
    // Options from setOption() come last because apt lets a later setting replace an earlier one
    // of the same name. That is how a test can override one of the fixed settings above.
    for (auto option = m_options.cbegin(); option != m_options.cend(); ++option) {
        text += option.key() + QLatin1Char(' ') + quoted(option.value()) + QStringLiteral(";\n");
    }
    return text;
}

bool AptRoot::writeConfig()
{
    // Without a directory there is nowhere to write. m_lastError is left alone, so the
    // constructor's reason remains.
    if (!m_directory->isValid()) {
        return false;
    }
    if (!DebBuilder::writeTextFile(configPath(), configText(), &m_lastError)) {
        // After a failed write the file may no longer match the stored values, so the root stops
        // being usable for runs.
        m_valid = false;
        return false;
    }
    return true;
}

bool AptRoot::addSource(const QString &line)
{
    m_lastOutput.clear();
    if (!isValid()) {
        return false;
    }
    // A line feed would turn one call into two sources.
    if (line.contains(QLatin1Char('\n'))) {
        m_lastError = QStringLiteral("a source is one line: %1").arg(line);
        return false;
    }
    QFile file(sourcesListPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        m_lastError = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    // Encoded before the write, so that the size compared below counts bytes and not characters.
    const QByteArray data = line.toUtf8() + '\n';
    // QFile buffers what it writes. Without the flush, an error such as a full disk would show
    // only on closing, after success was reported.
    if (file.write(data) != data.size() || !file.flush()) {
        m_lastError = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    m_lastError.clear();
    return true;
}

// The options are given without brackets, and an empty component list means all of the
// repository's own. With options "trusted=yes", a repository at /tmp/r gives "deb [trusted=yes]
// file:/tmp/r kavren main contrib".
bool AptRoot::addRepo(const TempRepo &repo, const QStringList &components, const QString &options)
{
    QString line = QStringLiteral("deb ");
    if (!options.isEmpty()) {
        line += QLatin1Char('[') + options + QStringLiteral("] ");
    }
    line += QStringLiteral("file:") + repo.path() + QLatin1Char(' ') + repo.codename() + QLatin1Char(' ') +
            (components.isEmpty() ? repo.components() : components).join(QLatin1Char(' '));
    return addSource(line);
}

// Empties only the list file. Indexes fetched by an earlier update() stay until the next one.
bool AptRoot::clearSources()
{
    m_lastOutput.clear();
    if (!isValid()) {
        return false;
    }
    return DebBuilder::writeTextFile(sourcesListPath(), QString(), &m_lastError);
}

bool AptRoot::update()
{
    return run(QStringLiteral("apt-get"), {QStringLiteral("update")});
}

bool AptRoot::run(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    m_lastOutput.clear();
    if (!isValid()) {
        // Keeps the reason that made the root unusable, and fills in a general one only if there
        // is none.
        if (m_lastError.isEmpty()) {
            m_lastError = QStringLiteral("the apt root is not usable");
        }
        return false;
    }
    const ToolResult result = ToolRunner::run(program, arguments, environment(), workingDirectory);
    // Standard output comes first and error output after it, so the text does not show how the two
    // were mixed in time.
    m_lastOutput = result.output + result.errorOutput;
    m_lastError = result.error;
    return result.ok;
}

// Reads the version from the "Candidate:" line of apt-cache policy: "  Candidate: 1.2-1" gives
// "1.2-1". The result is empty for "(none)", for output without such a line and for a failed run,
// so only lastError() can tell a failure from a package that has no candidate.
QString AptRoot::candidate(const QString &package)
{
    if (!run(QStringLiteral("apt-cache"), {QStringLiteral("policy"), package})) {
        return QString();
    }
    const QStringList lines = m_lastOutput.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1String("Candidate:"))) {
            const QString value = trimmed.mid(int(qstrlen("Candidate:"))).trimmed();
            return value == QLatin1String("(none)") ? QString() : value;
        }
    }
    return QString();
}

bool AptRoot::download(const QString &package, const QString &directory)
{
    if (!QDir().mkpath(directory)) {
        // Otherwise the output of an earlier run would stand beside this error.
        m_lastOutput.clear();
        m_lastError = QStringLiteral("cannot make directory %1").arg(directory);
        return false;
    }
    // apt-get download puts the package into its working directory, so the target is passed as
    // that and not as an argument.
    return run(QStringLiteral("apt-get"), {QStringLiteral("download"), package}, directory);
}

QProcessEnvironment AptRoot::environment() const
{
    return ToolRunner::environmentWith(QStringLiteral("APT_CONFIG"), configPath());
}

void AptRoot::setAsEnvironment()
{
    // Only the first call saves the old value. A second one would save this root's own path and
    // lose the original. With two roots set one after the other, restore them in reverse order, or
    // the later restore brings back the path of the root restored first.
    if (!m_environmentSet) {
        // qgetenv() gives an empty array both for an unset variable and for an empty one, so this
        // flag is needed to put back the right state.
        m_hadPreviousConfig = qEnvironmentVariableIsSet("APT_CONFIG");
        m_previousConfig = qgetenv("APT_CONFIG");
        m_environmentSet = true;
    }
    qputenv("APT_CONFIG", configPath().toLocal8Bit());
}

void AptRoot::restoreEnvironment()
{
    if (!m_environmentSet) {
        return;
    }
    if (m_hadPreviousConfig) {
        qputenv("APT_CONFIG", m_previousConfig);
    } else {
        qunsetenv("APT_CONFIG");
    }
    // Makes a second restore, such as the one in the destructor, do nothing, and lets a later
    // setAsEnvironment() save the value afresh.
    m_environmentSet = false;
}

QString AptRoot::lastOutput() const
{
    return m_lastOutput;
}

QString AptRoot::lastError() const
{
    return m_lastError;
}

/*
 * Sets up a reprepro repository for a test, drives it and reads its listing back. The setters only
 * store values; create() turns them into conf/distributions and exports the indexes, after which
 * packages can be included. The commands go through reprepro(), which adds the base directory and
 * environment and records the output and error of the run. list() takes the standard output of
 * such a run, and entries() parses its lines with RepoEntry::parse().
 */
#include "tests/support/temprepo.h"

#include "tests/support/debbuilder.h"
#include "tests/support/toolrunner.h"

#include <QDir>
#include <QTemporaryDir>

// For "u|bookworm|main|i386: hello 1.0-1" the part before the colon has four pieces; the leading
// "u" becomes "udeb" and three remain. Without a prefix there are three from the start and the
// type stays "deb". The caller's entry, which may be null, is written only when the whole line
// fits.
bool RepoEntry::parse(const QString &line, RepoEntry *entry)
{
    // The search includes the space, so the colon of an epoch, as in "1:2.0", is no separator.
    const int colon = line.indexOf(QStringLiteral(": "));
    if (colon < 0) {
        return false;
    }
    QStringList where = line.left(colon).split(QLatin1Char('|'));
    const QStringList what = line.mid(colon + 2).split(QLatin1Char(' '));
    if (what.size() != 2 || what[0].isEmpty() || what[1].isEmpty()) {
        return false;
    }
    RepoEntry parsed;
    if (where.size() == 4) {
        const QString type = where.takeFirst();
        parsed.packageType = type == QLatin1String("u") ? QStringLiteral("udeb") : type;
    }
    if (where.size() != 3) {
        return false;
    }
    parsed.codename = where[0];
    parsed.component = where[1];
    parsed.architecture = where[2];
    parsed.name = what[0];
    parsed.version = what[1];
    if (entry) {
        *entry = parsed;
    }
    return true;
}

// The reverse of parse(): "deb" gets no prefix, "udeb" goes back to "u|", and another type is put
// in front as it was read.
QString RepoEntry::toString() const
{
    QString prefix;
    if (packageType == QLatin1String("udeb")) {
        prefix = QStringLiteral("u|");
    } else if (packageType != QLatin1String("deb")) {
        prefix = packageType + QLatin1Char('|');
    }
    return QStringLiteral("%1%2|%3|%4: %5 %6").arg(prefix, codename, component, architecture, name, version);
}

bool RepoEntry::operator==(const RepoEntry &other) const
{
    return codename == other.codename && component == other.component && architecture == other.architecture &&
           name == other.name && version == other.version && packageType == other.packageType;
}

// m_path is set only when the directory exists, and isValid() relies on that. A given directory is
// made absolute, so a later change of the working directory does not move the repository.
TempRepo::TempRepo(const QString &directory)
{
    if (directory.isEmpty()) {
        m_temporary = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/repo-XXXXXX"));
        if (m_temporary->isValid()) {
            m_path = m_temporary->path();
        } else {
            m_lastError =
                QStringLiteral("cannot make a temporary directory: %1").arg(m_temporary->errorString());
        }
    } else if (QDir().mkpath(directory)) {
        m_path = QDir(directory).absolutePath();
    } else {
        m_lastError = QStringLiteral("cannot make directory %1").arg(directory);
    }
}

// Defined here because the header only declares QTemporaryDir, and unique_ptr needs the complete
// type to delete it.
TempRepo::~TempRepo() = default;

bool TempRepo::isValid() const
{
    return !m_path.isEmpty();
}

QString TempRepo::path() const
{
    return m_path;
}

void TempRepo::setCodename(const QString &codename)
{
    m_codename = codename;
}

void TempRepo::setSuite(const QString &suite)
{
    m_suite = suite;
}

void TempRepo::setVersion(const QString &version)
{
    m_version = version;
}

void TempRepo::setOrigin(const QString &origin)
{
    m_origin = origin;
}

void TempRepo::setLabel(const QString &label)
{
    m_label = label;
}

void TempRepo::setArchitectures(const QStringList &architectures)
{
    m_architectures = architectures;
}

void TempRepo::setComponents(const QStringList &components)
{
    m_components = components;
}

void TempRepo::setUdebComponents(const QStringList &components)
{
    m_udebComponents = components;
}

void TempRepo::setSignWith(const QString &keyId)
{
    m_signWith = keyId;
}

void TempRepo::setGnupgHome(const QString &gnupgHome)
{
    m_gnupgHome = gnupgHome;
}

void TempRepo::setExtraFields(const QMap<QString, QString> &fields)
{
    m_extraFields = fields;
}

QString TempRepo::codename() const
{
    return m_codename;
}

QStringList TempRepo::architectures() const
{
    return m_architectures;
}

QStringList TempRepo::components() const
{
    return m_components;
}

QString TempRepo::distributionsText() const
{
    QString text;
    // A field with an empty value gets no line, which is how an unsigned repository or one without
    // udebs leaves out SignWith or UDebComponents.
    const auto add = [&text](const QString &key, const QString &value) {
        if (!value.isEmpty()) {
            text += key + QStringLiteral(": ") + value + QLatin1Char('\n');
        }
    };
    add(QStringLiteral("Origin"), m_origin);
    add(QStringLiteral("Label"), m_label);
    add(QStringLiteral("Codename"), m_codename);
    add(QStringLiteral("Suite"), m_suite);
    add(QStringLiteral("Version"), m_version);
    add(QStringLiteral("Architectures"), m_architectures.join(QLatin1Char(' ')));
    add(QStringLiteral("Components"), m_components.join(QLatin1Char(' ')));
    add(QStringLiteral("UDebComponents"), m_udebComponents.join(QLatin1Char(' ')));
    add(QStringLiteral("SignWith"), m_signWith);
    // QMap iterates in key order, so the same settings give the same text. An extra field does not
    // replace one added above; a repeated name gives a second line.
    for (auto field = m_extraFields.cbegin(); field != m_extraFields.cend(); ++field) {
        add(field.key(), field.value());
    }
    return text;
}

bool TempRepo::create()
{
    // Writing the file can fail before any command runs, and the output of an earlier run must not
    // remain beside the new error.
    m_lastOutput.clear();
    if (!isValid()) {
        m_lastError = QStringLiteral("the repository has no directory");
        return false;
    }
    QString error;
    if (!DebBuilder::writeTextFile(m_path + QStringLiteral("/conf/distributions"), distributionsText(),
                                   &error)) {
        m_lastError = error;
        return false;
    }
    return exportIndexes();
}

bool TempRepo::exportIndexes()
{
    return reprepro({QStringLiteral("export"), m_codename});
}

bool TempRepo::include(const QString &debPath, const QString &component, const QString &architecture,
                       const QString &section, const QString &priority)
{
    QStringList arguments;
    // An empty value leaves out the option with its argument, so the choice is left to reprepro.
    // Options have to stand before the command word.
    const auto option = [&arguments](const char *name, const QString &value) {
        if (!value.isEmpty()) {
            arguments << QLatin1String(name) << value;
        }
    };
    option("-C", component);
    option("-A", architecture);
    option("-S", section);
    option("-P", priority);
    // The choice rests on the file name alone: "hello_1.0_amd64.udeb" gives includeudeb, and a
    // name with any other ending gives includedeb. A relative path is resolved against this
    // process's working directory.
    arguments << (debPath.endsWith(QLatin1String(".udeb")) ? QStringLiteral("includeudeb")
                                                           : QStringLiteral("includedeb"))
              << m_codename << QDir().absoluteFilePath(debPath);
    return reprepro(arguments);
}

bool TempRepo::reprepro(const QStringList &arguments)
{
    m_lastOutput.clear();
    if (!isValid()) {
        m_lastError = QStringLiteral("the repository has no directory");
        return false;
    }
    const ToolResult result = ToolRunner::run(
        QStringLiteral("reprepro"), QStringList{QStringLiteral("-b"), m_path} + arguments, environment());
    // Standard output is also kept alone, so that a warning on standard error is not read as a
    // line of the listing. Without a directory the text of the earlier run stays here, which is
    // why list() looks at it only after a success.
    m_lastStandardOutput = result.output;
    m_lastOutput = result.output + result.errorOutput;
    m_lastError = result.error;
    return result.ok;
}

QStringList TempRepo::list(bool *ok)
{
    const bool done = reprepro({QStringLiteral("list"), m_codename});
    if (ok) {
        *ok = done;
    }
    if (!done) {
        return QStringList();
    }
    // The output ends in a newline, which would otherwise add an empty last line that entries()
    // rejects as malformed.
    return m_lastStandardOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The result is all or nothing: one line that does not parse empties the list and sets ok to
// false. An empty repository also gives an empty list, but with ok true, so a caller needs ok to
// tell the two apart.
QList<RepoEntry> TempRepo::entries(bool *ok)
{
    bool listed = false;
    const QStringList lines = list(&listed);
    QList<RepoEntry> result;
    for (const QString &line : lines) {
        RepoEntry entry;
        if (!RepoEntry::parse(line, &entry)) {
            m_lastError = QStringLiteral("reprepro list printed a line of unknown form: %1").arg(line);
            listed = false;
            result.clear();
            break;
        }
        result << entry;
    }
    if (ok) {
        *ok = listed;
    }
    return result;
}

QProcessEnvironment TempRepo::environment() const
{
    // Read anew for each run, so a GNUPGHOME changed in this process between two runs takes effect
    // unless setGnupgHome() gave one, which wins.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!m_gnupgHome.isEmpty()) {
        environment.insert(QStringLiteral("GNUPGHOME"), m_gnupgHome);
    }
    return environment;
}

QString TempRepo::lastOutput() const
{
    return m_lastOutput;
}

QString TempRepo::lastError() const
{
    return m_lastError;
}

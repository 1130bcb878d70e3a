/*
 * Makes a private gpg home in a short-named temporary directory and runs gpg in it for a test. The
 * constructor tries base directories in turn, and a non-null m_directory marks success for
 * everything after it. The gpg calls go through run(), which passes the home in the child's
 * environment and keeps the output and error that generateKey() and listedFingerprint() then parse
 * or report. setAsEnvironment() also changes this process's own GNUPGHOME, and
 * restoreEnvironment() undoes that.
 */
#include "tests/support/gnupghome.h"

#include "tests/support/toolrunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// The longest socket name gpg-agent makes in its home, plus the home's own name.
const int SocketSuffixLength = int(sizeof("/gnupg-XXXXXX/S.gpg-agent.browser"));
// The suffix is 13 bytes for the home, 20 for the socket and 1 for the terminating null, 34 in
// all, so a base may have at most 107 - 34 = 73 bytes.
const int SocketPathMax = 107;

// The order is the preference. While another GnupgHome is set as the environment, the name is
// gnupg-XXXXXX and not gnupg-unused, so the first candidate is left out.
QStringList baseCandidates()
{
    QStringList candidates;
    const QString current = QString::fromLocal8Bit(qgetenv("GNUPGHOME"));
    if (QFileInfo(current).fileName() == QLatin1String("gnupg-unused")) {
        candidates << QFileInfo(current).absolutePath();
    }
    candidates << QDir::tempPath() << QStringLiteral("/tmp");
    return candidates;
}

} // namespace

GnupgHome::GnupgHome()
{
    QStringList tried;
    for (const QString &base : baseCandidates()) {
        // Measured in the local encoding, because the socket limit counts bytes and a non-ASCII
        // character can take several.
        if (base.toLocal8Bit().size() + SocketSuffixLength > SocketPathMax || !QFileInfo(base).isDir()) {
            tried << base;
            continue;
        }
        auto directory = std::make_unique<QTemporaryDir>(base + QStringLiteral("/gnupg-XXXXXX"));
        if (directory->isValid()) {
            QFile::setPermissions(directory->path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            // Stored only once valid, which lets isValid() test the pointer alone.
            m_directory = std::move(directory);
            return;
        }
        tried << base + QStringLiteral(" (") + directory->errorString() + QLatin1Char(')');
    }
    m_lastError = QStringLiteral("cannot make a short GNUPGHOME under any of: %1")
                      .arg(tried.join(QStringLiteral(", ")));
}

// The body runs before the members are destroyed, so gpgconf still finds the directory and its
// sockets; m_directory removes the tree afterwards. The home is passed explicitly, which is why
// the process environment can be restored first.
GnupgHome::~GnupgHome()
{
    restoreEnvironment();
    if (m_directory) {
        ToolRunner::run(QStringLiteral("gpgconf"), {QStringLiteral("--kill"), QStringLiteral("all")},
                        environment(), QString(), 30000);
    }
}

bool GnupgHome::isValid() const
{
    return m_directory != nullptr;
}

QString GnupgHome::path() const
{
    return m_directory ? m_directory->path() : QString();
}

// Status lines go to standard output, where the new fingerprint is read from the fourth word of
// the KEY_CREATED line. The remembered key and uid change only on success, and a later success
// replaces them.
bool GnupgHome::generateKey(const QString &uid)
{
    if (!run({QStringLiteral("--status-fd"), QStringLiteral("1"), QStringLiteral("--passphrase"), QString(),
              QStringLiteral("--quick-gen-key"), uid, QStringLiteral("ed25519"), QStringLiteral("sign"),
              QStringLiteral("never")})) {
        return false;
    }
    // "[GNUPG:] KEY_CREATED P <fingerprint>" names the new primary key.
    QString fingerprint;
    const QStringList lines = m_lastOutput.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QStringList words = line.simplified().split(QLatin1Char(' '));
        if (words.size() >= 4 && words[0] == QLatin1String("[GNUPG:]") &&
            words[1] == QLatin1String("KEY_CREATED")) {
            fingerprint = words[3];
        }
    }
    // Also catches output without a KEY_CREATED line, which leaves the fingerprint empty.
    if (fingerprint.size() != 40) {
        m_lastError = QStringLiteral("gpg named no new key for %1:\n%2").arg(uid, m_lastOutput);
        return false;
    }
    m_fingerprint = fingerprint;
    m_uid = uid;
    return true;
}

QString GnupgHome::fingerprint() const
{
    return m_fingerprint;
}

QString GnupgHome::keyId() const
{
    return m_fingerprint.right(16);
}

QString GnupgHome::uid() const
{
    return m_uid;
}

bool GnupgHome::exportPublicKey(const QString &file, bool armor) const
{
    // This path never reaches run(), so it clears the output itself; otherwise lastOutput() would
    // still show an earlier command.
    if (m_fingerprint.isEmpty()) {
        m_lastOutput.clear();
        m_lastError = QStringLiteral("this GNUPGHOME has no key of its own to export");
        return false;
    }
    // In batch mode gpg does not overwrite an existing output file unless --yes is given.
    QStringList arguments{QStringLiteral("--yes"), QStringLiteral("--output"), file};
    if (armor) {
        arguments << QStringLiteral("--armor");
    }
    arguments << QStringLiteral("--export") << m_fingerprint;
    if (!run(arguments)) {
        return false;
    }
    // The exit status alone is not taken as proof of an export; a missing file has size 0 here
    // too.
    if (QFileInfo(file).size() == 0) {
        m_lastError = QStringLiteral("gpg exported nothing for %1 into %2").arg(m_fingerprint, file);
        return false;
    }
    return true;
}

bool GnupgHome::importKey(const QString &file)
{
    return run({QStringLiteral("--import"), file});
}

bool GnupgHome::importPublicKeyFrom(const GnupgHome &other)
{
    // Checked before the file name is built, since an empty path() would place the file in the
    // root directory.
    if (!isValid()) {
        m_lastError = QStringLiteral("this GNUPGHOME has no directory");
        return false;
    }
    const QString file = path() + QStringLiteral("/import-") + other.keyId() + QStringLiteral(".asc");
    // The export runs in the other home, so its messages are copied here and the caller need only
    // ask this object.
    if (!other.exportPublicKey(file)) {
        m_lastOutput = other.lastOutput();
        m_lastError = other.lastError();
        return false;
    }
    const bool imported = importKey(file);
    QFile::remove(file);
    return imported;
}

bool GnupgHome::gpg(const QStringList &arguments)
{
    return run(arguments);
}

QString GnupgHome::listedFingerprint(const QStringList &arguments)
{
    if (!run(QStringList{QStringLiteral("--with-colons")} + arguments)) {
        return QString();
    }
    const QStringList lines = m_lastOutput.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // The fingerprint is field 9 counted from 0, so "fpr:::::::::ABCD:" gives "ABCD".
        // Returning at the first such line leaves out the records of subkeys and later keys.
        if (line.startsWith(QLatin1String("fpr:"))) {
            return line.section(QLatin1Char(':'), 9, 9);
        }
    }
    return QString();
}

bool GnupgHome::run(const QStringList &arguments) const
{
    m_lastOutput.clear();
    if (!isValid()) {
        m_lastError = QStringLiteral("this GNUPGHOME has no directory");
        return false;
    }
    const ToolResult result = ToolRunner::run(
        QStringLiteral("gpg"), QStringList{QStringLiteral("--batch")} + arguments, environment());
    m_lastOutput = result.output + result.errorOutput;
    m_lastError = result.error;
    return result.ok;
}

QProcessEnvironment GnupgHome::environment() const
{
    return ToolRunner::environmentWith(QStringLiteral("GNUPGHOME"), path());
}

void GnupgHome::setAsEnvironment()
{
    if (!isValid()) {
        return;
    }
    // The earlier value is saved once; a second call would otherwise save this home's own path as
    // the one to restore. With two homes set in turn, restore them in reverse order, or the last
    // restore brings back the other home's path.
    if (!m_environmentSet) {
        m_hadPreviousHome = qEnvironmentVariableIsSet("GNUPGHOME");
        m_previousHome = qgetenv("GNUPGHOME");
        m_environmentSet = true;
    }
    qputenv("GNUPGHOME", path().toLocal8Bit());
}

void GnupgHome::restoreEnvironment()
{
    if (!m_environmentSet) {
        return;
    }
    // An unset variable and an empty one are different states, so each is put back as it was.
    if (m_hadPreviousHome) {
        qputenv("GNUPGHOME", m_previousHome);
    } else {
        qunsetenv("GNUPGHOME");
    }
    m_environmentSet = false;
}

QString GnupgHome::lastOutput() const
{
    return m_lastOutput;
}

QString GnupgHome::lastError() const
{
    return m_lastError;
}

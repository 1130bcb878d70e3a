/*
 * Reads Debian package files in-process and judges and compares them without keeping state between
 * calls. check() walks the ar member headers and returns a message for the first thing wrong.
 * readControl() goes through the KDE archive classes to the control file inside and turns its
 * fields into a package record; it does not call check() and reports failure as a null pointer.
 * The remaining functions deal with names and with comparing contents.
 */
#include "engine/debfile.h"

#include "engine/dependsparser.h"
#include "engine/engineconstants.h"
#include "engine/reposhell.h"

#include <KAr>
#include <KArchiveDirectory>
#include <KArchiveFile>
#include <KCompressionDevice>
#include <KTar>

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// An empty result means the file could not be opened; an empty file still has a sum of 32 bytes.
// The file is hashed from the device, not loaded whole.
QByteArray sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Accepts a null directory, so callers can pass on directory() unchecked. An entry of that name
// which is no plain file gives null as well, which makes the cast valid.
const KArchiveFile *fileEntry(const KArchiveDirectory *directory, const QString &name)
{
    const KArchiveEntry *entry = directory ? directory->entry(name) : nullptr;
    return entry && entry->isFile() ? static_cast<const KArchiveFile *>(entry) : nullptr;
}

// The control file of a package, read without starting dpkg; empty when it cannot be read that way (an
// unusual compression, a damaged archive), so that dpkg is asked and speaks for itself.
QByteArray controlFileOf(const QString &path)
{
    KAr ar(path);
    if (!ar.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    const KArchiveFile *binary = fileEntry(ar.directory(), QStringLiteral("debian-binary"));
    // The member holds the format version, for example "2.0"; any minor version of format 2 is
    // accepted.
    if (!binary || !binary->data().startsWith("2.")) {
        return QByteArray();
    }
    const struct
    {
        const char *name;
        KCompressionDevice::CompressionType type;
    } kinds[] = {{"control.tar.xz", KCompressionDevice::Xz},
                 {"control.tar.gz", KCompressionDevice::GZip},
                 {"control.tar.zst", KCompressionDevice::Zstd},
                 {"control.tar", KCompressionDevice::None}};
    // The first name present decides. If that member cannot be unpacked the result is empty, and
    // the other names are not tried.
    for (const auto &kind : kinds) {
        const KArchiveFile *member = fileEntry(ar.directory(), QLatin1String(kind.name));
        if (!member) {
            continue;
        }
        // buffer points at this array and the device at buffer, so they are declared in this order
        // and destroyed in reverse. The false below leaves the ownership of buffer here.
        QByteArray compressed = member->data();
        QBuffer buffer(&compressed);
        KCompressionDevice device(&buffer, false, kind.type);
        KTar tar(&device);
        if (!tar.open(QIODevice::ReadOnly)) {
            return QByteArray();
        }
        const KArchiveDirectory *root = tar.directory();
        const KArchiveFile *control = fileEntry(root, QStringLiteral("control"));
        // Depending on how the tar was made, its entry is stored as "control" or as "./control".
        if (!control) {
            control = fileEntry(root, QStringLiteral("./control"));
        }
        return control ? control->data() : QByteArray();
    }
    return QByteArray();
}

} // namespace

bool DebFile::isPackageSuffix(const QString &suffix)
{
    return suffix == QLatin1String("deb") || suffix == QLatin1String("udeb");
}

bool DebFile::isSection(const QString &section)
{
    // The first character must be a letter or digit, so "-x" fails, as do an empty string and
    // "contrib/net" with its slash.
    static const QRegularExpression expression(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9+._-]*$"));
    return expression.match(section).hasMatch();
}

QString DebFile::poolFileName(const QString &name, const QString &version, const QString &architecture,
                              const QString &type)
{
    // Cuts at the first colon, which ends the epoch: "1:2.3-1" gives "2.3-1", and so
    // "foo_2.3-1_amd64.deb". A version without a colon is used whole.
    const int colon = version.indexOf(QLatin1Char(':'));
    return QStringLiteral("%1_%2_%3.%4")
        .arg(name, colon >= 0 ? version.mid(colon + 1) : version, architecture, type);
}

bool DebFile::sameContent(const QString &left, const QString &right)
{
    // Different sizes settle the question without reading either file.
    if (QFileInfo(left).size() != QFileInfo(right).size()) {
        return false;
    }
    const QByteArray leftHash = sha256(left);
    // Two missing files have equal sizes of 0 and equal empty sums; the isEmpty() test keeps them
    // from counting as the same.
    return !leftHash.isEmpty() && leftHash == sha256(right);
}

PackageInfoPtr DebFile::readControl(const RepoShell &shell, const QString &path, const QString &component,
                                    bool withSigner)
{
    using namespace EngineConstants;
    // Covers both an unreadable package and an empty control file.
    const QByteArray control = controlFileOf(path);
    if (control.isEmpty()) {
        return PackageInfoPtr();
    }
    // The same reading as of dpkg's "-I" output, whose control lines are these lines.
    const QStringList lines = QString::fromLocal8Bit(control).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    PackageInfoPtr info = PackageInfoPtr::create();
    info->name = RepoShell::controlField(packageField, lines);
    info->version = RepoShell::controlField(versionField, lines);
    info->maintainer = RepoShell::controlField(maintainerField, lines);
    info->description = RepoShell::controlField(descriptionField, lines);
    info->architecture = RepoShell::controlField(architectureField, lines);
    info->dependsStatus = DEPENDS_UNDEFINED;
    const QString section = RepoShell::controlField(sectionField, lines);
    // "contrib/net" gives component "contrib" and section "net"; a plain "net" leaves the
    // component empty, to be set to "main" below.
    const int slash = section.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) {
        info->component = section.left(slash);
        info->section = section.mid(slash + 1);
    } else {
        info->section = section;
    }
    if (info->component.isEmpty()) {
        info->component = QStringLiteral("main");
    }
    if (info->section.isEmpty()) {
        info->section = QStringLiteral("misc");
    }
    DependsParser::parseDepends(RepoShell::controlField(dependsField, lines), info->dependMap);
    // A component given by the caller wins over the one in the package's Section field, so this
    // comes after the defaults.
    if (!component.isEmpty()) {
        info->component = component;
    }
    if (withSigner) {
        // Looked up last, because readKeyInfo() is handed the record and must find its fields
        // filled.
        info->keyInfo = RepoShell::readKeyInfo(shell.packagesConf(), info);
        info->isSigned = !info->keyInfo.isEmpty();
    }
    return info;
}

QString DebFile::check(const QString &path, bool *hasOriginSignature)
{
    // Set to false before anything can fail, so an early return never leaves the caller's old
    // value standing.
    if (hasOriginSignature) {
        *hasOriginSignature = false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return RepoShell::tr("%1 cannot be read: %2").arg(path, file.errorString());
    }
    const qint64 size = file.size();
    // The 8 bytes every ar archive starts with; the first member header follows at offset 8.
    if (file.read(8) != QByteArray("!<arch>\n", 8)) {
        return RepoShell::tr("%1 is not a Debian package (it is no ar archive).").arg(path);
    }
    QStringList members;
    qint64 offset = 8;
    while (offset < size) {
        QByteArray header;
        if (file.seek(offset)) {
            header = file.read(60);
        }
        // A header has 60 bytes: the name in 0 to 15, the size in 48 to 57 and the end mark in 58
        // and 59. A failed seek leaves it empty and ends here too.
        if (header.size() != 60 || header.mid(58, 2) != QByteArray("`\n", 2)) {
            return RepoShell::tr("%1 is damaged or cut short (no member header at byte %2).")
                .arg(path)
                .arg(offset);
        }
        QString name = QString::fromLatin1(header.left(16)).trimmed();
        // Some ar writers end the name with a slash, so "debian-binary/" and "debian-binary" must
        // come out equal.
        if (name.endsWith(QLatin1Char('/'))) {
            name.chop(1);
        }
        bool ok = false;
        const qint64 memberSize = header.mid(48, 10).trimmed().toLongLong(&ok);
        if (!ok || memberSize < 0) {
            return RepoShell::tr("%1 is damaged (bad size of the member %2).").arg(path, name);
        }
        // The size field has ten digits at most, so this sum cannot overflow a qint64.
        const qint64 end = offset + 60 + memberSize;
        if (end > size) {
            return RepoShell::tr("%1 is cut short: its member %2 needs %3 bytes more than the file holds.")
                .arg(path, name)
                .arg(end - size);
        }
        members.append(name);
        // Members start at even offsets, with a padding byte after an odd size. A 5-byte member at
        // offset 8 ends at 73 and the next starts at 74. If the padding is absent at the very end,
        // offset merely passes size and the loop stops.
        offset = end + (memberSize & 1);
    }
    bool control = false;
    bool data = false;
    for (const QString &member : qAsConst(members)) {
        // Compared by prefix, so the compression suffix does not matter.
        control = control || member.startsWith(QLatin1String("control.tar"));
        data = data || member.startsWith(QLatin1String("data.tar"));
    }
    // debian-binary must come first; the order of the control and data members is not checked.
    // isEmpty() is tested before first(), which needs an element.
    if (members.isEmpty() || members.first() != QLatin1String("debian-binary") || !control || !data) {
        return RepoShell::tr("%1 is not a complete Debian package (its parts are: %2).")
            .arg(path, members.join(QStringLiteral(", ")));
    }
    if (hasOriginSignature) {
        *hasOriginSignature = members.contains(QStringLiteral("_gpgorigin"));
    }
    return QString();
}

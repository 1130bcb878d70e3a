/*
 * Turns a package description into a real Debian archive and reads single fields back from one.
 * Building checks the description, lays out a staging tree with the control file and payload, then
 * hands that tree to dpkg-deb; the tree vanishes when the build returns. The functions keep no
 * state between calls. Failures come back as an empty string or false, with the reason in the
 * optional error argument, which a successful build, field read or text write empties.
 */
#include "tests/support/debbuilder.h"

#include "tests/support/toolrunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QSaveFile>
#include <QTemporaryDir>

namespace {

void setError(QString *error, const QString &text)
{
    // Callers may pass null when they don't want the reason. An empty text clears a message left
    // by an earlier call.
    if (error) {
        *error = text;
    }
}

// Continuation lines of a control field start with a space; an empty one is written as " .".
QString fieldValue(const QString &value)
{
    // Example: "a\n\nb\n" splits into "a", "", "b", "". The last piece is dropped, the inner empty
    // one becomes " ." and "b" gains a space, giving "a\n .\n b".
    QStringList lines = value.split(QLatin1Char('\n'));
    // Trailing blank lines would otherwise turn into stray " ." lines. The size test keeps the
    // first line even when the value is empty.
    while (lines.size() > 1 && lines.last().trimmed().isEmpty()) {
        lines.removeLast();
    }
    // Starts at 1 because the first line follows the field name and needs no indent.
    for (int i = 1; i < lines.size(); ++i) {
        if (lines[i].trimmed().isEmpty()) {
            lines[i] = QStringLiteral(" .");
        } else if (!lines[i].startsWith(QLatin1Char(' ')) && !lines[i].startsWith(QLatin1Char('\t'))) {
            lines[i].prepend(QLatin1Char(' '));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// Makes root/relative with every directory on the way (root included) at mode 0755, as dpkg-deb wants for
// DEBIAN and as a package's own directories are.
bool makeDirectory(const QString &root, const QString &relative, QString *error)
{
    QString path = root;
    // The leading "./" yields a "." part, which stands for root itself, so root gets its mode too.
    // "DEBIAN" gives ".", "DEBIAN"; a relative path of "." touches root alone.
    const QStringList parts = QString(QStringLiteral(".") + QLatin1Char('/') + relative)
                                  .split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part != QLatin1String(".")) {
            path += QLatin1Char('/') + part;
        }
        // The mode is set explicitly at each level because directories made by mkpath get a mode
        // that depends on the umask.
        if (!QDir().mkpath(path) ||
            !QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                             QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther)) {
            setError(error, QStringLiteral("cannot make directory %1").arg(path));
            return false;
        }
    }
    return true;
}

} // namespace

QString DebBuilder::fileName(const DebSpec &spec)
{
    if (!spec.fileName.isEmpty()) {
        return spec.fileName;
    }
    QString version = spec.version;
    // Only the first colon ends the epoch: "1:2.0-1" becomes "2.0-1", so foo on amd64 is named
    // foo_2.0-1_amd64.deb.
    const int colon = version.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        version = version.mid(colon + 1);
    }
    return QStringLiteral("%1_%2_%3.%4")
        .arg(spec.name, version, spec.architecture,
             spec.udeb ? QStringLiteral("udeb") : QStringLiteral("deb"));
}

QString DebBuilder::controlText(const DebSpec &spec)
{
    // This order is the order in the control file. Empty values stay in the list for now, so that
    // an extra field can still fill them in their usual place.
    QList<QPair<QString, QString>> fields{
        {QStringLiteral("Package"), spec.name},
        {QStringLiteral("Version"), spec.version},
        {QStringLiteral("Architecture"), spec.architecture},
        {QStringLiteral("Maintainer"), spec.maintainer},
        {QStringLiteral("Section"), spec.section},
        {QStringLiteral("Priority"), spec.priority},
        {QStringLiteral("Depends"), spec.depends},
        {QStringLiteral("Provides"), spec.provides},
    };
    QString description = spec.description;
    for (auto extra = spec.extraFields.cbegin(); extra != spec.extraFields.cend(); ++extra) {
        // Description is kept apart so that it can be appended last, after the extra fields.
        if (extra.key().compare(QLatin1String("Description"), Qt::CaseInsensitive) == 0) {
            description = extra.value();
            continue;
        }
        bool replaced = false;
        for (auto &field : fields) {
            // Field names are matched without regard to case, so "section" replaces the value of
            // Section while the spelling and position of the built-in name stay.
            if (field.first.compare(extra.key(), Qt::CaseInsensitive) == 0) {
                field.second = extra.value();
                replaced = true;
            }
        }
        if (!replaced) {
            fields.append({extra.key(), extra.value()});
        }
    }
    fields.append({QStringLiteral("Description"), description});

    QString text;
    for (const auto &field : fields) {
        // Dropping empty values here is what lets an extra field with an empty value remove a
        // default such as Maintainer.
        if (!field.second.isEmpty()) {
            text += field.first + QStringLiteral(": ") + fieldValue(field.second) + QLatin1Char('\n');
        }
    }
    return text;
}

QString DebBuilder::build(const DebSpec &spec, const QString &outDir, QString *error)
{
    if (spec.name.isEmpty() || spec.version.isEmpty() || spec.architecture.isEmpty()) {
        setError(error, QStringLiteral("a package needs a name, a version and an architecture"));
        return QString();
    }
    const QString name = fileName(spec);
    // The name is joined to outDir below, so a slash would point into another directory. A slash
    // can come from the package name, the version or a fileName set by the caller.
    if (name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))) {
        setError(error, QStringLiteral("unusable file name %1; set DebSpec::fileName").arg(name));
        return QString();
    }
    if (outDir.isEmpty() || !QDir().mkpath(outDir)) {
        setError(error, QStringLiteral("cannot make output directory '%1'").arg(outDir));
        return QString();
    }

    // Removed with its contents when this object goes out of scope, on the error returns as well
    // as on success.
    QTemporaryDir stage(QDir::tempPath() + QStringLiteral("/debstage-XXXXXX"));
    if (!stage.isValid()) {
        setError(error, QStringLiteral("cannot make a staging directory: %1").arg(stage.errorString()));
        return QString();
    }
    // The package tree is a subdirectory, so its top can be given mode 0755 while the temporary
    // directory around it keeps its own permissions.
    const QString root = stage.filePath(QStringLiteral("root"));
    if (!makeDirectory(root, QStringLiteral("DEBIAN"), error)) {
        return QString();
    }
    if (!writeTextFile(root + QStringLiteral("/DEBIAN/control"), controlText(spec), error)) {
        return QString();
    }
    QMap<QString, QString> files = spec.files;
    const QString readme = QStringLiteral("usr/share/doc/%1/README").arg(spec.name);
    // A README supplied by the caller under this exact path wins. A name with a slash gets none,
    // since it would add directory levels; such a name reaches this point only when fileName is
    // set.
    if (!spec.name.contains(QLatin1Char('/')) && !files.contains(readme)) {
        files.insert(readme, QStringLiteral("%1 %2, built for a test.\n").arg(spec.name, spec.version));
    }
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        // Cleaning first resolves inner steps up, so "usr/../../x" becomes "../x" and is caught by
        // the ".." test below.
        const QString relative = QDir::cleanPath(file.key());
        if (relative.isEmpty() || QDir::isAbsolutePath(relative) ||
            relative.startsWith(QLatin1String(".."))) {
            setError(error, QStringLiteral("payload path '%1' is not inside the package").arg(file.key()));
            return QString();
        }
        const QString target = root + QLatin1Char('/') + relative;
        // Directories are made here before the write, because writeTextFile would create missing
        // parents without setting their mode.
        if (!makeDirectory(root, QFileInfo(relative).path(), error) ||
            !writeTextFile(target, file.value(), error)) {
            return QString();
        }
    }

    const QString output = QDir(outDir).absoluteFilePath(name);
    QStringList arguments{QStringLiteral("--build"), QStringLiteral("--root-owner-group")};
    // Options have to come before the two paths, which dpkg-deb takes as source tree and target
    // file.
    if (spec.noCheck) {
        arguments << QStringLiteral("--nocheck");
    }
    arguments << root << output;
    const ToolResult result = ToolRunner::run(QStringLiteral("dpkg-deb"), arguments);
    if (!result.ok) {
        setError(error, result.error);
        return QString();
    }
    if (!QFileInfo(output).isFile()) {
        setError(error, QStringLiteral("dpkg-deb reported success but %1 is missing").arg(output));
        return QString();
    }
    setError(error, QString());
    return output;
}

QString DebBuilder::controlField(const QString &debPath, const QString &field, QString *error)
{
    const ToolResult result =
        ToolRunner::run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), debPath, field});
    if (!result.ok) {
        setError(error, result.error);
        return QString();
    }
    setError(error, QString());
    QString value = result.output;
    // Takes off just the final newline, so the line breaks inside a multi-line field such as
    // Description remain.
    if (value.endsWith(QLatin1Char('\n'))) {
        value.chop(1);
    }
    return value;
}

bool DebBuilder::writeTextFile(const QString &path, const QString &text, QString *error)
{
    const QString directory = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(directory)) {
        setError(error, QStringLiteral("cannot make directory %1").arg(directory));
        return false;
    }
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves an existing file at this path as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    const QByteArray data = text.toUtf8();
    // Compares encoded bytes, not characters: "é" is one character in the text but two bytes in
    // UTF-8.
    if (file.write(data) != data.size() || !file.commit()) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    setError(error, QString());
    return true;
}

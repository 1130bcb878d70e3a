#pragma once

#include <QMap>
#include <QString>

/// What a test package looks like. Only name and version have no default.
struct DebSpec
{
    QString name;
    /// May carry an epoch ("1:2.0-1"); the file name leaves it out, as Debian does.
    QString version;
    QString architecture = QStringLiteral("amd64");
    /// Section, Priority, Depends and Provides are written only when not empty, so a test can build a
    /// package without a Section or without a Priority.
    QString section;
    QString priority;
    QString depends;
    QString provides;
    QString maintainer = QStringLiteral("Test <test@example.org>");
    /// First line is the synopsis; further lines become the extended description (a leading space is added
    /// where missing, an empty line becomes " .").
    QString description = QStringLiteral("test package\n more text");
    /// Build a .udeb instead of a .deb (same format, other suffix).
    bool udeb = false;
    /// More control fields, written before Description. A key that names one of the fields above replaces
    /// it; an empty value removes that field (for a package without Maintainer, say).
    QMap<QString, QString> extraFields;
    /// More payload files: path relative to the package root ("usr/bin/tool") -> content. Every package
    /// also holds usr/share/doc/<name>/README.
    QMap<QString, QString> files;
    /// Pass --nocheck to dpkg-deb so that control data dpkg would refuse (a bad name or version) can be
    /// built into a package, for tests of input checks.
    bool noCheck = false;
    /// The name of the built file; empty means name_version_architecture.deb (or .udeb), version without
    /// epoch.
    QString fileName;
};

/// Builds real Debian packages with `dpkg-deb --build --root-owner-group`.
class DebBuilder
{
public:
    /// Builds the package described by `spec` into `outDir` (made if missing) and returns the absolute path
    /// of the file, or an empty string with the reason in `*error`. An existing file of that name is
    /// replaced.
    static QString build(const DebSpec &spec, const QString &outDir, QString *error = nullptr);

    /// The file name build() uses for `spec`: name_version_arch.deb (or .udeb), version without epoch.
    static QString fileName(const DebSpec &spec);

    /// The control file build() writes for `spec`.
    static QString controlText(const DebSpec &spec);

    /// One field of a built package, as `dpkg-deb -f` prints it (empty when the field is missing; check
    /// `*error` to tell a failed run from a missing field). dpkg folds the Package field to lower case.
    static QString controlField(const QString &debPath, const QString &field, QString *error = nullptr);

    /// Writes `text` as UTF-8 into `path`, making the parent directories. Returns false with the reason in
    /// `*error`.
    static bool writeTextFile(const QString &path, const QString &text, QString *error = nullptr);
};

/*
 * Runs dpkg as a child process through ProcessUtils, to inspect a package file or to compare two
 * versions. Both methods return the result of run(); info() also leaves a text in m_lastError when
 * something went wrong.
 */
#include "engine/dpkgutils.h"

#include "engine/validation.h"

#include <QProcess>

DpkgUtils::DpkgUtils(QObject *parent)
    : ProcessUtils(parent)
{
}

bool DpkgUtils::info(const QString &packageFile)
{
    m_lastError.clear();
    const bool ok = run(QStringLiteral("dpkg"), {QStringLiteral("-I"), packageFile}, QString());
    if (exitCode() == 0) {
        if (exitStatus() == QProcess::CrashExit) {
            m_lastError = tr("The process dpkg crashed!");
        }
    } else {
        m_lastError = standardError();
    }
    // A failed run must not leave the error text empty, so when dpkg wrote nothing to standard
    // error the crash message stands in.
    if (!ok && m_lastError.isEmpty()) {
        m_lastError = standardError().isEmpty() ? tr("The process dpkg crashed!") : standardError();
    }
    return ok;
}

bool DpkgUtils::compareVersions(const QString &leftVersion, const QString &relation,
                                const QString &rightVersion)
{
    static const QStringList relations = {
        QStringLiteral("lt"),   QStringLiteral("le"),    QStringLiteral("eq"),    QStringLiteral("ne"),
        QStringLiteral("ge"),   QStringLiteral("gt"),    QStringLiteral("<<"),    QStringLiteral("<="),
        QStringLiteral("="),    QStringLiteral(">="),    QStringLiteral(">>"),    QStringLiteral("<"),
        QStringLiteral(">"),    QStringLiteral("lt-nl"), QStringLiteral("le-nl"), QStringLiteral("ge-nl"),
        QStringLiteral("gt-nl")};
    // False also comes back for an unknown relation or a malformed version, without starting dpkg,
    // so it does not prove that the opposite relation holds.
    if (!relations.contains(relation) || !Validation::isVersion(leftVersion) ||
        !Validation::isVersion(rightVersion)) {
        return false;
    }
    return run(QStringLiteral("dpkg"),
               {QStringLiteral("--compare-versions"), leftVersion, relation, rightVersion}, QString());
}

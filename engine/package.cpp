#include "engine/package.h"

#include "engine/engineconstants.h"

Package::Package(const QString &text)
{
    const QRegularExpressionMatch nameMatch = EngineConstants::dependNameExpression().match(text);
    if (nameMatch.hasMatch()) {
        m_name = nameMatch.captured(QStringLiteral("package"));
    }
    const QRegularExpressionMatch constraint = EngineConstants::constraintExpression().match(text);
    if (constraint.hasMatch()) {
        m_dependVersion = constraint.captured(QStringLiteral("version"));
        m_op = constraint.captured(QStringLiteral("op"));
    }
}

void Package::clearProviders()
{
    m_status = DEPENDS_ERROR;
    m_providers.clear();
}

void Package::addProvider(const Package &provider)
{
    m_providers.append(provider);
    if (provider.status() == DEPENDS_SUCCESS) {
        m_status = DEPENDS_SUCCESS;
    }
}

void Package::addProvider(const Package *provider)
{
    if (provider) {
        m_providers.append(*provider);
    }
}

void Package::merge(const Package &other)
{
    if (other.m_name != m_name) {
        return;
    }
    if (m_op.isEmpty()) {
        if (!other.m_op.isEmpty()) {
            m_op = other.m_op;
            m_dependVersion = other.m_dependVersion;
        }
        return;
    }
    if (other.m_op.isEmpty()) {
        return;
    }
    if (other.m_op == m_op && other.m_dependVersion == m_dependVersion) {
        return;
    }
    // Both bounds count, whichever comes first: "x (<< 2), x (>= 1)" keeps both constraints.
    if (m_altOp.isEmpty()) {
        m_altOp = other.m_op;
        m_altDependVersion = other.m_dependVersion;
        return;
    }
    if (m_op.at(0) > other.m_op.at(0)) {
        m_altOp = other.m_op;
        m_altDependVersion = other.m_dependVersion;
    }
}

QString Package::toString() const
{
    if (m_op.isEmpty()) {
        return m_name;
    }
    if (m_altDependVersion.isEmpty()) {
        return QStringLiteral("%1 (%2 %3)").arg(m_name, m_op, m_dependVersion);
    }
    return QStringLiteral("%1 (%2 %3 & %4 %5)").arg(m_name, m_op, m_dependVersion, m_altOp, m_altDependVersion);
}

bool Package::operator==(const Package &other) const
{
    return m_name == other.m_name && m_op == other.m_op && m_dependVersion == other.m_dependVersion
        && m_altOp == other.m_altOp && m_altDependVersion == other.m_altDependVersion && m_status == other.m_status
        && m_providers == other.m_providers && foundedVersions == other.foundedVersions;
}

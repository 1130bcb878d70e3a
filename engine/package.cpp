/*
 * Parses one dependency alternative into a name and a constraint, folds further constraints on the
 * same name into it, and gathers its providers. The constructor first tries a hand-written reader
 * for the usual form and falls back to the regular expression only when that reader gives up.
 * merge fills the second constraint, which toString then shows, while the provider methods drive
 * the status.
 */
#include "engine/package.h"

#include "engine/engineconstants.h"
#include "engine/stringpool.h"

namespace {

// The white space of the expressions' \s (ASCII only, as PCRE matches it without Unicode properties).
inline bool isBlank(QChar c)
{
    const ushort u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r';
}

// The constraint of the usual form "name (op version)" with one pair of parentheses, read without the
// expression; false when the text has another form, which the expression then reads.
bool readSimpleConstraint(const QString &text, QString *op, QString *version, bool *found)
{
    const int open = text.indexOf(QLatin1Char('('));
    // Returning true means the text is fully read, not that a constraint exists; that is what
    // found tells.
    if (open < 0) {
        *found = false;
        return true;
    }
    const int close = text.indexOf(QLatin1Char(')'), open);
    if (close < 0 || text.indexOf(QLatin1Char('('), open + 1) >= 0 ||
        text.indexOf(QLatin1Char(')'), close + 1) >= 0 || text.indexOf(QLatin1Char('\n')) >= 0) {
        return false;
    }
    int i = open + 1;
    while (i < close && isBlank(text.at(i))) {
        ++i;
    }
    // Longer relations must come before their prefixes: with "<" tried first, "(<=2)" would read
    // as "<" with the version "=2".
    static const char *const relations[] = {"<<", "<=", "<", "=", ">=", ">>", ">"};
    for (const char *relation : relations) {
        const int length = int(qstrlen(relation));
        if (i + length > close || text.midRef(i, length) != QLatin1String(relation)) {
            continue;
        }
        int v = i + length;
        while (v < close && isBlank(text.at(v))) {
            ++v;
        }
        int end = v;
        while (end < close && !isBlank(text.at(end))) {
            ++end;
        }
        int rest = end;
        while (rest < close && isBlank(text.at(rest))) {
            ++rest;
        }
        // The version must be one word with only blanks after it. For "libc6 (>= 2.14)" the
        // parentheses are at 6 and 14, the relation at 7, v is 10 and end is 14, which gives
        // "2.14".
        if (end > v && rest == close) {
            *op = QString::fromLatin1(relation);
            *version = text.mid(v, end - v);
            *found = true;
            return true;
        }
        // Anything else needs the expression's backtracking.
        return false;
    }
    *found = false;
    return true;
}

} // namespace

Package::Package(const QString &text)
{
    int start = 0;
    while (start < text.size() && isBlank(text.at(start))) {
        ++start;
    }
    int end = start;
    while (end < text.size() && !isBlank(text.at(end))) {
        ++end;
    }
    if (end > start) {
        // A bare name shares the storage of the text instead of copying it.
        m_name = (start == 0 && end == text.size()) ? text : text.mid(start, end - start);
    }

    bool found = false;
    if (readSimpleConstraint(text, &m_op, &m_dependVersion, &found)) {
        return;
    }
    // Without a match both constraint fields stay empty, which the rest of the class takes as "any
    // version".
    const QRegularExpressionMatch constraint = EngineConstants::constraintExpression().match(text);
    if (constraint.hasMatch()) {
        m_dependVersion = constraint.captured(QStringLiteral("version"));
        m_op = constraint.captured(QStringLiteral("op"));
    }
}

void Package::internStrings(StringPool &pool)
{
    // Covers only this object's own texts; those of its providers and of foundedVersions are left
    // as they are.
    m_name = pool.intern(m_name);
    m_op = pool.intern(m_op);
    m_dependVersion = pool.intern(m_dependVersion);
    m_altOp = pool.intern(m_altOp);
    m_altDependVersion = pool.intern(m_altDependVersion);
}

void Package::clearProviders()
{
    // An alternative without providers counts as failed, not undefined, until a satisfied one is
    // added.
    m_status = DEPENDS_ERROR;
    m_providers.clear();
}

void Package::addProvider(const Package &provider)
{
    m_providers.append(provider);
    // The status only rises here: a failed provider added after a satisfied one does not undo the
    // success.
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
    // No constraint yet: the other one becomes the first, and the alternative one stays free.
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
    // The same constraint again must not fill the second place, or toString would show it twice.
    if (other.m_op == m_op && other.m_dependVersion == m_dependVersion) {
        return;
    }
    // Both bounds count, whichever comes first: "x (<< 2), x (>= 1)" keeps both constraints.
    if (m_altOp.isEmpty()) {
        m_altOp = other.m_op;
        m_altDependVersion = other.m_dependVersion;
        return;
    }
    // Both places are taken, and the first characters decide, in the order '<', '=', '>'. With ">=
    // 1" and "<< 5" held, a new "<< 3" replaces "<< 5"; with "<< 5" as the first, a new ">= 2" is
    // dropped. Both relations are known to be non-empty here, so at(0) is valid.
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
    return QStringLiteral("%1 (%2 %3 & %4 %5)")
        .arg(m_name, m_op, m_dependVersion, m_altOp, m_altDependVersion);
}

bool Package::operator==(const Package &other) const
{
    // Status, providers and source answers count too, so equal constraints with different results
    // are not equal; providers are compared recursively.
    return m_name == other.m_name && m_op == other.m_op && m_dependVersion == other.m_dependVersion &&
           m_altOp == other.m_altOp && m_altDependVersion == other.m_altDependVersion &&
           m_status == other.m_status && m_providers == other.m_providers &&
           foundedVersions == other.foundedVersions;
}

/*
 * Lets the pattern judge first and then refuses accepted text only for blanks just before the
 * cursor or at its start.
 */
#include "dialogs/singlespacevalidator.h"

SingleSpaceValidator::SingleSpaceValidator(const QRegularExpression &pattern, QObject *parent)
    : QRegularExpressionValidator(pattern, parent)
{
}

QValidator::State SingleSpaceValidator::validate(QString &input, int &pos) const
{
    const State state = QRegularExpressionValidator::validate(input, pos);
    if (state != Acceptable) {
        return state;
    }
    const int cursor = qMin(pos, int(input.size()));
    if (cursor >= 2 && input.at(cursor - 1).isSpace() && input.at(cursor - 2).isSpace()) {
        return Invalid;
    }
    // A leading blank is let through while the cursor stands before it.
    if (cursor <= 0) {
        return Acceptable;
    }
    if (input.at(0).isSpace()) {
        return Invalid;
    }
    return Acceptable;
}

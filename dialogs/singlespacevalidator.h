#pragma once

#include <QRegularExpressionValidator>

// A validator for blank-separated word lists: the text must match the pattern, and the user can neither
// type a blank at the start nor a second blank right after one.
class SingleSpaceValidator : public QRegularExpressionValidator
{
public:
    SingleSpaceValidator(const QRegularExpression &pattern, QObject *parent);

    // Changes neither the input nor the position. A position outside the text is taken as its end (or its
    // start), so nothing outside the text is read.
    State validate(QString &input, int &pos) const override;
};

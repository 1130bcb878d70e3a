#pragma once

// The items of a combo box as text, for the comparisons of widget tests.

#include <QComboBox>
#include <QStringList>

// The text of every item of `combo`, in its order.
inline QStringList comboBoxTexts(const QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) {
        texts << combo->itemText(i);
    }
    return texts;
}

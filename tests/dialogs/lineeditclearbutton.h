#pragma once

// The clear button of a line edit: the tool button the line edit puts inside itself, carrying its clear
// action.

#include <QAction>
#include <QLineEdit>
#include <QToolButton>

// Null when the line edit shows no clear button.
inline QToolButton *lineEditClearButton(QLineEdit *edit)
{
    QToolButton *clear = nullptr;
    for (QToolButton *button : edit->findChildren<QToolButton *>()) {
        if (button->defaultAction() &&
            button->defaultAction()->objectName() == QLatin1String("_q_qlineeditclearaction")) {
            clear = button;
        }
    }
    return clear;
}

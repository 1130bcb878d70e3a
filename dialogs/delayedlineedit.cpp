/*
 * Turns a burst of user edits into one signal: textEdited restarts a single-shot timer, and its
 * timeout emits the text as it stands then.
 */
#include "dialogs/delayedlineedit.h"

DelayedLineEdit::DelayedLineEdit(QWidget *parent)
    : QLineEdit(parent)
    , m_delay(300)
    , m_timer(this)
{
    m_timer.setInterval(m_delay);
    m_timer.setSingleShot(true);
    connect(this, &QLineEdit::textEdited, this, &DelayedLineEdit::restartTimer);
    connect(&m_timer, &QTimer::timeout, this, &DelayedLineEdit::sendEditedText);
}

void DelayedLineEdit::restartTimer()
{
    m_timer.stop();
    m_timer.start();
}

void DelayedLineEdit::sendEditedText()
{
    emit textEditingStoped(text());
}

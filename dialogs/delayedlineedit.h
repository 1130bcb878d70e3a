#pragma once

#include <QLineEdit>
#include <QTimer>

// A line edit that reports its text once the user has stopped editing for 300 ms. Every user edit (typing,
// deleting, pasting, undoing, the clear button) restarts the wait; text set by the program (setText,
// clear) reports nothing.
class DelayedLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit DelayedLineEdit(QWidget *parent = nullptr);

signals:
    // Once per pause of at least 300 ms after one or more user edits, with the text at that moment.
    void textEditingStoped(const QString &text);

private slots:
    void restartTimer();
    void sendEditedText();

private:
    const int m_delay;
    QTimer m_timer;
};

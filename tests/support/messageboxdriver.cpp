/*
 * Watches the whole application for message boxes through an event filter on qApp, so a
 * QApplication must exist before the driver. The first Show event of a box appends a record to
 * m_shown and queues answer(), which takes the next entry of m_answers, completes the record and
 * closes the box.
 */
#include "tests/support/messageboxdriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <QTimer>

MessageBoxDriver::MessageBoxDriver(QObject *parent)
    : QObject(parent)
{
    qApp->installEventFilter(this);
}

MessageBoxDriver::~MessageBoxDriver()
{
    qApp->removeEventFilter(this);
}

void MessageBoxDriver::setAnswers(const QList<QMessageBox::StandardButton> &answers)
{
    m_answers = answers;
}

QStringList MessageBoxDriver::summaries() const
{
    QStringList lines;
    for (const ShownMessageBox &box : m_shown) {
        lines << box.title + QStringLiteral(": ") + box.text;
    }
    return lines;
}

// Forgets the records only; answers not used yet still apply to the next boxes.
void MessageBoxDriver::clear()
{
    m_shown.clear();
}

bool MessageBoxDriver::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        auto *box = qobject_cast<QMessageBox *>(watched);
        // The entries are QPointers that turn null when a box is deleted, so a new box at the same
        // address is not taken for an old one.
        if (box && !m_seen.contains(box)) {
            m_seen.append(box);
            ShownMessageBox record;
            record.title = box->windowTitle();
            record.text = box->text();
            record.icon = box->icon();
            record.buttons = box->standardButtons();
            record.textFormat = box->textFormat();
            record.parent = box->parentWidget();
            const QList<QAbstractButton *> buttons = box->buttons();
            for (QAbstractButton *button : buttons) {
                record.buttonTexts << button->text();
            }
            m_shown.append(record);
            const int index = m_shown.size() - 1;
            // Answered from the box's own event loop, once it runs.
            QPointer<QMessageBox> guarded(box);
            // The index is captured because m_shown may grow or be cleared before the timer fires,
            // and a reference into it could dangle. With this as context, the timer is dropped
            // when the driver is destroyed.
            QTimer::singleShot(0, this, [this, guarded, index] {
                if (guarded) {
                    answer(guarded, index);
                }
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

// An answer is used up even when the box lacks that button; the escape button then takes its
// place. If there is none either, reject() closes the box and the recorded answer stays NoButton.
void MessageBoxDriver::answer(QMessageBox *box, int index)
{
    QMessageBox::StandardButton wanted = QMessageBox::NoButton;
    if (!m_answers.isEmpty()) {
        wanted = m_answers.takeFirst();
    }
    QAbstractButton *button = wanted != QMessageBox::NoButton ? box->button(wanted) : nullptr;
    if (!button) {
        button = box->escapeButton();
    }
    // clear() may have emptied the list since the box was shown.
    if (index < m_shown.size()) {
        // Read once the box runs, when every setter of the code under test has been called.
        QPushButton *defaultButton = box->defaultButton();
        m_shown[index].defaultButton =
            defaultButton ? box->standardButton(defaultButton) : QMessageBox::NoButton;
        m_shown[index].answer = button ? box->standardButton(button) : QMessageBox::NoButton;
    }
    if (button) {
        button->click();
    } else {
        box->reject();
    }
}

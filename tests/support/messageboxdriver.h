#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>

/// One message box that was shown while a MessageBoxDriver watched.
struct ShownMessageBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    /// The texts of its buttons, in the order the box lays them out.
    QStringList buttonTexts;
    Qt::TextFormat textFormat = Qt::AutoText;
    /// The box's parent widget, null when it had none (or that widget is gone).
    QPointer<QWidget> parent;
    /// The button the code made the default (setDefaultButton); NoButton when it made none.
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    /// What the driver answered.
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
};

/// Answers the message boxes that the code under test shows (modal, through exec() or the static helpers)
/// and records each: its title, text, icon, buttons, text format and parent. Answers come from the test's
/// table in order; once it is used up, every further box gets its escape answer (what Escape or closing
/// the box would do), so a test never hangs on an unexpected box.
///
///     MessageBoxDriver boxes;
///     boxes.setAnswers({QMessageBox::Yes});
///     codeThatAsks();
///     QCOMPARE(boxes.shown().size(), 1);
///     QCOMPARE(boxes.shown().first().title, QStringLiteral("Error"));
class MessageBoxDriver : public QObject
{
    Q_OBJECT
public:
    explicit MessageBoxDriver(QObject *parent = nullptr);
    ~MessageBoxDriver() override;

    /// The answers for the next boxes, in order (replaces the answers not used yet).
    void setAnswers(const QList<QMessageBox::StandardButton> &answers);
    QList<ShownMessageBox> shown() const { return m_shown; }
    /// "title: text" of every box shown, for failure messages and compact comparisons.
    QStringList summaries() const;
    void clear();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void answer(QMessageBox *box, int index);

    QList<QMessageBox::StandardButton> m_answers;
    QList<ShownMessageBox> m_shown;
    QList<QPointer<QMessageBox>> m_seen;
};

/*
 * Builds the text of an about box line by line and shows it in a modal message box. Empty or -1
 * arguments either fall back to the application's own data or leave their lines out. The call
 * blocks in a nested event loop until the box is closed.
 */
#include "platform/nimbaboutdialog.h"

#include "platform/nimbintegration.h"

#include <QCoreApplication>
#include <QIcon>
#include <QMessageBox>

void NimbAboutDialog::about(QWidget *parent, const QString &name, const QString &version, const QString &text,
                            int firstYear, int lastYear, Qt::WindowFlags flags)
{
    const QString title = name.isEmpty() ? nimbAppDescription() : name;
    const QString shownVersion = version.isEmpty() ? QCoreApplication::applicationVersion() : version;

    QStringList lines;
    lines << title;
    if (!shownVersion.isEmpty()) {
        lines << QCoreApplication::translate("NimbAboutDialog", "Version %1").arg(shownVersion);
    }
    if (!text.isEmpty()) {
        // The empty string puts a blank line between the paragraphs once the lines are joined.
        lines << QString() << text;
    }
    if (lastYear != -1) {
        // With 2019 and 2024 the text is "2019-2024"; with 2024 and 2024, or with -1 and 2024, it
        // is "2024".
        const QString years = (firstYear != -1 && firstYear < lastYear)
                                  ? QStringLiteral("%1-%2").arg(firstYear).arg(lastYear)
                                  : QString::number(lastYear);
        lines << QString()
              << QCoreApplication::translate("NimbAboutDialog", "Copyright \u00a9 %1").arg(years);
    }

    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("NimbAboutDialog"));
    // Always a window of its own, whatever type the caller names.
    if ((flags & Qt::WindowType_Mask) != Qt::Dialog) {
        // Replaces only the type bits; hints such as a frameless window or staying on top remain
        // as the caller gave them.
        flags = (flags & ~Qt::WindowType_Mask) | Qt::Dialog;
    }
    box.setWindowFlags(flags);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowTitle(QCoreApplication::translate("NimbAboutDialog", "About %1").arg(title));
    // Keeps the line breaks of the joined text and shows characters such as "<" literally, where
    // automatic detection could take the text for rich text.
    box.setTextFormat(Qt::PlainText);
    box.setText(lines.join(QLatin1Char('\n')));
    const QIcon icon = QIcon::fromTheme(QStringLiteral("nimb-admin-repo"));
    if (!icon.isNull()) {
        box.setIconPixmap(icon.pixmap(64, 64));
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

/*
 * Gives the program its desktop integration: application version and description, icon theme
 * fallbacks, a help window and stored window geometry. nimbInit() should run before the others,
 * since it sets the description that the help window uses in its title and text. The description
 * and the pointer to the one help window are kept in file-level variables without locking, so
 * these functions belong to the GUI thread. The geometry functions share nothing but the settings
 * key made from the widget.
 */
#include "platform/nimbintegration.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QIcon>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWidget>

namespace {

QString g_description;
// Becomes null by itself when the dialog is deleted, which is how nimbHelpShow() knows that it
// must build a new one.
QPointer<QDialog> g_helpWindow;

// The object name goes first and the class name stands in for it: an unnamed QDialog gives
// "geometry/QDialog". Saving and restoring meet only if the name is the same at both times, and
// widgets with equal names share one entry.
QString geometryKey(const QWidget *widget)
{
    const QString name = widget->objectName().isEmpty()
                             ? QString::fromLatin1(widget->metaObject()->className())
                             : widget->objectName();
    return QStringLiteral("geometry/") + name;
}

// The whole text is a single translation source, so changing one word makes the existing
// translations of it no longer apply. Topics are found by searching this text, so a topic has to
// occur in it literally, in the language shown.
QString helpText()
{
    return QCoreApplication::translate(
               "NimbIntegration",
               "%1 creates and keeps local Debian package repositories in reprepro's layout.\n"
               "\n"
               "Repositories (menu File)\n"
               "  New repository... makes a repository in a directory of your choice; Open repository... "
               "opens "
               "an existing one in a tab of its own. The repositories open at exit open again at the next "
               "start; "
               "Recent repositories lists them.\n"
               "  Change repository... (menu Edit) renames a repository or changes its codename, "
               "architectures or "
               "components. The export commands write a repository or chosen packages to a gzip-compressed "
               "tar "
               "archive; the import commands read packages from directories and archives.\n"
               "\n"
               "Packages (menu Edit)\n"
               "  Add packages..., or drop .deb files on the window or on the package tree. Package files "
               "given on "
               "the command line, or to a second start of the program, go to a repository that is open.\n"
               "  Sign package(s) signs packages with one of your gpg keys; Remove packages... removes "
               "them.\n"
               "\n"
               "Dependencies\n"
               "  Check depends looks up what the packages depend on, in the repository itself and in the "
               "apt "
               "sources of this machine (Dependences checking chooses where); a package's page shows the "
               "result "
               "as a tree. Upgrade Repository fetches newer versions from chosen apt sources.\n"
               "\n"
               "Publication (menu Publication)\n"
               "  Publish repository offers a repository over HTTP or FTP; Add src list adds it to this "
               "machine's "
               "apt sources. These steps change the system: you are asked for an administrator's password.\n"
               "\n"
               "Long operations run in the background: the status bar shows their progress, and its stop "
               "button "
               "ends them.")
        .arg(nimbAppDescription());
}

// Goes to the first occurrence of the topic, ignoring case. With an empty or unknown topic the
// view stays where it is.
void scrollToTopic(QPlainTextEdit *view, const QString &topic)
{
    if (topic.isEmpty()) {
        return;
    }
    const QTextCursor found = view->document()->find(topic);
    if (found.isNull()) {
        return;
    }
    // A cursor made from the block stands at the start of the paragraph and selects nothing, so
    // the found words are not highlighted.
    QTextCursor cursor(found.block());
    view->setTextCursor(cursor);
    view->centerCursor();
}

} // namespace

void nimbInit(const char *version, const char *title)
{
    // This macro has to be used in a function outside any namespace, which is why the call stands
    // here and not in a helper above.
    Q_INIT_RESOURCE(nimbicons);
    g_description = QString::fromUtf8(title);
    QCoreApplication::setApplicationVersion(QString::fromUtf8(version));

    QIcon::setFallbackThemeName(QStringLiteral("breeze"));
    // A session without a desktop's platform theme (a bare X server, the offscreen platform) names no icon
    // theme and no place to look for one: the system's icon directories and breeze then.
    if (QIcon::themeSearchPaths().filter(QRegularExpression(QStringLiteral("^/"))).isEmpty()) {
        QStringList paths = QIcon::themeSearchPaths();
        // Adds each existing "icons" directory of the data locations, for example
        // /usr/share/icons, after the paths already there.
        paths += QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                           QStandardPaths::LocateDirectory);
        QIcon::setThemeSearchPaths(paths);
    }
    // A theme chosen by the desktop is left alone; breeze is set just where none is named.
    if (QIcon::themeName().isEmpty()) {
        QIcon::setThemeName(QStringLiteral("breeze"));
    }
    // Looked in last, for a name no theme has: the program's own icons, also when it runs from the build
    // tree, and its own in place of "server-database".
    QStringList fallbackPaths = QIcon::fallbackSearchPaths();
    const QString ownIcons = QStringLiteral(":/nimb-admin-repo/icons");
    // The test keeps a second call of nimbInit() from adding the directory twice.
    if (!fallbackPaths.contains(ownIcons)) {
        fallbackPaths.append(ownIcons);
        QIcon::setFallbackSearchPaths(fallbackPaths);
    }
}

QString nimbAppDescription()
{
    // Before nimbInit(), or with an empty title, the application name serves, so window titles and
    // the help text still name the program.
    return g_description.isEmpty() ? QCoreApplication::applicationName() : g_description;
}

void nimbHelpShow(const QString &topic)
{
    // An open window is used again, so a second request moves it to the new topic instead of
    // opening another one.
    if (!g_helpWindow) {
        auto *window = new QDialog;
        window->setObjectName(QStringLiteral("nimbHelpWindow"));
        // Closing deletes the dialog, which has no parent to do so; g_helpWindow turns null with
        // it.
        window->setAttribute(Qt::WA_DeleteOnClose);
        // An open help window keeps nothing running once the program's own windows are closed.
        window->setAttribute(Qt::WA_QuitOnClose, false);
        window->setWindowTitle(
            QCoreApplication::translate("NimbIntegration", "%1 Help").arg(nimbAppDescription()));
        window->setModal(false);
        auto *layout = new QVBoxLayout(window);
        auto *view = new QPlainTextEdit(window);
        view->setObjectName(QStringLiteral("nimbHelpText"));
        view->setReadOnly(true);
        view->setPlainText(helpText());
        layout->addWidget(view);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, window);
        // The box reports its Close button as rejected. Connecting that to close() and not to
        // reject() makes the button take the same way out as the window frame's own.
        QObject::connect(buttons, &QDialogButtonBox::rejected, window, &QDialog::close);
        layout->addWidget(buttons);
        window->resize(640, 480);
        g_helpWindow = window;
    }
    // The view is looked up by its object name, because it is a local variable only in the call
    // that created the window. The name must match the one set above.
    scrollToTopic(g_helpWindow->findChild<QPlainTextEdit *>(QStringLiteral("nimbHelpText")), topic);
    g_helpWindow->show();
    // show() does nothing visible for a window that is already open behind others, so it is raised
    // and given the focus as well.
    g_helpWindow->raise();
    g_helpWindow->activateWindow();
}

void nimbRestoreGeometry(QWidget *widget, QSettings &settings, const QRect &defaultRect, bool withWindowState)
{
    if (!widget) {
        return;
    }
    const QByteArray stored = settings.value(geometryKey(widget)).toByteArray();
    // The default applies both when nothing was stored and when restoreGeometry() does not accept
    // the stored bytes.
    if (stored.isEmpty() || !widget->restoreGeometry(stored)) {
        widget->setGeometry(defaultRect);
        return;
    }
    if (!withWindowState) {
        // saveGeometry() records the maximized and full-screen states too, so they are cleared
        // after restoring. Other state bits, such as minimized, are kept.
        widget->setWindowState(widget->windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    }
}

void nimbSaveGeometry(QWidget *widget, QSettings &settings, bool withWindowState)
{
    // The stored bytes are the same either way; whether the window state is applied is decided in
    // nimbRestoreGeometry().
    Q_UNUSED(withWindowState)
    if (!widget) {
        return;
    }
    settings.setValue(geometryKey(widget), widget->saveGeometry());
}

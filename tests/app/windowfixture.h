#pragma once

// Fixtures of the main window's tests: the program's own names and description, a window reopening
// repositories (with its tab when there is one), what the tests read of a window (its actions, tab titles,
// recent entries) and of a finished spy, publication paths in a private tree (the systemd stand-in, a
// private vsftpd configuration and sources list) with the helper's arguments for it, and a script of
// answers to the file and repository dialogs the window runs modally.

#include "app/mainwindow.h"
#include "dialogs/newrepodialog.h"
#include "engine/publicationpaths.h"
#include "engine/reposhell.h"
#include "platform/nimbintegration.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/fakesystemd.h"
#include "view/repowidget.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace WindowFixture {

// The names the program sets before any engine exists, and the address probe at the loopback address.
inline void useProgramNames()
{
    nimbInit("1.1.0+zu112", "Nimb admin repo");
    QCoreApplication::setOrganizationName(QStringLiteral("nimb-admin-repo"));
    QCoreApplication::setApplicationName(QStringLiteral("nimb-admin-repo"));
}

inline void resetSettings()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("addressProbeTarget"), QStringLiteral("127.0.0.1:53"));
    settings.sync();
}

// A window that reopens `paths` (the recent list of the last run), returned once every tab's open has ended.
inline std::unique_ptr<MainWindow> openWindow(const QStringList &paths)
{
    QSettings().setValue(QStringLiteral("recentOpennedRepos"), paths);
    auto window = std::make_unique<MainWindow>();
    const QList<RepoWidget *> tabs = window->findChildren<RepoWidget *>();
    for (RepoWidget *tab : tabs) {
        if (!waitForJobs(*tab->repoShell())) {
            qWarning("an open did not end");
        }
    }
    QCoreApplication::processEvents();
    return window;
}

// A window on one repository and that repository's tab.
struct WindowWithTab
{
    std::unique_ptr<MainWindow> window;
    RepoWidget *tab = nullptr;
};

// A window that reopens the repository at `path`, shown and exposed (offscreen) when `shown`, returned once
// the open has ended. The tab is null, after a warning, when the window has none or was not exposed.
inline WindowWithTab openTab(const QString &path, bool shown = false)
{
    WindowWithTab opened{openWindow({path})};
    if (shown) {
        opened.window->show();
        if (!QTest::qWaitForWindowExposed(opened.window.get())) {
            qWarning("the window was not exposed");
            return opened;
        }
    }
    if (const auto *tabWidget = opened.window->findChild<QTabWidget *>(QStringLiteral("tabWidget"))) {
        opened.tab = qobject_cast<RepoWidget *>(tabWidget->currentWidget());
    }
    if (!opened.tab) {
        qWarning("the window has no tab");
    }
    return opened;
}

// The jobs a spy on RepoShell::finished has seen end, in order.
inline QList<int> finishedJobs(const QSignalSpy &finishedSpy)
{
    QList<int> jobs;
    for (const QList<QVariant> &arguments : finishedSpy) {
        jobs.append(arguments.first().toInt());
    }
    return jobs;
}

// The window's action of that object name. Some actions have no parent (as a dock's own toggle would
// have): those are found in the menus. Null, after a warning, when there is none.
inline QAction *action(const MainWindow &window, const QString &name)
{
    if (auto *found = window.findChild<QAction *>(name)) {
        return found;
    }
    const QList<QMenu *> menus = window.findChildren<QMenu *>();
    for (QMenu *menu : menus) {
        const QList<QAction *> actions = menu->actions();
        for (QAction *each : actions) {
            if (each->objectName() == name) {
                return each;
            }
        }
    }
    qWarning("no action %s", qPrintable(name));
    return nullptr;
}

// The window's tab titles in tab order.
inline QStringList tabTitles(const MainWindow &window)
{
    QStringList titles;
    if (const auto *tabWidget = window.findChild<QTabWidget *>(QStringLiteral("tabWidget"))) {
        for (int i = 0; i < tabWidget->count(); ++i) {
            titles.append(tabWidget->tabText(i));
        }
    }
    return titles;
}

// The entries the window's recent menu shows, in menu order (one entry saying so when there is no menu).
inline QStringList recentTexts(const MainWindow &window)
{
    const auto *menu = window.findChild<QMenu *>(QStringLiteral("m_recentReposMenu"));
    if (!menu) {
        return {QStringLiteral("(no recent menu)")};
    }
    QStringList texts;
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        if (action->isVisible()) {
            texts.append(action->text());
        }
    }
    return texts;
}

// Every engine made from now on publishes into a private tree run by the systemd stand-in.
class PrivatePublication
{
public:
    PrivatePublication()
    {
        m_systemd = std::make_unique<FakeSystemd>(m_dir.path());
        m_paths.unitDirectory = m_systemd->unitDirectory();
        m_paths.vsftpdConfig = m_dir.filePath(QStringLiteral("vsftpd.conf"));
        m_paths.sourcesList = m_dir.filePath(QStringLiteral("nimb-admin-repo.list"));
        m_paths.systemctl = FakeSystemd::program();
        RepoShell::setDefaultPublicationPaths(m_paths);
    }

    PublicationPaths paths() const { return m_paths; }

    // The real helper's arguments that make it serve this tree, and stay up while the test runs.
    QStringList helperArguments() const
    {
        return {QStringLiteral("--unit-dir"),      m_paths.unitDirectory,
                QStringLiteral("--unit-template"), m_paths.unitTemplate,
                QStringLiteral("--vsftpd-config"), m_paths.vsftpdConfig,
                QStringLiteral("--sources-list"),  m_paths.sourcesList,
                QStringLiteral("--systemctl"),     m_paths.systemctl,
                QStringLiteral("--idle-timeout"),  QStringLiteral("0")};
    }

    // A unit as a publication on `port` of `repoPath` leaves it.
    bool addHttpUnit(int port, const QString &repoPath) const
    {
        QFile unit(QStringLiteral("%1/public-repo-%2.service").arg(m_paths.unitDirectory).arg(port));
        if (!unit.open(QIODevice::WriteOnly)) {
            return false;
        }
        unit.write(
            QStringLiteral("[Service]\nWorkingDirectory=%1\nExecStart=/usr/bin/python3 -m http.server %2\n")
                .arg(repoPath)
                .arg(port)
                .toUtf8());
        return true;
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<FakeSystemd> m_systemd;
    PublicationPaths m_paths;
};

// Answers the modal file and repository dialogs in order, one step per dialog; message boxes are left to
// the MessageBoxDriver.
class DialogScript
{
public:
    // Returns false when the dialog is not the one the step expects (the step then waits).
    using Step = std::function<bool(QDialog *)>;

    DialogScript()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start(20);
    }

    void add(const Step &step) { m_steps.append(step); }
    int pending() const { return m_steps.size(); }
    // The titles of the dialogs answered, in order.
    QStringList titles() const { return m_titles; }

    // A directory dialog: the directory chosen.
    static Step chooseDirectory(const QString &path, QStringList *seen = nullptr)
    {
        return [path, seen](QDialog *dialog) {
            auto *files = qobject_cast<QFileDialog *>(dialog);
            if (!files) {
                return false;
            }
            if (seen) {
                seen->append(files->windowTitle());
            }
            files->setDirectory(path);
            QMetaObject::invokeMethod(files, "accept");
            return true;
        };
    }
    // An open or save dialog: the file chosen; `proposal` gets the file the dialog offered.
    static Step chooseFile(const QString &path, QString *proposal = nullptr, QStringList *filters = nullptr)
    {
        return [path, proposal, filters](QDialog *dialog) {
            auto *files = qobject_cast<QFileDialog *>(dialog);
            if (!files) {
                return false;
            }
            if (proposal) {
                const QStringList selected = files->selectedFiles();
                *proposal = selected.isEmpty() ? QString() : selected.first();
            }
            if (filters) {
                *filters = files->nameFilters();
            }
            files->selectFile(path);
            // The name field holds what the dialog returns.
            if (auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
                name->setText(path);
            }
            QMetaObject::invokeMethod(files, "accept");
            return true;
        };
    }
    static Step cancelFileDialog()
    {
        return [](QDialog *dialog) {
            if (!qobject_cast<QFileDialog *>(dialog)) {
                return false;
            }
            dialog->reject();
            return true;
        };
    }
    // The repository dialog: parent directory and name typed, then OK.
    static Step repository(const QString &parent, const QString &name)
    {
        return [parent, name](QDialog *dialog) {
            if (!qobject_cast<NewRepoDialog *>(dialog)) {
                return false;
            }
            if (!parent.isNull()) {
                dialog->findChild<QLineEdit *>(QStringLiteral("m_pathLineEdit"))->setText(parent);
            }
            if (!name.isNull()) {
                dialog->findChild<QLineEdit *>(QStringLiteral("m_nameLineEdit"))->setText(name);
            }
            dialog->accept();
            return true;
        };
    }

private:
    void poll()
    {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || qobject_cast<QMessageBox *>(dialog) || m_steps.isEmpty() || !dialog->isVisible()) {
            return;
        }
        const QString title = dialog->windowTitle();
        if (m_steps.first()(dialog)) {
            m_steps.removeFirst();
            m_titles.append(title);
        }
    }

    QTimer m_timer;
    QList<Step> m_steps;
    QStringList m_titles;
};

} // namespace WindowFixture

// What the window tests read of the window's own state.
class WindowTestAccess
{
public:
    // Runs the event loop until no engine of the window runs or queues a job and the window has left its
    // busy state. False on time-out.
    static bool waitIdle(MainWindow &window, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (!window.runningShell() && !window.m_busy) {
                QCoreApplication::processEvents();
                return true;
            }
        }
        return false;
    }
};

// The main window's settings: the flat preferences at the first exit and across a run without a
// repository, the recent list (six repositories, a stale path), the ports of published repositories, and
// the apt sources' aliases and enabled state across a restart. Each case starts from an empty store in the
// test's private XDG_CONFIG_HOME.

#include "app/mainwindow.h"
#include "tests/support/aptroot.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/messageboxdriver.h"
#include "tests/support/networkguard.h"
#include "tests/support/temprepo.h"
#include "view/repowidget.h"
#include "windowfixture.h"

#include "ui_mainwindow.h"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <list>
#include <memory>

using namespace WindowFixture;

// Checks the settings over the life of whole windows: a case fills QSettings, builds a MainWindow,
// lets it be destroyed at the end of a block and reads the store again, sometimes through a second
// window. The apt sources are made once in initTestCase and shared, while init clears the store
// before each row. The inner blocks are therefore essential, since they set the moment at which a
// window's exit has happened.
class TestMainWindowSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void flatKeys_data();
    void flatKeys();
    void sixthRepository();
    void stalePath();
    void ports();
    void sources();

private:
    static bool waitIdle(MainWindow &window, int timeoutMs = 60000);
    QString makeRepo(const QString &name);

    QTemporaryDir m_work;
    std::unique_ptr<AptRoot> m_apt;
    std::unique_ptr<PrivatePublication> m_publication;
    // Holds the four source repositories for the whole run, because the private apt goes on
    // referring to their directories, and the repositories of the single tests as well.
    std::list<std::unique_ptr<TempRepo>> m_repos;
    // The sources in the order the engine reports them. sources() addresses them by position, so
    // the list must not be reordered.
    QStringList m_sources;
};

void TestMainWindowSettings::initTestCase()
{
    QVERIFY(m_work.isValid());
    useProgramNames();
    m_publication = std::make_unique<PrivatePublication>();
    // Four file: sources in a private apt, known before any engine asks apt.
    m_apt = std::make_unique<AptRoot>();
    QVERIFY2(m_apt->isValid(), qPrintable(m_apt->lastError()));
    for (int i = 0; i < 4; ++i) {
        // Each source gets its own codename and package, src0 with srcpkg0 up to src3 with
        // srcpkg3, which keeps the four entries distinct.
        auto source = std::make_unique<TempRepo>(m_work.filePath(QStringLiteral("source%1").arg(i)));
        source->setCodename(QStringLiteral("src%1").arg(i));
        QVERIFY2(source->create(), qPrintable(source->lastError()));
        DebSpec spec;
        spec.name = QStringLiteral("srcpkg%1").arg(i);
        spec.version = QStringLiteral("1.0");
        spec.section = QStringLiteral("utils");
        spec.priority = QStringLiteral("optional");
        QString error;
        const QString deb = DebBuilder::build(spec, m_work.filePath(QStringLiteral("debs%1").arg(i)), &error);
        QVERIFY2(!deb.isEmpty(), qPrintable(error));
        QVERIFY2(source->include(deb), qPrintable(source->lastError()));
        QVERIFY2(m_apt->addRepo(*source), qPrintable(m_apt->lastError()));
        m_repos.push_back(std::move(source));
    }
    // The update and the switch of the environment both come before the first RepoShell, so that
    // its query sees the private sources and not those of the machine.
    QVERIFY2(m_apt->update(), qPrintable(m_apt->lastError()));
    m_apt->setAsEnvironment();
    RepoShell shell;
    m_sources = shell.aptRepositories(true);
    // At least four are needed because sources() uses the positions 0 to 3.
    QVERIFY2(m_sources.size() >= 4, qPrintable(m_sources.join(QLatin1Char('\n'))));
}

void TestMainWindowSettings::init()
{
    resetSettings();
}

// Unlike a numbered directory, the name is used as given, so each caller has to choose one that no
// other test uses. Returns an empty string if the creation fails.
QString TestMainWindowSettings::makeRepo(const QString &name)
{
    auto repo = std::make_unique<TempRepo>(m_work.filePath(name));
    if (!repo->create()) {
        return QString();
    }
    const QString path = repo->path();
    m_repos.push_back(std::move(repo));
    return path;
}

bool TestMainWindowSettings::waitIdle(MainWindow &window, int timeoutMs)
{
    return WindowTestAccess::waitIdle(window, timeoutMs);
}

void TestMainWindowSettings::flatKeys_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QVariantMap>("expected");

    const QVariantMap defaults{
        {QStringLiteral("showAddPkgSettings"), true}, {QStringLiteral("showPkgVersion"), true},
        {QStringLiteral("addPkgCheckDepends"), true}, {QStringLiteral("dependsRepoType"), 3},
        {QStringLiteral("signPackage"), false},       {QStringLiteral("currentComponent"), QString()},
        {QStringLiteral("signKeyID"), QString()},     {QStringLiteral("recentOpennedRepos"), QStringList()}};
    QTest::newRow("first exit writes the defaults") << QVariantMap() << defaults;

    const QVariantMap stored{{QStringLiteral("showAddPkgSettings"), false},
                             {QStringLiteral("showPkgVersion"), false},
                             {QStringLiteral("addPkgCheckDepends"), false},
                             {QStringLiteral("dependsRepoType"), 1},
                             {QStringLiteral("signPackage"), true},
                             {QStringLiteral("currentComponent"), QStringLiteral("contrib")},
                             {QStringLiteral("signKeyID"), QStringLiteral("0123456789ABCDEF")},
                             {QStringLiteral("busyHttpPorts"), QStringList{QStringLiteral("8000")}}};
    // The only expected addition to the stored values is an empty recent list. All the others must
    // come through a run without a repository unchanged.
    QVariantMap kept = stored;
    kept.insert(QStringLiteral("recentOpennedRepos"), QStringList());
    QTest::newRow("a run without a repository keeps them") << stored << kept;
}

// Runs a window without any repository between writing and reading the store. For the first row
// nothing is written, so the defaults found afterwards come from the window alone.
void TestMainWindowSettings::flatKeys()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QVariantMap, expected);
    {
        QSettings settings;
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            settings.setValue(it.key(), it.value());
        }
    }
    {
        MainWindow window;
        QVERIFY(waitIdle(window));
        // The actions are looked up by the stored number: 3 in the row with the defaults, 1 in the
        // other. This shows that the value was applied and not just carried along.
        QCOMPARE(window.m_dependsActions.value(expected.value(QStringLiteral("dependsRepoType")).toInt())
                     ->isChecked(),
                 true);
    }
    QSettings settings;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QVERIFY2(settings.contains(it.key()), qPrintable(it.key()));
        // Lists need a comparison of their own, as toString() gives an empty string for a list of
        // two or more entries. The rest is compared as text, because a file-backed store may
        // return true or 3 as a string.
        if (it.value().type() == QVariant::StringList) {
            QCOMPARE(settings.value(it.key()).toStringList(), it.value().toStringList());
        } else {
            QCOMPARE(settings.value(it.key()).toString(), it.value().toString());
        }
    }
}

// The recent list holds five paths. Opening a sixth must push out the oldest and keep the order of
// the rest.
void TestMainWindowSettings::sixthRepository()
{
    QStringList paths;
    for (int i = 0; i < 6; ++i) {
        paths.append(makeRepo(QStringLiteral("six%1").arg(i)));
        QVERIFY(!paths.last().isEmpty());
    }
    // mid(0, 5) stores six0 to six4, leaving six5 to be opened by hand.
    QSettings().setValue(QStringLiteral("recentOpennedRepos"), QVariant(paths.mid(0, 5)));
    {
        MainWindow window;
        QVERIFY(waitIdle(window));
        QCOMPARE(WindowFixture::tabTitles(window), paths.mid(0, 5));
        // The first one's tab is current at the end of the reopening.
        QCOMPARE(window.ui->tabWidget->currentIndex(), 0);

        DialogScript script;
        QStringList titles;
        script.add(DialogScript::chooseDirectory(paths.at(5), &titles));
        window.ui->m_openRepoAction->trigger();
        QCOMPARE(titles, QStringList{QStringLiteral("Select repository directory")});
        QVERIFY(waitIdle(window));
        // mid(1, 5) is six1 to six5: six0 has dropped out at the front and the new path stands at
        // the end.
        QCOMPARE(window.m_openedRepos, paths.mid(1, 5));
        QCOMPARE(WindowFixture::recentTexts(window), paths.mid(1, 5));
    }
    QCOMPARE(QSettings().value(QStringLiteral("recentOpennedRepos")).toStringList(), paths.mid(1, 5));
    // The exit writes the list under two keys, and both must agree.
    QCOMPARE(QSettings().value(QStringLiteral("recentRepoList")).toStringList(), paths.mid(1, 5));
}

// A recent path that is no longer a repository is dropped silently at start, both from the tabs
// and from the menu. The question that an open by hand would raise must not appear.
void TestMainWindowSettings::stalePath()
{
    const QString kept = makeRepo(QStringLiteral("kept"));
    const QString stale = makeRepo(QStringLiteral("stale"));
    // Without conf/distributions the directory still exists but does not count as a repository. It
    // is stored first, so the good one also has to survive a failure before it.
    QVERIFY(QFile::remove(stale + QStringLiteral("/conf/distributions")));
    QSettings().setValue(QStringLiteral("recentOpennedRepos"), QStringList{stale, kept});
    MessageBoxDriver boxes;
    MainWindow window;
    QVERIFY(waitIdle(window));
    QCOMPARE(WindowFixture::tabTitles(window), QStringList{kept});
    QCOMPARE(WindowFixture::recentTexts(window), QStringList{kept});
    QVERIFY2(boxes.shown().isEmpty(), qPrintable(boxes.summaries().join(QLatin1Char('\n'))));
}

// The port follows the current tab: a published repository shows the port it is served on, any
// other one the next free port.
void TestMainWindowSettings::ports()
{
    const QString published = makeRepo(QStringLiteral("published"));
    const QString other = makeRepo(QStringLiteral("other"));
    QVERIFY(m_publication->addHttpUnit(8000, published));
    {
        QSettings settings;
        settings.setValue(QStringLiteral("busyHttpPorts"), QStringList{QStringLiteral("8000")});
        settings.setValue(QStringLiteral("Published8000/repoPath"), published);
        settings.setValue(QStringLiteral("Published8000/type"), 0);
        settings.setValue(QStringLiteral("recentOpennedRepos"), QStringList{published});
    }
    {
        MainWindow window;
        QVERIFY(waitIdle(window));
        QCOMPARE(window.m_port, 8000);

        DialogScript script;
        script.add(DialogScript::chooseDirectory(other));
        window.ui->m_openRepoAction->trigger();
        QVERIFY(waitIdle(window));
        QCOMPARE(window.ui->tabWidget->tabText(window.ui->tabWidget->currentIndex()), other);
        // 8000 is listed as busy, so the unpublished repository is offered 8001.
        QCOMPARE(window.m_port, 8001);
    }
    // The exit stores the current tab's parameters only where it is published: the group of port 8000
    // still names the published repository, and no group names the other one.
    QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("Published8000/repoPath")).toString(), published);
    QCOMPARE(settings.value(QStringLiteral("busyHttpPorts")).toStringList(),
             QStringList{QStringLiteral("8000")});
    const QStringList groups = settings.childGroups();
    for (const QString &group : groups) {
        // Every group is searched, since a wrongly stored repository could sit under 8001 just as
        // well as under 8000.
        QVERIFY2(settings.value(group + QStringLiteral("/repoPath")).toString() != other, qPrintable(group));
    }
    // Removes the unit, so that the tests that follow do not find a published repository on port
    // 8000.
    QFile::remove(m_publication->paths().unitDirectory + QStringLiteral("/public-repo-8000.service"));
}

// Follows aliases and enabled state through two windows: the first loads the stored aliases and
// changes both, the store is inspected, and the second must come up with the changed state.
void TestMainWindowSettings::sources()
{
    const QString repo = makeRepo(QStringLiteral("aliases"));
    {
        QSettings settings;
        settings.setValue(QStringLiteral("recentOpennedRepos"), QStringList{repo});
        // An alias that is renamed to one that sorts earlier, and one that is cleared.
        settings.setValue(QStringLiteral("Aliases/zzz old"), m_sources.at(1));
        settings.setValue(QStringLiteral("Aliases/gone"), m_sources.at(2));
    }
    const QStringList enabled = [this] {
        QStringList list = m_sources;
        // The higher position goes first. Removing 0 before 3 would shift the list, and
        // removeAt(3) would then hit the source that was originally at 4.
        list.removeAt(3);
        list.removeAt(0);
        return list;
    }();
    {
        MainWindow window;
        QVERIFY(waitIdle(window));
        RepoWidget *tab = window.currentTab();
        QVERIFY(tab);
        const QMap<QString, QString> loaded{{m_sources.at(1), QStringLiteral("zzz old")},
                                            {m_sources.at(2), QStringLiteral("gone")}};
        QCOMPARE(tab->repoShell()->aliases(), loaded);
        QCOMPARE(tab->repoShell()->enabledRepos(), m_sources);

        // An empty alias stands for clearing it. Both changes are made on the tab's engine and
        // have to be saved by the window's exit at the end of this block.
        tab->repoShell()->setAliases(
            {{m_sources.at(1), QStringLiteral("aaa new")}, {m_sources.at(2), QString()}});
        tab->repoShell()->setEnabledRepos(enabled);
    }
    {
        QSettings settings;
        settings.beginGroup(QStringLiteral("DisabledRepos"));
        // What is stored is the disabled sources, not the enabled ones. The number in the key is
        // the position in the full list, so sources 0 and 3 give repo0 and repo3, with no
        // renumbering to 0 and 1.
        QCOMPARE(settings.allKeys(), (QStringList{QStringLiteral("repo0"), QStringLiteral("repo3")}));
        QCOMPARE(settings.value(QStringLiteral("repo0")).toString(), m_sources.at(0));
        QCOMPARE(settings.value(QStringLiteral("repo3")).toString(), m_sources.at(3));
        settings.endGroup();
        settings.beginGroup(QStringLiteral("Aliases"));
        // The group must hold the new alias alone. A leftover "zzz old" or "gone" would bring an
        // outdated alias back at the next start.
        QCOMPARE(settings.allKeys(), QStringList{QStringLiteral("aaa new")});
    }
    MainWindow window;
    QVERIFY(waitIdle(window));
    RepoWidget *tab = window.currentTab();
    QVERIFY(tab);
    // The cleared source has no entry at all, not one with an empty alias.
    const QMap<QString, QString> renamed{{m_sources.at(1), QStringLiteral("aaa new")}};
    QCOMPARE(tab->repoShell()->aliases(), renamed);
    QCOMPARE(tab->repoShell()->enabledRepos(), enabled);
}

QTEST_MAIN(TestMainWindowSettings)
#include "tst_mainwindowsettings.moc"

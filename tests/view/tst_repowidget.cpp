// The repository tab with its own real engine: its form, the pages it shows for the current row, the texts
// of a package (shown literally), the address probe, the relays of the engine's signals, the forwarders and
// the destructor of a busy tab.

#include "tests/support/aptroot.h"
#include "tests/support/comboboxtexts.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/gnupghome.h"
#include "tests/support/networkguard.h"
#include "tests/support/temprepo.h"
#include "view/checkcombobox.h"
#include "view/dependsmodel.h"
#include "view/dependsproxymodel.h"
#include "view/packagestatusline.h"
#include "view/repoitem.h"
#include "view/repomodel.h"
#include "view/repoproxymodel.h"
#include "view/repotreeview.h"
#include "view/repowidget.h"
#include "view/sections.h"
#include "viewfixture.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QNetworkInterface>
#include <QPushButton>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <memory>

using namespace ViewFixture;

// reposSettings_data() uses QList<int> as a column type. Qt Test keeps column values by meta type,
// and this makes the type known there.
Q_DECLARE_METATYPE(QList<int>)

class TestRepoWidget : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs the private slots below in the order of declaration. This one runs once before
    // the first test, and a failure in it keeps the tests from running at all.
    void initTestCase();
    // Runs before each test function, and again before each data row of a test that has a _data()
    // slot.
    void init();
    void form_data();
    void form();
    void formPagesAndCaptions();
    void pages_data();
    void pages();
    void texts_data();
    void texts();
    void checkButtonIcon();
    void refill();
    void realCheck();
    void probeSetting_data();
    void probeSetting();
    void forwarders();
    void selection_data();
    void selection();
    void toggleStatusLine();
    void versionSortOrder();
    void pendingPackages();
    void dropAddsUnsigned();
    void questionRelay();
    void reposSettings_data();
    void reposSettings();
    void progressTimer();
    void relays();
    void deleteWhileAsking();
    void screenshot();

private:
    // A tab whose repository is open, its row current.
    std::unique_ptr<RepoWidget> openTab(const QString &path);
    // Finds a widget of the form by object name and type; null when there is none. currentPage()
    // and text() use the result at once, so a name passed to them has to exist in the form.
    template <class T>
    static T *child(QWidget *tab, const char *name)
    {
        return tab->findChild<T *>(QLatin1String(name));
    }
    // Indexes follow the page order that formPagesAndCaptions() pins: 0 for a folder, 1 for the
    // repository row, 2 for a package, 3 for a record with an error.
    static int currentPage(RepoWidget *tab)
    {
        return child<QStackedWidget>(tab, "m_stackedWidget")->currentIndex();
    }
    // QLabel::text() returns the string that was set, so for a rich text label this is the markup
    // and not the rendered words.
    static QString text(RepoWidget *tab, const char *name) { return child<QLabel>(tab, name)->text(); }
    void makeCurrent(RepoWidget *tab, const QModelIndex &sourceIndex);
    // The row at `path` ("amd64/main/foo") below the repository row, which an empty path names; invalid
    // when a part of the path has no row.
    static QModelIndex indexAt(RepoModel *model, const QString &path);

    // Declared first, therefore destroyed last: the repositories in the members below lie in this
    // directory, which is removed together with this object.
    QTemporaryDir m_work;
    // Held as a member so that the icon theme set up in initTestCase() stays for all tests.
    std::unique_ptr<IconTheme> m_theme;
    // The apt environment the tests start from. realCheck() and reposSettings() put one of their
    // own in its place and call setAsEnvironment() on this one at their end.
    std::unique_ptr<AptRoot> m_apt;
    std::unique_ptr<GnupgHome> m_gnupg;
    // Shared by many tests, which count on exactly foo 1.0 and bar 2.0 under amd64/main. A test
    // that adds a package on disk has to remove it again, as dropAddsUnsigned() does with baz.
    std::unique_ptr<TempRepo> m_repo;
    // Holds no packages: pages() needs just its repository row, to see the "Signed" text.
    std::unique_ptr<TempRepo> m_signedRepo;
    // Paths of the three built packages. foo and bar go into m_repo at the start; baz stays
    // outside until dropAddsUnsigned() adds it.
    QString m_fooDeb;
    QString m_barDeb;
    QString m_contribDeb;
};

// Builds the fixtures in the order they depend on each other: settings names and environments
// first, then the packages, then the repositories that include them. Each QVERIFY leaves the
// function on failure, so later steps can count on the earlier ones.
void TestRepoWidget::initTestCase()
{
    QVERIFY(m_work.isValid());
    // A QSettings made without arguments picks its store by these two names. With names of its own
    // the test can clear the store in init() without touching the settings of the application.
    QCoreApplication::setOrganizationName(QStringLiteral("nimb-test"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_repowidget"));
    m_theme = std::make_unique<IconTheme>();
    m_apt = std::make_unique<AptRoot>();
    QVERIFY2(m_apt->isValid(), qPrintable(m_apt->lastError()));
    m_apt->setAsEnvironment();
    m_gnupg = std::make_unique<GnupgHome>();
    QVERIFY2(m_gnupg->generateKey(), qPrintable(m_gnupg->lastError()));
    // Done before the signed repository is created further down, which also gets the same key
    // directory through setGnupgHome().
    m_gnupg->setAsEnvironment();

    const QString debs = m_work.filePath(QStringLiteral("debs"));
    QString error;
    DebSpec foo;
    foo.name = QStringLiteral("foo");
    foo.version = QStringLiteral("1.0");
    foo.section = QStringLiteral("net");
    foo.priority = QStringLiteral("optional");
    // bar 2.0 meets ">= 1.0", so realCheck() gets one dependency entry for foo, with bar found
    // both in the repository and in the apt source.
    foo.depends = QStringLiteral("bar (>= 1.0)");
    // The "&" and the angle brackets would be changed by a label that treats the text as markup;
    // refill() compares this string unchanged.
    foo.maintainer = QStringLiteral("AT&T <at@example.org>");
    foo.description = QStringLiteral("a foo\nfirst\n.\nsecond");
    m_fooDeb = DebBuilder::build(foo, debs, &error);
    QVERIFY2(!m_fooDeb.isEmpty(), qPrintable(error));
    DebSpec bar;
    bar.name = QStringLiteral("bar");
    bar.version = QStringLiteral("2.0");
    bar.section = QStringLiteral("kde");
    bar.priority = QStringLiteral("optional");
    m_barDeb = DebBuilder::build(bar, debs, &error);
    QVERIFY2(!m_barDeb.isEmpty(), qPrintable(error));
    DebSpec baz;
    baz.name = QStringLiteral("baz");
    baz.version = QStringLiteral("3.0");
    // The part before the slash names the component: dropAddsUnsigned() expects this package to
    // land in contrib without being told so.
    baz.section = QStringLiteral("contrib/admin");
    baz.priority = QStringLiteral("optional");
    m_contribDeb = DebBuilder::build(baz, debs, &error);
    QVERIFY2(!m_contribDeb.isEmpty(), qPrintable(error));

    m_repo = std::make_unique<TempRepo>(m_work.filePath(QStringLiteral("two")));
    m_repo->setArchitectures({QStringLiteral("amd64"), QStringLiteral("i386")});
    // contrib receives nothing here, but it has to be declared for the later add of baz to have a
    // component to go to.
    m_repo->setComponents({QStringLiteral("main"), QStringLiteral("contrib")});
    QVERIFY2(m_repo->create(), qPrintable(m_repo->lastError()));
    QVERIFY2(m_repo->include(m_fooDeb, QStringLiteral("main")), qPrintable(m_repo->lastError()));
    QVERIFY2(m_repo->include(m_barDeb, QStringLiteral("main")), qPrintable(m_repo->lastError()));

    m_signedRepo = std::make_unique<TempRepo>(m_work.filePath(QStringLiteral("signed")));
    // The signing settings come before create(), so that the repository is signed from its first
    // export.
    m_signedRepo->setSignWith(QStringLiteral("yes"));
    m_signedRepo->setGnupgHome(m_gnupg->path());
    QVERIFY2(m_signedRepo->create(), qPrintable(m_signedRepo->lastError()));
}

void TestRepoWidget::init()
{
    // Every tab probes the loopback address: nothing may leave this machine.
    QSettings settings;
    // Clears before it sets. Values left by an earlier test or row, such as Aliases, EnabledRepos
    // or another probe target, would otherwise be read by the next tab.
    settings.clear();
    settings.setValue(QStringLiteral("addressProbeTarget"), QStringLiteral("127.0.0.1:53"));
}

// Opens the repository and waits for the engine to finish, so callers can read the model at once.
// The function returns a value, which rules out QVERIFY (it expands to a plain return); a failed
// open is therefore a warning, and the tab is returned all the same for the test's own checks to
// fail on.
std::unique_ptr<RepoWidget> TestRepoWidget::openTab(const QString &path)
{
    auto tab = std::make_unique<RepoWidget>();
    tab->openRepo(path);
    // The result is read after the wait, since the open runs as a job and openRepo() returns
    // before it ends.
    if (!waitForJobs(*tab->repoShell()) || tab->repoShell()->result() != RepoShell::SUCCESS) {
        qWarning("the open of %s failed", qPrintable(path));
    }
    return tab;
}

// Takes an index of the source model, but the tree view shows the proxy, so the index is mapped
// first. Making a row current that is already current emits no change signal; pages() has to move
// away beforehand for that reason.
void TestRepoWidget::makeCurrent(RepoWidget *tab, const QModelIndex &sourceIndex)
{
    const QModelIndex proxyIndex = tab->repoProxyModel()->mapFromSource(sourceIndex);
    tab->repoTreeView()->selectionModel()->setCurrentIndex(proxyIndex, QItemSelectionModel::ClearAndSelect);
}

// Walks down one level per part of the path. "amd64/main/foo" gives three steps; an empty path
// gives none, as empty parts are skipped, and the repository row is returned.
QModelIndex TestRepoWidget::indexAt(RepoModel *model, const QString &path)
{
    QModelIndex index = model->index(0, 0);
    for (const QString &name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // The lookup goes by the item's name, not by the text of the row: a package is found as
        // "foo" although its row shows "foo_1.0".
        RepoItem *item = model->itemForIndex(index)->child(name);
        if (!item) {
            return QModelIndex();
        }
        // The index found so far serves as the parent of the next one, so the order of the parts
        // has to follow the tree.
        index = model->index(item->row(), 0, index);
    }
    return index;
}

// ---------------------------------------------------------------------------------------------------------

void TestRepoWidget::form_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected");
    // Builds the row name from widget and property, so a pair should occur once. Enumerations are
    // passed in as int because form() compares numbers for them.
    const auto row = [](const char *name, const char *className, const char *property,
                        const QVariant &value) {
        QTest::addRow("%s.%s", name, property) << QString::fromLatin1(name) << QString::fromLatin1(className)
                                               << QString::fromLatin1(property) << value;
    };
    row("m_splitter", "QSplitter", "orientation", int(Qt::Horizontal));
    // Disabled as long as no repository is open; forwarders() checks that an open enables it.
    row("m_searchLine", "KFilterProxySearchLine", "enabled", false);
    row("m_repoTreeView", "RepoTreeView", "selectionMode", int(QAbstractItemView::ExtendedSelection));
    row("m_repoTreeView", "RepoTreeView", "contextMenuPolicy", int(Qt::CustomContextMenu));
    row("m_repoTreeView", "RepoTreeView", "iconSize", QSize(24, 24));
    // A negative delay turns off the expanding of folders while something is dragged over them.
    row("m_repoTreeView", "RepoTreeView", "autoExpandDelay", -1);
    row("m_repoTreeView", "RepoTreeView", "headerHidden", true);
    row("m_repoTreeView", "RepoTreeView", "acceptDrops", true);
    row("m_packageStatusLine", "PackageStatusLine", "enabled", true);
    row("m_infoFrame", "QFrame", "contextMenuPolicy", int(Qt::ActionsContextMenu));
    row("m_infoFrame", "QFrame", "frameShape", int(QFrame::StyledPanel));
    row("m_infoFrame", "QFrame", "frameShadow", int(QFrame::Raised));
    // Page 2 is the package page, shown by a fresh tab until an open makes the repository row
    // current and switches to page 1.
    row("m_stackedWidget", "QStackedWidget", "currentIndex", 2);
    row("m_stackedWidget", "QStackedWidget", "minimumSize", QSize(0, 50));
    row("comboWidget", "QTabWidget", "currentIndex", 1);
    row("tabWidget", "QTabWidget", "currentIndex", 1);
    // Twelve labels with two rows each. m_decriptionLabel is left out on purpose: it shows rich
    // text, as texts() checks.
    for (const char *name :
         {"m_repoCodenameLabel", "m_repoSuiteLabel", "m_repoVersionLabel", "m_repoArchLabel",
          "m_repoComponentsLabel", "m_repoSignLabel", "m_packageLabel", "m_versionLabel", "m_maintainerLabel",
          "m_componentLabel", "m_sectionLabel", "m_packageSignLabel"}) {
        // Plain text keeps data from a package from being read as markup. With Qt's default, a
        // value that looks like HTML would be rendered as such.
        row(name, "QLabel", "textFormat", int(Qt::PlainText));
        row(name, "QLabel", "text", QString());
    }
    row("m_repoCodenameLabel", "QLabel", "sizePolicy",
        QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred));
    row("m_publicParamsWidget", "QWidget", "enabled", true);
    row("m_trustedCheckBox", "QCheckBox", "text", QStringLiteral("Trusted repository"));
    row("m_publishArchComboBox", "CheckComboBox", "minimumSize", QSize(150, 0));
    row("m_publishArchComboBox", "CheckComboBox", "editable", true);
    row("m_srvTypeComboBox", "QComboBox", "count", 2);
    // No entry is current at the start, yet currentServerType() answers 0, the data of the HTTP
    // entry; formPagesAndCaptions() checks that.
    row("m_srvTypeComboBox", "QComboBox", "currentIndex", -1);
    row("m_ipAddrComboBox", "QComboBox", "editable", false);
    row("m_ipAddrComboBox", "QComboBox", "minimumSize", QSize(150, 0));
    // Port 0 cannot be published on and 65535 is the highest port number, hence the two limits.
    row("m_httpPortSpinBox", "QSpinBox", "minimum", 1);
    row("m_httpPortSpinBox", "QSpinBox", "maximum", 65535);
    row("m_httpPortSpinBox", "QSpinBox", "value", 8000);
    row("m_httpPortSpinBox", "QSpinBox", "readOnly", false);
    row("m_srcLineEdit", "QLineEdit", "readOnly", true);
    row("m_srcLineEdit", "QLineEdit", "autoFillBackground", true);
    row("m_srcLineEdit", "QLineEdit", "text", QString());
    row("m_srcCopyPushButton", "QPushButton", "flat", true);
    row("m_srcCopyPushButton", "QPushButton", "text", QString());
    row("m_srcCopyPushButton", "QPushButton", "toolTip", QStringLiteral("Copy to clipboard"));
    row("m_srcCopyPushButton", "QPushButton", "iconSize", QSize(24, 24));
    row("m_srcCopyPushButton", "QPushButton", "maximumSize", QSize(32, 32));
    row("m_publishPushButton", "QPushButton", "text", QStringLiteral("Publish"));
    row("m_publishPushButton", "QPushButton", "checkable", false);
    row("m_unpublishPushButton", "QPushButton", "text", QStringLiteral("Unpublish"));
    row("m_packageLabel", "QLabel", "wordWrap", true);
    // A link in package data must not open anything when clicked. texts() checks this flag again
    // after the label was filled.
    row("m_packageLabel", "QLabel", "openExternalLinks", false);
    row("m_packageLabel", "QLabel", "textInteractionFlags", int(Qt::TextSelectableByMouse));
    row("m_versionTitleLabel", "QLabel", "text", QStringLiteral("Version:"));
    row("m_versionLabel", "QLabel", "wordWrap", true);
    row("m_maintainerLabel", "QLabel", "wordWrap", true);
    row("m_maintainerLabel", "QLabel", "openExternalLinks", false);
    row("m_decriptionLabel", "QLabel", "wordWrap", true);
    row("m_decriptionLabel", "QLabel", "openExternalLinks", false);
    row("m_decriptionLabel", "QLabel", "alignment", int(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop));
    row("m_decriptionLabel", "QLabel", "sizePolicy",
        QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding));
    row("m_dependsTreeView", "QTreeView", "selectionMode", int(QAbstractItemView::ExtendedSelection));
    row("m_dependsTreeView", "QTreeView", "selectionBehavior", int(QAbstractItemView::SelectItems));
    row("m_dependsTreeView", "QTreeView", "contextMenuPolicy", int(Qt::CustomContextMenu));
    // The order of dependency rows on screen can differ from the model's, which is why realCheck()
    // reads the cells from the model itself.
    row("m_dependsTreeView", "QTreeView", "sortingEnabled", true);
    row("m_checkDependsToolButton", "QToolButton", "text", QStringLiteral("Check dependences"));
    row("m_checkDependsToolButton", "QToolButton", "popupMode", int(QToolButton::MenuButtonPopup));
    row("m_checkDependsToolButton", "QToolButton", "toolButtonStyle", int(Qt::ToolButtonTextBesideIcon));
    row("m_checkDependsToolButton", "QToolButton", "sizePolicy",
        QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed));
    row("m_packageErrorLabel", "QLabel", "text", QString());
    row("m_packageErrorLabel", "QLabel", "alignment", int(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop));
}

// Checks one property of a fresh tab without a repository. The value is compared in one of three
// ways, chosen by the type of the expected value: as a number, as a size policy, or as the variant
// itself.
void TestRepoWidget::form()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);
    RepoWidget tab;
    // Searched as a plain QWidget, so that a widget of the wrong class is still found and the next
    // check reports its real class. Searching by class would just say that it is missing, and
    // would accept a subclass.
    QWidget *widget = tab.findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    const QVariant actual = widget->property(property.toLatin1().constData());
    // property() returns an invalid variant for an unknown name. Without this check a misspelt
    // property would be read as 0 and could pass a row that expects 0.
    QVERIFY2(actual.isValid(), qPrintable(property));
    // Enumerations and flags come back under their own types; toInt() brings them to the same form
    // as the expected number.
    if (expected.userType() == QMetaType::Int) {
        QCOMPARE(actual.toInt(), expected.toInt());
    } else if (expected.userType() == qMetaTypeId<QSizePolicy>()) {
        const QSizePolicy policy = actual.value<QSizePolicy>();
        const QSizePolicy wanted = expected.value<QSizePolicy>();
        // Compares the two directions and nothing else. A size policy also carries stretch
        // factors, a control type and a height-for-width flag, which the rows do not state.
        QCOMPARE(policy.horizontalPolicy(), wanted.horizontalPolicy());
        QCOMPARE(policy.verticalPolicy(), wanted.verticalPolicy());
    } else {
        QCOMPARE(actual, expected);
    }
}

// Covers what a single property cannot tell: the order of pages and tabs, the captions, and the
// entries of the server type box.
void TestRepoWidget::formPagesAndCaptions()
{
    RepoWidget tab;
    QCOMPARE(tab.windowTitle(), QStringLiteral("Form"));
    QCOMPARE(tab.size(), QSize(924, 475));
    auto *stack = child<QStackedWidget>(&tab, "m_stackedWidget");
    QStringList pages;
    for (int i = 0; i < stack->count(); ++i) {
        pages.append(stack->widget(i)->objectName());
    }
    // The order matters beyond this test: currentPage() returns bare indexes, and pages() expects
    // 1 for the repository and 2 for a package.
    QCOMPARE(pages, QStringList({QStringLiteral("page_3"), QStringLiteral("page"), QStringLiteral("page_2"),
                                 QStringLiteral("page_4")}));
    // Joins object name and caption into one string per tab, so one comparison checks the number,
    // order, names and captions together.
    const auto tabs = [&tab](const char *name) {
        QStringList names;
        auto *widget = child<QTabWidget>(&tab, name);
        for (int i = 0; i < widget->count(); ++i) {
            names.append(widget->widget(i)->objectName() + QLatin1Char('=') + widget->tabText(i));
        }
        return names;
    };
    QCOMPARE(tabs("comboWidget"),
             QStringList({QStringLiteral("tab_2=Common"), QStringLiteral("tab_3=Publication")}));
    QCOMPARE(tabs("tabWidget"),
             QStringList({QStringLiteral("m_commonWidget=Common"), QStringLiteral("tab=Dependences")}));
    const QList<QPair<const char *, const char *>> captions = {
        {"label_5", "Code name:"},     {"label_7", "Suite:"},        {"label_8", "Version:"},
        {"label_9", "Architectures:"}, {"label_10", "Components:"},  {"label_3", "Signature (apt):"},
        {"label_16", "Architecture:"}, {"label_11", "Server type:"}, {"label_12", "IP address:"},
        {"label_6", "Port number:"},   {"label", "Package:"},        {"m_versionTitleLabel", "Version:"},
        {"label_2", "Maintainer:"},    {"label_13", "Component:"},   {"label_15", "Section:"},
        {"label_14", "Signature:"},    {"label_4", "Description:"},
    };
    for (const auto &caption : captions) {
        QLabel *label = child<QLabel>(&tab, caption.first);
        // Has to come before the use of the label: findChild() gives null for a name that left the
        // form.
        QVERIFY2(label, caption.first);
        QCOMPARE(label->text(), QString::fromLatin1(caption.second));
        QCOMPARE(label->font().weight(), 75);
    }
    // The search line is a compound widget, so the editor that carries the placeholder is looked
    // up inside it.
    auto *searchEdit = child<QWidget>(&tab, "m_searchLine")->findChild<QLineEdit *>();
    QVERIFY(searchEdit);
    QCOMPARE(searchEdit->placeholderText(), QStringLiteral("Packages search"));
    auto *types = child<QComboBox>(&tab, "m_srvTypeComboBox");
    QCOMPARE(types->itemText(0), QStringLiteral("HTTP"));
    QCOMPARE(types->itemData(0).toInt(), 0);
    QCOMPARE(types->itemText(1), QStringLiteral("FTP"));
    QCOMPARE(types->itemData(1).toInt(), 1);
    // Nothing is chosen in the box yet, and the answer is still 0, the same as for HTTP.
    QCOMPARE(tab.currentServerType(), 0);
}

// ---------------------------------------------------------------------------------------------------------

void TestRepoWidget::pages_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("signLabel");
    QTest::addColumn<int>("packageSignals");
    QTest::newRow("repository row") << QStringLiteral("repo") << 1 << QStringLiteral("Unsigned") << 0;
    QTest::newRow("signed repository row") << QStringLiteral("signed") << 1 << QStringLiteral("Signed") << 0;
    QTest::newRow("architecture folder") << QStringLiteral("amd64") << 0 << QString() << 0;
    QTest::newRow("component folder") << QStringLiteral("amd64/main") << 0 << QString() << 0;
    QTest::newRow("package") << QStringLiteral("amd64/main/foo") << 2 << QString() << 1;
    QTest::newRow("record with an error") << QStringLiteral("error") << 3 << QString() << 1;
}

// Opens a repository, picks the row under test, makes it current and checks the page, the signals
// with their order, and the labels. Folders and the repository row emit none of the four package
// signals; a package and a broken record emit each of them once.
void TestRepoWidget::pages()
{
    QFETCH(QString, row);
    QFETCH(int, page);
    QFETCH(QString, signLabel);
    QFETCH(int, packageSignals);
    auto tab = openTab(row == QLatin1String("signed") ? m_signedRepo->path() : m_repo->path());
    // Watches the model from here on and reports broken insertions as test failures. It matters
    // most for the "error" row, where a record is added while the tester is attached.
    QAbstractItemModelTester tester(tab->repoModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    RepoModel *model = tab->repoModel();
    // The open makes the repository row current.
    QCOMPARE(currentPage(tab.get()), 1);

    QModelIndex target = model->index(0, 0);
    PackageInfoPtr broken;
    if (row == QLatin1String("error")) {
        // No archive on disk is needed: a record with an error text, sent through the engine's own
        // signal, takes the same way into the model as a real one.
        broken = record(QStringLiteral("broken"), QStringLiteral("amd64"), QStringLiteral("main"), -1);
        broken->error = QStringLiteral("dpkg-deb: <stdin> is not a Debian archive & more");
        emit tab->repoShell()->packageAdded(broken);
        // Lets queued deliveries run before indexForPackage() looks for the new row.
        QCoreApplication::processEvents();
        target = model->indexForPackage(broken);
    } else if (row != QLatin1String("repo") && row != QLatin1String("signed")) {
        target = indexAt(model, row);
        QVERIFY2(target.isValid(), qPrintable(row));
    }
    QVERIFY(target.isValid());
    // The open left the repository row current. Without the detour the call under test would
    // change nothing, and currItemChanged would be counted 0 times instead of once.
    if (target == model->index(0, 0)) {
        // Away and back, so that the row becomes current again.
        makeCurrent(tab.get(), model->index(0, 0, model->index(0, 0)));
    }

    // The spies are created after the detour above, so the counts below belong to the one change
    // under test.
    QSignalSpy current(tab.get(), &RepoWidget::currItemChanged);
    QSignalSpy item(tab.get(), &RepoWidget::itemChanged);
    QSignalSpy remove(tab.get(), &RepoWidget::enableRemovePackagesAction);
    QSignalSpy check(tab.get(), &RepoWidget::enableCheckDependsAction);
    QSignalSpy menu(tab.get(), &RepoWidget::enableDependsCheckMenu);
    // Each spy counts its own signal and cannot tell which came first. This list gets one digit
    // per emission and so records the order across the four signals.
    QStringList order;
    // A loop over member pointers works because the four signals share one signature.
    for (auto signal : {&RepoWidget::itemChanged, &RepoWidget::enableRemovePackagesAction,
                        &RepoWidget::enableCheckDependsAction, &RepoWidget::enableDependsCheckMenu}) {
        connect(tab.get(), signal, this, [&order, signal] {
            order.append(QString::number(signal == &RepoWidget::itemChanged                  ? 0
                                         : signal == &RepoWidget::enableRemovePackagesAction ? 1
                                         : signal == &RepoWidget::enableCheckDependsAction   ? 2
                                                                                             : 3));
        });
    }
    makeCurrent(tab.get(), target);
    QCOMPARE(currentPage(tab.get()), page);
    QCOMPARE(current.size(), 1);
    // The signal carries an index of the proxy model, so it is mapped back before it is compared
    // with the source index.
    QCOMPARE(tab->repoProxyModel()->mapToSource(current.first().first().value<QModelIndex>()), target);
    QCOMPARE(item.size(), packageSignals);
    QCOMPARE(remove.size(), packageSignals);
    QCOMPARE(check.size(), packageSignals);
    QCOMPARE(menu.size(), packageSignals);
    // The order is part of what listeners get: first whether a package is current, then the states
    // of the three actions.
    if (packageSignals) {
        QCOMPARE(order, QStringList({QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                                     QStringLiteral("3")}));
        QVERIFY(item.first().first().toBool());
    }
    if (page == 1) {
        QCOMPARE(text(tab.get(), "m_repoCodenameLabel"), QStringLiteral("bookworm"));
        QCOMPARE(text(tab.get(), "m_repoSuiteLabel"), QStringLiteral("stable"));
        QCOMPARE(text(tab.get(), "m_repoVersionLabel"), QStringLiteral("12"));
        QCOMPARE(text(tab.get(), "m_repoSignLabel"), signLabel);
    }
    if (page == 2) {
        QCOMPARE(text(tab.get(), "m_packageLabel"), QStringLiteral("foo"));
        QCOMPARE(text(tab.get(), "m_versionLabel"), QStringLiteral("1.0"));
        QCOMPARE(text(tab.get(), "m_componentLabel"), QStringLiteral("main"));
    }
    if (page == 3) {
        // The error is the tool's text: escaped into the rich text of the page.
        QLabel *error = child<QLabel>(tab.get(), "m_packageErrorLabel");
        // "<stdin>" and "&" arrive as entities, while the bold heading around them is the page's
        // own markup.
        QCOMPARE(error->text(), QStringLiteral("<b>Failed to get package information</b><br> dpkg-deb: "
                                               "&lt;stdin&gt; is not a Debian archive &amp; more"));
        // The package page is filled all the same.
        QCOMPARE(text(tab.get(), "m_packageLabel"), QStringLiteral("broken"));
    }
}

// Each row names the field to set, its value, the label to read and the exact string expected
// there. Description rows expect markup; all the others expect plain strings.
void TestRepoWidget::texts_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("shown");
    // Taken from the table the program uses, so a new wording there does not break the row. An
    // empty string would mean that the table lost "net".
    const QString net = sections::sectionDescriptions().value(QStringLiteral("net"));
    QVERIFY(!net.isEmpty());
    // The first line becomes the bold synopsis and each further line starts with "<br>". The line
    // " ." stands for an empty line, so "first" and "second" end up with "<br><br>" between them.
    QTest::newRow("four lines with a separator") << "description"
                                                 << "synopsis\n first\n .\n second"
                                                 << "m_decriptionLabel"
                                                 << "<b>synopsis</b><br> first<br><br> second";
    // Of two separators in a row the first becomes the empty line and the second stays visible as
    // " .". That is what a replacement of the whole "newline, dot, newline" gives: it uses up the
    // newline the second one would begin with.
    QTest::newRow("two separators") << "description"
                                    << "s\n a\n .\n .\n b"
                                    << "m_decriptionLabel"
                                    << "<b>s</b><br> a<br><br> .<br> b";
    // An empty description still gives the bold pair without content, with no stray line break.
    QTest::newRow("empty description") << "description"
                                       << ""
                                       << "m_decriptionLabel"
                                       << "<b></b>";
    // Escaping and line handling together. " <stdin> ." ends in a dot but is no separator, as the
    // dot does not stand alone; the following " ." is one. The link shows up as text, with its
    // quotes as entities.
    QTest::newRow("markup in the description")
        << "description"
        << "<b>x</b> & AT&T\n <stdin> .\n .\n <a href=\"file:///etc/passwd\">x</a>"
        << "m_decriptionLabel"
        << "<b>&lt;b&gt;x&lt;/b&gt; &amp; AT&amp;T</b><br> &lt;stdin&gt; .<br><br> &lt;a "
           "href=&quot;file:///etc/passwd&quot;&gt;x&lt;/a&gt;";
    // A known section is shown as its description, followed by the raw name in brackets.
    QTest::newRow("section net") << "section"
                                 << "net"
                                 << "m_sectionLabel" << QStringLiteral("%1 (net)").arg(net);
    // A section without a description is shown by its bare name, with no empty brackets or blank
    // text.
    QTest::newRow("section kde") << "section"
                                 << "kde"
                                 << "m_sectionLabel"
                                 << "kde";
    QTest::newRow("unknown section") << "section"
                                     << "contrib/weird"
                                     << "m_sectionLabel"
                                     << "contrib/weird";
    // The empty value makes texts() mark the record as unsigned, and the label then shows a fixed
    // word instead of an empty string.
    QTest::newRow("unsigned") << "signer"
                              << ""
                              << "m_packageSignLabel"
                              << "Unsigned";
    QTest::newRow("signer") << "signer"
                            << "Nimb Test [89ABCDEF]"
                            << "m_packageSignLabel"
                            << "Nimb Test [89ABCDEF]";
    QTest::newRow("name <stdin>") << "name"
                                  << "<stdin>"
                                  << "m_packageLabel"
                                  << "<stdin>";
    QTest::newRow("version <b>x</b>") << "version"
                                      << "<b>x</b>"
                                      << "m_versionLabel"
                                      << "<b>x</b>";
    QTest::newRow("maintainer AT&T") << "maintainer"
                                     << "AT&T"
                                     << "m_maintainerLabel"
                                     << "AT&T";
    QTest::newRow("maintainer link") << "maintainer"
                                     << "<a href=\"file:///etc/passwd\">x</a>"
                                     << "m_maintainerLabel"
                                     << "<a href=\"file:///etc/passwd\">x</a>";
    QTest::newRow("component <b>x</b>") << "component"
                                        << "<b>x</b>"
                                        << "m_componentLabel"
                                        << "<b>x</b>";
}

// Fills the package page directly through showPackageInfo(), without an open repository. Each row
// replaces one field of an otherwise ordinary record, so a wrong label points to that field.
void TestRepoWidget::texts()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, label);
    QFETCH(QString, shown);
    RepoWidget tab;
    PackageInfoPtr package =
        record(QStringLiteral("foo"), QStringLiteral("amd64"), QStringLiteral("main"), 1);
    package->description = QStringLiteral("d");
    // Field names are matched by hand. A name in the data that has no branch here would leave the
    // record unchanged, and the row would then compare the default text.
    if (field == QLatin1String("description")) {
        package->description = value;
    } else if (field == QLatin1String("section")) {
        package->section = value;
    } else if (field == QLatin1String("signer")) {
        package->isSigned = !value.isEmpty();
        package->keyInfo = value;
    } else if (field == QLatin1String("name")) {
        package->name = value;
    } else if (field == QLatin1String("version")) {
        package->version = value;
    } else if (field == QLatin1String("maintainer")) {
        package->maintainer = value;
    } else if (field == QLatin1String("component")) {
        package->component = value;
    }
    // Reads the record at this moment, so the field has to be set before.
    tab.showPackageInfo(package);
    QLabel *target = child<QLabel>(&tab, label.toLatin1().constData());
    QCOMPARE(target->text(), shown);
    // Only the description is rich text; every other field is shown as typed and opens nothing.
    QCOMPARE(target->textFormat(),
             label == QLatin1String("m_decriptionLabel") ? Qt::RichText : Qt::PlainText);
    QVERIFY(!target->openExternalLinks());
}

// The tool button shows the dependency scope in its icon: switched off it carries "dialog-close",
// otherwise the plain refresh picture.
void TestRepoWidget::checkButtonIcon()
{
    RepoWidget tab;
    auto *button = child<QToolButton>(&tab, "m_checkDependsToolButton");
    // The default scope checks everywhere: the plain icon.
    QCOMPARE(describeIcon(button->icon()), QStringLiteral("view-refresh+view-refresh"));
    tab.setDependsRepoType(DEPENDS_REPO_NONE);
    QCOMPARE(describeIcon(button->icon()), QStringLiteral("view-refresh+dialog-close"));
    // Asked for again at another size, because an icon can hold a different picture for each size.
    QCOMPARE(describeIcon(button->icon(), 48), QStringLiteral("view-refresh+dialog-close"));
    // Back to a checking scope: the mark has to go again and not merely appear once.
    tab.setDependsRepoType(DEPENDS_REPO_LOCAL);
    QCOMPARE(describeIcon(button->icon()), QStringLiteral("view-refresh+view-refresh"));
}

// Checks that a packageChanged for the current package fills the page again, while one for another
// package leaves it alone. The changed records are copies sent through the engine's signal, so the
// repository on disk stays as it was.
void TestRepoWidget::refill()
{
    auto tab = openTab(m_repo->path());
    RepoModel *model = tab->repoModel();
    // The id of -1 is no index: findPackage() is there to find it from the fields of the record.
    // foo matches with the version record() uses by default; bar needs its 2.0 stated.
    const int fooIndex = tab->repoShell()->findPackage(
        record(QStringLiteral("foo"), QStringLiteral("amd64"), QStringLiteral("main"), -1));
    const int barIndex = tab->repoShell()->findPackage(record(
        QStringLiteral("bar"), QStringLiteral("amd64"), QStringLiteral("main"), -1, QStringLiteral("2.0")));
    // packageAt() below is called with these indexes, so a failed search has to end the test here.
    QVERIFY(fooIndex >= 0 && barIndex >= 0);
    const PackageInfoPtr foo = tab->repoShell()->packageAt(fooIndex);
    makeCurrent(tab.get(), model->indexForPackage(foo));
    QCOMPARE(text(tab.get(), "m_maintainerLabel"), QStringLiteral("AT&T <at@example.org>"));
    // Created after foo was made current, so that it counts nothing but what the two changes
    // cause.
    QSignalSpy current(tab.get(), &RepoWidget::currItemChanged);

    // Another package changes: the page stays.
    PackageInfoPtr bar(new PackageInfo(*tab->repoShell()->packageAt(barIndex)));
    // Edited on a copy. Changing the engine's own record would alter data the model may share, and
    // the test could no longer tell whether the signal had any effect.
    bar->maintainer = QStringLiteral("Someone Else");
    emit tab->repoShell()->packageChanged(bar);
    QCoreApplication::processEvents();
    QCOMPARE(text(tab.get(), "m_maintainerLabel"), QStringLiteral("AT&T <at@example.org>"));
    QCOMPARE(text(tab.get(), "m_packageLabel"), QStringLiteral("foo"));

    // The current one changes: the page is filled again, nothing is signalled.
    PackageInfoPtr changed(new PackageInfo(*foo));
    // Maintainer and signature change together, to show that the whole page is filled again and
    // not one label.
    changed->maintainer = QStringLiteral("New <new@example.org>");
    changed->isSigned = true;
    changed->keyInfo = QStringLiteral("Nimb Test [12345678]");
    emit tab->repoShell()->packageChanged(changed);
    QCoreApplication::processEvents();
    QCOMPARE(text(tab.get(), "m_maintainerLabel"), QStringLiteral("New <new@example.org>"));
    QCOMPARE(text(tab.get(), "m_packageSignLabel"), QStringLiteral("Nimb Test [12345678]"));
    QCOMPARE(currentPage(tab.get()), 2);
    // A refill is no change of the current row. Listeners of currItemChanged would otherwise act
    // as if the user had moved.
    QCOMPARE(current.size(), 0);
}

// Runs a dependency check with real tools: foo needs bar (>= 1.0), which is in the opened
// repository and in an apt source. The apt root, its update and the alias have to be ready before
// the tab is created, as the tab's engine takes them from there.
void TestRepoWidget::realCheck()
{
    // An apt source that holds bar, under an alias.
    TempRepo source(m_work.filePath(QStringLiteral("check-source")));
    QVERIFY2(source.create(), qPrintable(source.lastError()));
    QVERIFY2(source.include(m_barDeb), qPrintable(source.lastError()));
    AptRoot apt;
    QVERIFY(apt.addRepo(source));
    QVERIFY2(apt.update(), qPrintable(apt.lastError()));
    // Done after update(), so that the engines created below find the lists already in place.
    apt.setAsEnvironment();
    QStringList known;
    {
        // A short-lived engine tells how it names the apt source, which is needed as the value of
        // the alias. The block ends its life before the tab creates an engine of its own.
        RepoShell probe;
        known = probe.aptRepositories();
    }
    QCOMPARE(known.size(), 1);
    // The alias is the last part of the key and the source its value, not the other way round.
    QSettings().setValue(QStringLiteral("Aliases/outside"), known.first());

    auto tab = openTab(m_repo->path());
    QCOMPARE(tab->repoShell()->aliases().value(known.first()), QStringLiteral("outside"));
    RepoModel *model = tab->repoModel();
    const int fooIndex = tab->repoShell()->findPackage(
        record(QStringLiteral("foo"), QStringLiteral("amd64"), QStringLiteral("main"), -1));
    QVERIFY(fooIndex >= 0);
    const PackageInfoPtr foo = tab->repoShell()->packageAt(fooIndex);
    makeCurrent(tab.get(), model->indexForPackage(foo));
    // Listens before the check starts, so that a quick finish cannot be missed.
    QSignalSpy finished(tab.get(), &RepoWidget::repoShellFinished);
    tab->checkDepends({foo});
    QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 1, 120000);
    // The finished signal can arrive while the engine still works, as progressTimer() shows, so
    // the end of the jobs is waited for as well.
    QVERIFY(waitForJobs(*tab->repoShell()));
    QCoreApplication::processEvents();

    DependsModel *depends = tab->dependsModel();
    QStringList headers;
    // Three columns are expected: the package, the repository itself, and one for the apt source,
    // which shows the alias instead of its long name.
    for (int column = 0; column < depends->columnCount(); ++column) {
        headers.append(depends->headerData(column, Qt::Horizontal).toString());
    }
    QCOMPARE(headers,
             QStringList({QStringLiteral("Package"), QStringLiteral("Local"), QStringLiteral("outside")}));
    QCOMPARE(depends->rowCount(), 1);
    const QModelIndex entry = depends->index(0, 0);
    // Compares the beginning, since the text of the entry may go on after the package name.
    QVERIFY2(entry.data().toString().startsWith(QLatin1String("bar")), qPrintable(entry.data().toString()));
    QCOMPARE(depends->index(0, 1).data().toString(), QStringLiteral("2.0"));
    QCOMPARE(depends->index(0, 2).data().toString(), QStringLiteral("2.0"));
    // QCOMPARE wants both sides to have the same type, hence the cast to the base class.
    QCOMPARE(tab->dependsTreeView()->model(), static_cast<QAbstractItemModel *>(tab->dependsProxyModel()));
    // The main window's filter actions choose the states shown; all of them here.
    for (int status : {-1, 0, 1}) {
        tab->dependsProxyModel()->setStatusVisible(status, true);
    }
    // Makes the proxy filter its rows anew with the states just set, before they are counted.
    tab->dependsProxyModel()->invalidate();
    QCOMPARE(tab->dependsProxyModel()->rowCount(), 1);
    // The local AptRoot ends with this function, and the environment must not go on pointing at it
    // in later tests.
    m_apt->setAsEnvironment();
}

// ---------------------------------------------------------------------------------------------------------

void TestRepoWidget::probeSetting_data()
{
    QTest::addColumn<QVariant>("target");
    QTest::newRow("loopback name server") << QVariant(QStringLiteral("127.0.0.1:53"));
    QTest::newRow("empty") << QVariant(QString());
    QTest::newRow("no port") << QVariant(QStringLiteral("127.0.0.1"));
    QTest::newRow("bad port") << QVariant(QStringLiteral("127.0.0.1:99999"));
    QTest::newRow("malformed") << QVariant(QStringLiteral("300.1.2.3:53"));
    QTest::newRow("IPv6") << QVariant(QStringLiteral("::1:53"));
    QTest::newRow("host name") << QVariant(QStringLiteral("dns.example.org:53"));
}

// Builds the expected list from the interfaces of the machine, so it passes on any host, and
// checks that creating the tab does not raise the count of network violations.
void TestRepoWidget::probeSetting()
{
    QFETCH(QVariant, target);
    // Replaces the value from init(), and does so before the tab exists, because the probe runs
    // while the tab is created.
    QSettings().setValue(QStringLiteral("addressProbeTarget"), target);
    QStringList expected;
    const QList<QHostAddress> all = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : all) {
        // IPv4 without loopback, kept in the order of the interfaces. That order counts, as the
        // first entry is expected to be the current one.
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
            expected.append(address.toString());
        }
    }
    // The counter runs over the whole program, so the value before is kept and compared instead of
    // expecting 0.
    const int before = NetworkGuard::violations();
    RepoWidget tab;
    QCOMPARE(NetworkGuard::violations(), before);
    auto *box = child<QComboBox>(&tab, "m_ipAddrComboBox");
    // The probe at the loopback address finds no outgoing address: the first listed one is current.
    QCOMPARE(comboBoxTexts(box), expected);
    // A machine without such an address gives an empty box, and ipAddress() is then empty too.
    QCOMPARE(box->currentText(), expected.isEmpty() ? QString() : expected.first());
    QCOMPARE(tab.ipAddress(), box->currentText());
}

// ---------------------------------------------------------------------------------------------------------

void TestRepoWidget::forwarders()
{
    RepoWidget tab;
    QSignalSpy title(&tab, &RepoWidget::newTabTitle);
    QSignalSpy started(&tab, &RepoWidget::repoShellStarted);
    QSignalSpy critical(&tab, &RepoWidget::critical);
    // An empty path is ignored: no title is emitted and no job is started.
    tab.openRepo(QString());
    QVERIFY(!tab.repoShell()->isRunning());
    // Gives signals that might still be queued the chance to arrive; otherwise the two zero counts
    // would prove little.
    QCoreApplication::processEvents();
    QCOMPARE(title.size(), 0);
    QCOMPARE(started.size(), 0);

    // A new repository in a path ending in "/": the last part of the path is empty.
    const QString fresh = m_work.filePath(QStringLiteral("fresh"));
    RepoInfo info = tab.repoShell()->defaultRepoInfo();
    info.codename = QStringLiteral("bookworm");
    info.architectures = QStringLiteral("amd64");
    info.components = QStringLiteral("main");
    // createRepo() returns its result directly, 0 for success and -1 for refusal, so no wait is
    // needed here.
    QCOMPARE(tab.createRepo(fresh + QLatin1Char('/'), info), 0);
    QCOMPARE(title.size(), 1);
    QCOMPARE(title.first().first().toString(), QString());
    QVERIFY(QFileInfo::exists(fresh + QStringLiteral("/conf/distributions")));

    // Onto a directory that holds something else: refused with the engine's critical, relayed.
    RepoWidget other;
    QSignalSpy otherTitle(&other, &RepoWidget::newTabTitle);
    QSignalSpy otherCritical(&other, &RepoWidget::critical);
    const QString occupied = m_work.filePath(QStringLiteral("occupied"));
    QVERIFY(QDir().mkpath(occupied));
    QVERIFY(DebBuilder::writeTextFile(occupied + QStringLiteral("/notes.txt"), QStringLiteral("keep me")));
    QCOMPARE(other.createRepo(occupied, info), -1);
    // The title is emitted even though the creation is refused, and it is the last part of the
    // path.
    QCOMPARE(otherTitle.size(), 1);
    QCOMPARE(otherTitle.first().first().toString(), QStringLiteral("occupied"));
    QVERIFY(otherCritical.size() >= 1);
    QCOMPARE(otherCritical.first().at(2).value<RepoShell::ErrorType>(), RepoShell::CRITICAL);
    // The refusal must leave the files of the directory untouched.
    QVERIFY(QFileInfo::exists(occupied + QStringLiteral("/notes.txt")));

    // The open emits the path first, then the engine's relays.
    RepoWidget opened;
    QSignalSpy openedTitle(&opened, &RepoWidget::newTabTitle);
    QSignalSpy newPath(&opened, &RepoWidget::newRepoPath);
    opened.openRepo(m_repo->path());
    // Checked before the wait: the title comes from openRepo() itself and not from the finished
    // job. It is the full path here, while createRepo() gives the last part.
    QCOMPARE(openedTitle.size(), 1);
    QCOMPARE(openedTitle.first().first().toString(), m_repo->path());
    QVERIFY(waitForJobs(*opened.repoShell()));
    QCOMPARE(opened.repoPath(), m_repo->path());
    QCOMPARE(opened.repoPathOrEmpty(), m_repo->path());
    QCOMPARE(opened.packagesCount(), 2);
    QCOMPARE(opened.repoInfo().codename, QStringLiteral("bookworm"));
    // repoPathChanged and the relay each say the path is not empty.
    QCOMPARE(newPath.size(), 2);
    // The argument says whether the path is empty, so false is the value expected after a
    // successful open.
    QVERIFY(!newPath.at(0).first().toBool() && !newPath.at(1).first().toBool());
    QVERIFY(child<QWidget>(&opened, "m_searchLine")->isEnabled());
}

// Paths to select, then the names expected from selectedPackageIndexes() and from selectedItems().
// The two differ on purpose when no package is meant in particular.
void TestRepoWidget::selection_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("indexes");
    QTest::addColumn<QStringList>("items");
    // With nothing selected there are no package indexes, but selectedItems() answers with every
    // package of the repository.
    QTest::newRow("nothing") << QStringList() << QStringList()
                             << QStringList{QStringLiteral("bar"), QStringLiteral("foo")};
    // The repository row, named by an empty path, stands for its whole content in the same way.
    QTest::newRow("repository row only") << QStringList{QStringLiteral("")} << QStringList()
                                         << QStringList{QStringLiteral("bar"), QStringLiteral("foo")};
    // Folders do not stand for their content: both answers are empty, unlike for the repository
    // row.
    QTest::newRow("folders only") << QStringList{QStringLiteral("amd64"), QStringLiteral("amd64/main")}
                                  << QStringList() << QStringList();
    // foo is selected before bar, although bar comes first in the alphabet. The results keep the
    // order of selection and leave out the folder between them.
    QTest::newRow("a folder and two packages")
        << QStringList{QStringLiteral("amd64/main/foo"), QStringLiteral("amd64"),
                       QStringLiteral("amd64/main/bar")}
        << QStringList{QStringLiteral("foo"), QStringLiteral("bar")}
        << QStringList{QStringLiteral("foo"), QStringLiteral("bar")};
}

// Selects rows one after the other through the view's selection model and reads both answers of
// the tab.
void TestRepoWidget::selection()
{
    QFETCH(QStringList, selected);
    QFETCH(QStringList, indexes);
    QFETCH(QStringList, items);
    auto tab = openTab(m_repo->path());
    RepoModel *model = tab->repoModel();
    QItemSelectionModel *selection = tab->repoTreeView()->selectionModel();
    // The open leaves the repository row current, and a selection that came with it would distort
    // each case.
    selection->clearSelection();
    for (const QString &path : selected) {
        const QModelIndex target = indexAt(model, path);
        QVERIFY2(target.isValid(), qPrintable(path));
        // Select adds to what is selected already; with ClearAndSelect only the last path would
        // remain.
        selection->select(tab->repoProxyModel()->mapFromSource(target), QItemSelectionModel::Select);
    }
    QStringList indexNames;
    const QList<QModelIndex> packageIndexes = tab->selectedPackageIndexes();
    for (const QModelIndex &index : packageIndexes) {
        // Callers get indexes of the proxy, so they have to map them before using them on the
        // source model.
        QCOMPARE(index.model(), static_cast<const QAbstractItemModel *>(tab->repoProxyModel()));
        indexNames.append(index.data(RepoModel::PackageInfoRole).value<PackageInfoPtr>()->name);
    }
    QCOMPARE(indexNames, indexes);
    QStringList itemNames;
    const QList<RepoItem *> selectedItems = tab->selectedItems();
    for (RepoItem *item : selectedItems) {
        itemNames.append(item->packageInfo()->name);
    }
    // In these two cases the order is the model's, which the data does not state, so both lists
    // are sorted. In the others the order is part of the check.
    if (selected.isEmpty() || selected == QStringList{QString()}) {
        // Every package row, in the model's order.
        itemNames.sort();
        items.sort();
    }
    QCOMPARE(itemNames, items);
}

void TestRepoWidget::versionSortOrder()
{
    // Package rows show "name_version" and sort by that text, also where one name begins the other.
    auto tab = openTab(m_repo->path());
    // Chosen around the character after the common beginning. "-", "+", "." and "0" have lower
    // codes than "_", and lower-case letters have higher ones; capital "Z" comes before "z".
    // Sorting by name alone would give another order.
    const QList<QPair<QString, QString>> records = {
        {QStringLiteral("zz"), QStringLiteral("1.0")},
        {QStringLiteral("zz-a"), QStringLiteral("1.0")},
        {QStringLiteral("zz+b"), QStringLiteral("2")},
        {QStringLiteral("zz0"), QStringLiteral("1")},
        {QStringLiteral("zy"), QStringLiteral("9:1.0")},
        {QStringLiteral("zza"), QStringLiteral("0")},
        {QStringLiteral("zz.c"), QStringLiteral("1~b1")},
        {QStringLiteral("Zz"), QStringLiteral("1")},
        {QStringLiteral("zzzzzzzz"), QStringLiteral("1")},
        {QStringLiteral("zzzzzzzz-a"), QStringLiteral("1")},
        {QStringLiteral("zzzzzzzzzzzzzz"), QStringLiteral("1")},
        {QStringLiteral("zzzzzzzzzzzzz"), QStringLiteral("2")},
    };
    // The records are announced through the engine's signal and exist in the model alone, so the
    // shared repository needs no cleaning up.
    for (const auto &entry : records) {
        emit tab->repoShell()->packageAdded(
            record(entry.first, QStringLiteral("amd64"), QStringLiteral("main"), -1, entry.second));
    }
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QModelIndex main = indexAt(tab->repoModel(), QStringLiteral("amd64/main"));
    QVERIFY(main.isValid());
    const QModelIndex folder = tab->repoProxyModel()->mapFromSource(main);
    QStringList shown;
    // Rows are read from the proxy, whose order is the one the user sees.
    for (int row = 0; row < tab->repoProxyModel()->rowCount(folder); ++row) {
        shown.append(tab->repoProxyModel()->index(row, 0, folder).data().toString());
    }
    // The expected order is the shown list itself, sorted by plain comparison. A list that lacks
    // rows would pass that, which is why the count is checked too: the twelve records plus foo and
    // bar make 14.
    QStringList sorted = shown;
    std::sort(sorted.begin(), sorted.end(),
              [](const QString &a, const QString &b) { return QString::compare(a, b) < 0; });
    QCOMPARE(shown.size(), records.size() + 2);
    QCOMPARE(shown, sorted);
    // Spells out the telling case: the names agree up to "zz", then "-" (0x2D) is lower than "_"
    // (0x5F), so "zz-a_1.0" comes first although "zz" is the shorter name.
    QVERIFY(shown.indexOf(QStringLiteral("zz-a_1.0")) < shown.indexOf(QStringLiteral("zz_1.0")));
}

// toggleStatusLine() returns the new state, true for shown. Children of a tab that is not on
// screen count as not visible, so the toggle cannot go by isVisible() before the tab is shown.
void TestRepoWidget::toggleStatusLine()
{
    RepoWidget tab;
    // Before the tab is shown: the line is not hidden, so the first toggle hides it.
    QCOMPARE(tab.toggleStatusLine(), false);
    QCOMPARE(tab.toggleStatusLine(), true);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    // Two toggles cancel each other out, so the line appears together with the window.
    QVERIFY(child<PackageStatusLine>(&tab, "m_packageStatusLine")->isVisible());
    QCOMPARE(tab.toggleStatusLine(), false);
    QVERIFY(!child<PackageStatusLine>(&tab, "m_packageStatusLine")->isVisible());
}

// ---------------------------------------------------------------------------------------------------------

void TestRepoWidget::pendingPackages()
{
    TempRepo repo;
    QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    RepoWidget tab;
    // Collects the messages in order of arrival. They also serve as the failure text below, where
    // they tell which job went wrong.
    QStringList finishes;
    connect(&tab, &RepoWidget::repoShellFinished, this,
            [&finishes](JobId, const QString &message) { finishes.append(message); });
    QSignalSpy started(&tab, &RepoWidget::repoShellStarted);
    tab.openRepo(repo.path());
    // Called right after openRepo(), with no event loop run in between, so the repository cannot
    // be ready yet from the tab's point of view.
    tab.addPackagesWhenReady({m_fooDeb}, false);
    // The engine's isRunning() does not yet cover a job that waits in its queue: wait for the add's end.
    QTRY_VERIFY_WITH_TIMEOUT(finishes.size() >= 2, 120000);
    QVERIFY(waitForJobs(*tab.repoShell()));
    QVERIFY2(tab.packagesCount() == 1, qPrintable(finishes.join(QLatin1Char('|'))));
    QVERIFY2(finishes.size() >= 2, qPrintable(finishes.join(QLatin1Char('|'))));
    // The spelling is the engine's own text and is compared as it stands.
    QCOMPARE(finishes.first(), QStringLiteral("Repositry is opened"));
    // One start for the open and one for the add.
    QCOMPARE(started.size(), 2);
    // Another description read (a second open) adds nothing more.
    emit tab.repoShell()->repoInfoAdded();
    QVERIFY(waitForJobs(*tab.repoShell()));
    QCOMPARE(started.size(), 2);
    bool ok = false;
    // Counts the entries in the repository itself, independent of what the tab's model says.
    QCOMPARE(repo.entries(&ok).size(), 1);
    QVERIFY(ok);

    // At once.
    tab.addPackagesWhenReady({m_barDeb}, true);
    QVERIFY(waitForJobs(*tab.repoShell()));
    QCOMPARE(tab.packagesCount(), 2);
}

// Adds baz through the signal of the tree view, and expects one job, the package's own component
// and no signature.
void TestRepoWidget::dropAddsUnsigned()
{
    auto tab = openTab(m_repo->path());
    QSignalSpy started(tab.get(), &RepoWidget::repoShellStarted);
    // A drop hands the files on as RepoTreeView::addPackages.
    emit tab->repoTreeView()->addPackages({m_contribDeb});
    QVERIFY(waitForJobs(*tab->repoShell()));
    QCOMPARE(started.size(), 1);
    bool ok = false;
    // Read from the repository on disk, so the check does not rest on the engine whose work it
    // judges.
    const QList<RepoEntry> entries = m_repo->entries(&ok);
    QVERIFY(ok);
    bool found = false;
    for (const RepoEntry &entry : entries) {
        if (entry.name == QLatin1String("baz")) {
            // The package's own component (its section says contrib).
            QCOMPARE(entry.component, QStringLiteral("contrib"));
            found = true;
        }
    }
    QVERIFY(found);
    // The lookup needs component and version to match as well, so a package that landed in main
    // would not be found.
    const int index =
        tab->repoShell()->findPackage(record(QStringLiteral("baz"), QStringLiteral("amd64"),
                                             QStringLiteral("contrib"), -1, QStringLiteral("3.0")));
    QVERIFY(index >= 0);
    QVERIFY(!tab->repoShell()->packageAt(index)->isSigned);
    // Takes baz out of the shared repository again; other tests count on foo and bar being all it
    // holds.
    QVERIFY(m_repo->reprepro({QStringLiteral("remove"), QStringLiteral("bookworm"), QStringLiteral("baz")}));
}

// Opens a directory that holds no repository and answers the engine's question with no. The answer
// is given inside the handler, as the worker waits for it.
void TestRepoWidget::questionRelay()
{
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    RepoWidget tab;
    QStringList asked;
    connect(
        &tab, &RepoWidget::repoShellQuestion, this,
        [&](const QString &title, const QString &text) {
            // Collects the question, so that the test can tell one question from none or several.
            asked.append(title + QStringLiteral(": ") + text);
            tab.setQuestionAnswer(false);
        },
        Qt::DirectConnection);
    QStringList finishes;
    connect(&tab, &RepoWidget::repoShellFinished, this,
            [&finishes](JobId, const QString &message) { finishes.append(message); });
    QSignalSpy close(&tab, &RepoWidget::needCloseRepo);
    tab.openRepo(empty.path());
    QVERIFY(waitForJobs(*tab.repoShell()));
    QCOMPARE(asked.size(), 1);
    QCOMPARE(finishes.size(), 2);
    QCOMPARE(close.size(), 1);
}

// "#1" stands for the second source the engine lists, since the real names are known at run time
// only. aliasSources gives, for each alias key, the index of its source; enabled lists the indexes
// expected to be enabled.
void TestRepoWidget::reposSettings_data()
{
    QTest::addColumn<QStringList>("enabledValues");
    QTest::addColumn<QStringList>("aliasKeys");
    QTest::addColumn<QList<int>>("aliasSources");
    QTest::addColumn<QList<int>>("enabled");
    QTest::addColumn<QString>("alias");
    // Without any setting all sources are enabled.
    QTest::newRow("no EnabledRepos") << QStringList() << QStringList() << QList<int>() << QList<int>{0, 1}
                                     << QString();
    // A name that matches no source does not leave the user with nothing enabled: the result is
    // the same as without a setting.
    QTest::newRow("unknown EnabledRepos") << QStringList{QStringLiteral("nowhere")} << QStringList()
                                          << QList<int>() << QList<int>{0, 1} << QString();
    // One known name restricts the list to that source.
    QTest::newRow("one enabled") << QStringList{QStringLiteral("#1")} << QStringList() << QList<int>()
                                 << QList<int>{1} << QString();
    // Keys are listed in order: "b-last" comes after "a-first" and wins.
    QTest::newRow("two aliases for one source")
        << QStringList() << QStringList{QStringLiteral("a-first"), QStringLiteral("b-last")}
        << QList<int>{0, 0} << QList<int>{0, 1} << QStringLiteral("b-last");
}

// Writes the settings, creates a tab and reads back which sources and aliases its engine took
// over.
void TestRepoWidget::reposSettings()
{
    QFETCH(QStringList, enabledValues);
    QFETCH(QStringList, aliasKeys);
    QFETCH(QList<int>, aliasSources);
    QFETCH(QList<int>, enabled);
    QFETCH(QString, alias);
    TempRepo first(m_work.filePath(QStringLiteral("src-one")));
    TempRepo second(m_work.filePath(QStringLiteral("src-two")));
    // A codename of its own tells the second source apart from the first, which keeps the default.
    second.setCodename(QStringLiteral("trixie"));
    QVERIFY2(first.create(), qPrintable(first.lastError()));
    QVERIFY2(second.create(), qPrintable(second.lastError()));
    // apt lists a source only when its index holds something.
    QVERIFY2(first.include(m_barDeb), qPrintable(first.lastError()));
    QVERIFY2(second.include(m_barDeb), qPrintable(second.lastError()));
    AptRoot apt;
    QVERIFY(apt.addRepo(first) && apt.addRepo(second));
    QVERIFY2(apt.update(), qPrintable(apt.lastError()));
    apt.setAsEnvironment();
    QStringList known;
    {
        // Asks a temporary engine for the names and their order; the indexes in the data refer to
        // this list.
        RepoShell probe;
        known = probe.aptRepositories();
    }
    QCOMPARE(known.size(), 2);

    QSettings settings;
    for (int i = 0; i < enabledValues.size(); ++i) {
        QString value = enabledValues.at(i);
        // "#1" becomes known.at(1); a value without "#", such as "nowhere", is written as it is.
        if (value.startsWith(QLatin1Char('#'))) {
            value = known.at(value.mid(1).toInt());
        }
        settings.setValue(QStringLiteral("EnabledRepos/%1").arg(i), value);
    }
    for (int i = 0; i < aliasKeys.size(); ++i) {
        // The alias is the key and the source the value, so two aliases can name the same source,
        // as the last data row does.
        settings.setValue(QStringLiteral("Aliases/%1").arg(aliasKeys.at(i)), known.at(aliasSources.at(i)));
    }
    // Writes the values out before the tab reads the settings while it is created.
    settings.sync();
    RepoWidget tab;
    QStringList wanted;
    for (int index : enabled) {
        wanted.append(known.at(index));
    }
    QCOMPARE(tab.repoShell()->enabledRepos(), wanted);
    // For a source without an alias value() returns an empty string, which is what the first three
    // rows expect.
    QCOMPARE(tab.repoShell()->aliases().value(known.first()), alias);
    // Two aliases for one source end up as one entry, so the size is 1 and not 2.
    QCOMPARE(tab.repoShell()->aliases().size(), alias.isEmpty() ? 0 : 1);
    m_apt->setAsEnvironment();
}

// ---------------------------------------------------------------------------------------------------------

void TestRepoWidget::progressTimer()
{
    TempRepo repo;
    QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    QStringList files;
    const QString debs = m_work.filePath(QStringLiteral("many"));
    // Many small packages make the add last long enough for the timer to tick at least once.
    for (int i = 0; i < 200; ++i) {
        DebSpec spec;
        spec.name = QStringLiteral("pkg%1").arg(i);
        spec.version = QStringLiteral("1.0");
        spec.section = QStringLiteral("misc");
        spec.priority = QStringLiteral("optional");
        QString error;
        const QString path = DebBuilder::build(spec, debs, &error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        files.append(path);
    }
    auto tab = openTab(repo.path());
    QSignalSpy ticks(tab.get(), &RepoWidget::progressStepChanged);
    QSignalSpy finished(tab.get(), &RepoWidget::repoShellFinished);
    tab->addPackages(files);
    QVERIFY(waitForJobs(*tab->repoShell()));
    QCOMPARE(tab->packagesCount(), 200);
    QVERIFY(ticks.size() > 0);

    // A change job runs the open inside it: a finished that arrives while the engine still works leaves
    // the timer running.
    auto *timer = tab->findChild<QTimer *>(QStringLiteral("progressTimer"));
    QVERIFY(timer);
    QList<bool> activeAtFinish;
    // Notes one value per finished signal. It is false in one case: the timer has stopped while
    // the engine still runs.
    connect(tab.get(), &RepoWidget::repoShellFinished, this, [&activeAtFinish, timer, &tab] {
        activeAtFinish.append(timer->isActive() || !tab->repoShell()->isRunning());
    });
    RepoInfo info = tab->repoInfo();
    info.suite = QStringLiteral("testing");
    // Both spies still hold the signals of the add; without clearing them the checks below could
    // pass on old entries.
    finished.clear();
    ticks.clear();
    tab->changeRepo(repo.path(), info);
    // Waits for the finish of the change job itself. Finishes of jobs inside it carry another id
    // and arrive earlier.
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() && finished.last().first().value<JobId>() == JOB_CHANGE_REPO,
                             120000);
    QVERIFY(waitForJobs(*tab->repoShell()));
    // Fewer than two finishes would mean that no nested one occurred, and the check of
    // activeAtFinish would prove nothing.
    QVERIFY2(finished.size() >= 2, qPrintable(QString::number(finished.size())));
    QVERIFY(!activeAtFinish.contains(false));
    QVERIFY(ticks.size() > 0);
    // Leaves time for a last tick that is already due; after the clearing, 300 ms without a tick
    // show that the timer has stopped.
    QTest::qWait(150);
    ticks.clear();
    QTest::qWait(300);
    QCOMPARE(ticks.size(), 0);
}

// Emits the engine's signals from a foreign thread, as its worker does, and checks that the tab
// passes each on with its arguments. The menus and buttons follow.
void TestRepoWidget::relays()
{
    RepoWidget tab;
    RepoShell *shell = tab.repoShell();
    QSignalSpy started(&tab, &RepoWidget::repoShellStarted);
    QSignalSpy finished(&tab, &RepoWidget::repoShellFinished);
    QSignalSpy import(&tab, &RepoWidget::needImportRepo);
    QSignalSpy maximum(&tab, &RepoWidget::progressBarSetMaximum);
    QSignalSpy step(&tab, &RepoWidget::progressStepChanged);
    QSignalSpy critical(&tab, &RepoWidget::critical);
    QSignalSpy criticalNimb(&tab, &RepoWidget::criticalNimb);
    QSignalSpy close(&tab, &RepoWidget::needCloseRepo);
    QThread *downloadThread = nullptr;
    // With a direct connection the lambda runs in the thread that emits the tab's signal, so it
    // reveals whether this relay passes through the GUI thread or not.
    connect(
        &tab, &RepoWidget::downloadablePackagesReady, this,
        [&downloadThread] { downloadThread = QThread::currentThread(); }, Qt::DirectConnection);

    QThread worker;
    QObject emitter;
    // invokeMethod() below runs the function in the thread its context object belongs to, so the
    // emitter has to be moved first.
    emitter.moveToThread(&worker);
    worker.start();
    QMetaObject::invokeMethod(&emitter, [shell] {
        emit shell->started(QStringLiteral("go"));
        emit shell->needImportRepo();
        emit shell->progressRangeChanged(7);
        emit shell->progressStepChanged(3);
        emit shell->critical(QStringLiteral("c"), QStringLiteral("d"), RepoShell::WARNING);
        emit shell->criticalNimb(QStringLiteral("n"), QStringLiteral("e"));
        emit shell->downloadablePackagesReady();
        emit shell->needCloseRepo();
        // Emitted last: queued deliveries to one receiver keep their order, so once this one has
        // arrived the others have too.
        emit shell->finished(JOB_DOWNLOAD_PACKAGES, QStringLiteral("done"));
    });
    QTRY_COMPARE(finished.size(), 1);
    // The thread has to be ended before its object goes out of scope, and the wait also makes
    // downloadThread settled before it is read.
    worker.quit();
    worker.wait();
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.first().first().toString(), QStringLiteral("go"));
    QCOMPARE(import.size(), 1);
    QCOMPARE(maximum.first().first().toInt(), 7);
    QCOMPARE(step.first().first().toInt(), 3);
    QCOMPARE(critical.first().at(0).toString(), QStringLiteral("c"));
    QCOMPARE(critical.first().at(1).toString(), QStringLiteral("d"));
    QCOMPARE(critical.first().at(2).value<RepoShell::ErrorType>(), RepoShell::WARNING);
    QCOMPARE(criticalNimb.first().at(0).toString(), QStringLiteral("n"));
    QCOMPARE(criticalNimb.first().at(1).toString(), QStringLiteral("e"));
    // The engine's signal was sent with two arguments; the third one received marks it as
    // critical.
    QCOMPARE(criticalNimb.first().at(2).value<RepoShell::ErrorType>(), RepoShell::CRITICAL);
    QCOMPARE(close.size(), 1);
    QCOMPARE(finished.first().at(0).value<JobId>(), JOB_DOWNLOAD_PACKAGES);
    QCOMPARE(finished.first().at(1).toString(), QStringLiteral("done"));
    // This relay is direct and reaches its listeners in the worker thread, so they must not touch
    // widgets.
    QCOMPARE(downloadThread, &worker);

    // The context menus of both trees, in view coordinates.
    QSignalSpy treeMenu(&tab, &RepoWidget::contextMenuRequested);
    QSignalSpy dependsMenu(&tab, &RepoWidget::dependsContextMenuRequested);
    emit tab.repoTreeView()->customContextMenuRequested(QPoint(3, 4));
    emit tab.dependsTreeView()->customContextMenuRequested(QPoint(5, 6));
    QCOMPARE(treeMenu.size(), 1);
    QCOMPARE(treeMenu.first().first().toPoint(), QPoint(3, 4));
    QCOMPARE(dependsMenu.size(), 1);
    QCOMPARE(dependsMenu.first().first().toPoint(), QPoint(5, 6));

    // The buttons only signal.
    QSignalSpy publish(&tab, &RepoWidget::publishRepoTriggered);
    QSignalSpy unpublish(&tab, &RepoWidget::unpublishRepoTriggered);
    QSignalSpy checkClicked(&tab, &RepoWidget::checkDependsToolButtonClicked);
    // click() acts like a user's click. The last check of the test shows that none of the three
    // started a job: acting on them is up to the listener.
    child<QPushButton>(&tab, "m_publishPushButton")->click();
    child<QPushButton>(&tab, "m_unpublishPushButton")->click();
    child<QToolButton>(&tab, "m_checkDependsToolButton")->click();
    QCOMPARE(publish.size(), 1);
    QCOMPARE(unpublish.size(), 1);
    QCOMPARE(checkClicked.size(), 1);
    QVERIFY(!shell->isRunning());
}

// Destroys a tab while its worker waits for an answer. The destructor has to release the worker
// and end it, without the event loop and without a question reaching the user.
void TestRepoWidget::deleteWhileAsking()
{
    // An open of a directory without conf/distributions asks whether to import; the tab goes meanwhile.
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    QVERIFY(DebBuilder::writeTextFile(empty.filePath(QStringLiteral("keep.txt")), QStringLiteral("data")));
    // Held by a pointer so that the tab can be destroyed in the middle of the test.
    auto tab = std::make_unique<RepoWidget>();
    bool asked = false;
    RepoWidget *raw = tab.get();
    connect(
        raw, &RepoWidget::repoShellQuestion, this, [&] { asked = true; }, Qt::DirectConnection);
    // The question waits in the worker until the GUI thread answers; the tab is deleted before: the open
    // starts, and this thread lets it reach the question without running its event loop.
    QSemaphore openStarted;
    // Direct, so the semaphore is released in the worker itself. A queued call would never come,
    // as this thread blocks below without running its event loop.
    connect(
        raw->repoShell(), &RepoShell::started, raw->repoShell(), [&openStarted] { openStarted.release(); },
        Qt::DirectConnection);
    tab->openRepo(empty.path());
    QVERIFY(openStarted.tryAcquire(1, 60000));
    // The start is known but not the moment of the question, so the worker gets some time to reach
    // it.
    QThread::msleep(300);
    QElapsedTimer timer;
    timer.start();
    tab.reset();
    // A destructor that waited for an answer would hang here or run far beyond this limit.
    QVERIFY(timer.elapsed() < 30000);
    // The relay to the GUI thread was never delivered, as no event loop ran before the tab was
    // gone.
    QVERIFY(!asked);
    // Giving up the question must not count as consent: the file in the directory is still there.
    QVERIFY(QFileInfo::exists(empty.filePath(QStringLiteral("keep.txt"))));
}

// Renders the tab with foo as the current package and saves the picture. It checks that a picture
// is made and written, not what it looks like.
void TestRepoWidget::screenshot()
{
    auto tab = openTab(m_repo->path());
    tab->resize(924, 475);
    tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
    const QModelIndex foo = indexAt(tab->repoModel(), QStringLiteral("amd64/main/foo"));
    QVERIFY(foo.isValid());
    makeCurrent(tab.get(), foo);
    // The form starts on the second tab, the dependencies; the picture is to show the common
    // package data.
    child<QTabWidget>(tab.get(), "tabWidget")->setCurrentIndex(0);
    QCOMPARE(currentPage(tab.get()), 2);
    QCoreApplication::processEvents();
    // NIMB_BUILD_DIR has to be set for the run, since the picture goes into a directory below it.
    const QString directory = qEnvironmentVariable("NIMB_BUILD_DIR") + QStringLiteral("/screenshots");
    QVERIFY(QDir().mkpath(directory));
    const QPixmap picture = tab->grab();
    QVERIFY(!picture.isNull());
    QVERIFY(picture.save(directory + QStringLiteral("/repowidget.png")));
}

// Provides main() with the application object that widgets need. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestRepoWidget)
#include "tst_repowidget.moc"

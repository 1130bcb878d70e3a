// PublishedReposModel's check boxes and what uncheckedRepos gives back, and PublishedReposDialog with the
// records of the real publication servers on the systemd stand-in.
#include "dialogs/publishedreposdialog.h"
#include "dialogs/publishedreposmodel.h"
#include "engine/ftpserver.h"
#include "engine/httpserver.h"
#include "tests/support/debbuilder.h"
#include "tests/support/fakesystemd.h"

#include <QAbstractItemModelTester>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

using Repos = QList<PublishedRepo>;
// One setData call on column 0: the row and the value given.
using Toggle = QPair<int, int>;
using Toggles = QList<Toggle>;
// QTest keeps table cells as metatype values, so a type passed to addColumn and QFETCH has to be
// declared here; without it the data functions below do not compile.
Q_DECLARE_METATYPE(Repos)
Q_DECLARE_METATYPE(Toggles)

class TestPublishedRepos : public QObject
{
    Q_OBJECT
private slots:
    void toggles_data();
    void toggles();
    void cellsAndHeaders();
    void newRowsKeepOnlyWhatIsShown();
    void clickOnTheCheckIndicator();
    void dialogForm();
    void recordsOfTheServers();
};

namespace {

// Builds a record from the three values that tell records apart in these tests. The same helper
// makes the input and the expected lists, so both sides compare as whole PublishedRepo values.
PublishedRepo repo(int port, const QString &type, const QString &path)
{
    PublishedRepo r;
    r.port = port;
    r.serverType = type;
    r.repoPath = path;
    return r;
}

const PublishedRepo R0 = repo(8000, QStringLiteral("HTTP"), QStringLiteral("/srv/a"));
const PublishedRepo R1 = repo(8001, QStringLiteral("HTTP"), QStringLiteral("/srv/b"));
const PublishedRepo R2 = repo(2121, QStringLiteral("FTP"), QStringLiteral("/srv/c"));
const PublishedRepo R3 = repo(8003, QStringLiteral("HTTP"), QStringLiteral("/srv/d"));
// Plain int copies of the enum values, so they fit the second half of a Toggle, a QList<int> cell
// and the result of toInt() without casts.
const int Checked = Qt::Checked;
const int Unchecked = Qt::Unchecked;

} // namespace

// A table row gives the records, the setData calls in order, the expected uncheckedRepos and the
// check state shown for each model row afterwards. The unchecked column is compared as a list, so
// its order counts.
void TestPublishedRepos::toggles_data()
{
    QTest::addColumn<Repos>("rows");
    QTest::addColumn<Toggles>("toggles");
    QTest::addColumn<Repos>("unchecked");
    QTest::addColumn<QList<int>>("states");

    const Repos four = {R0, R1, R2, R3};
    QTest::newRow("none") << four << Toggles{} << Repos{} << QList<int>{Checked, Checked, Checked, Checked};
    // Row 2 goes off and on again, so R2 enters the unchecked list and leaves it: the list
    // describes the present state, not a log of clicks.
    QTest::newRow("uncheck then check") << four << Toggles{{2, Unchecked}, {2, Checked}} << Repos{}
                                        << QList<int>{Checked, Checked, Checked, Checked};
    // The expected list is R3, R1, which is the order of unchecking and not the order of the rows.
    QTest::newRow("rows 3 then 1") << four << Toggles{{3, Unchecked}, {1, Unchecked}} << Repos{R3, R1}
                                   << QList<int>{Checked, Unchecked, Checked, Unchecked};
    // The state belongs to the record's value, not to its row. Unchecking row 2 puts R0 in the
    // list once, and row 0, which holds an equal record, shows unchecked too.
    QTest::newRow("two equal records") << Repos{R0, R1, R0} << Toggles{{2, Unchecked}} << Repos{R0}
                                       << QList<int>{Unchecked, Checked, Unchecked};
    // The first call unchecks R0 for both rows. The second call, on row 1, finds R0 already
    // unchecked and checks it again, so the list ends empty although both calls passed Unchecked.
    QTest::newRow("two equal records, both toggled")
        << Repos{R0, R0} << Toggles{{0, Unchecked}, {1, Unchecked}} << Repos{}
        << QList<int>{Checked, Checked};
    // setData flips the state and does not look at the value: Checked given to a checked row
    // unchecks it. This suits a view, which passes the opposite of the state it shows.
    QTest::newRow("Checked given to a checked row")
        << four << Toggles{{0, Checked}} << Repos{R0} << QList<int>{Unchecked, Checked, Checked, Checked};
    // Two flips cancel out, whatever value they carry: R0 is unchecked by the first call and
    // checked by the second.
    QTest::newRow("Checked given twice") << four << Toggles{{0, Checked}, {0, Checked}} << Repos{}
                                         << QList<int>{Checked, Checked, Checked, Checked};
    // Port 8000 and path /srv/a are the same in both rows, so the server type alone must keep them
    // apart. If equality ignored it, row 0 would show unchecked as well.
    QTest::newRow("same port, other type")
        << Repos{R0, repo(8000, QStringLiteral("FTP"), QStringLiteral("/srv/a"))} << Toggles{{1, Unchecked}}
        << Repos{repo(8000, QStringLiteral("FTP"), QStringLiteral("/srv/a"))}
        << QList<int>{Checked, Unchecked};
}

void TestPublishedRepos::toggles()
{
    QFETCH(Repos, rows);
    QFETCH(Toggles, toggles);
    QFETCH(Repos, unchecked);
    QFETCH(QList<int>, states);
    PublishedReposModel model;
    // Watches the model's signals from here on and turns a broken model rule, such as a wrong row
    // count during a reset, into a test failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setPublishedRepos(rows);
    // Created after the records are set, so that it counts just the signals caused by the toggles.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    for (const Toggle &toggle : qAsConst(toggles)) {
        // The call has to report success for a value that matches the present state too, since it
        // still changes the row.
        QVERIFY(model.setData(model.index(toggle.first, 0), toggle.second, Qt::CheckStateRole));
    }
    // A lower bound and not an exact count, because one toggle can change several rows when
    // records are equal, and the number of signals for that is left open.
    QVERIFY(changed.size() >= toggles.size());
    QCOMPARE(model.uncheckedRepos(), unchecked);
    // The states are read back through data(), as a view reads them, so the stored list and the
    // displayed boxes are checked separately.
    QList<int> shown;
    for (int row = 0; row < model.rowCount(); ++row) {
        shown << model.data(model.index(row, 0), Qt::CheckStateRole).toInt();
    }
    QCOMPARE(shown, states);
}

void TestPublishedRepos::cellsAndHeaders()
{
    PublishedReposModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // No records: four headers, the first one empty, no rows.
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 4);
    QStringList headers;
    for (int section = 0; section < model.columnCount(); ++section) {
        // Column 0 must give a valid QVariant holding an empty text. The validity check matters
        // because toString() on an invalid QVariant gives an empty string as well.
        const QVariant header = model.headerData(section, Qt::Horizontal, Qt::DisplayRole);
        QVERIFY(header.isValid());
        headers << header.toString();
    }
    QCOMPARE(headers, (QStringList{QString(), QStringLiteral("Server type"), QStringLiteral("Port"),
                                   QStringLiteral("Repo path")}));
    QVERIFY(!model.headerData(1, Qt::Vertical, Qt::DisplayRole).isValid());
    QVERIFY(!model.headerData(1, Qt::Horizontal, Qt::ToolTipRole).isValid());

    model.setPublishedRepos({R2});
    // Column 0 carries just the check box; a text here would be drawn beside it.
    QVERIFY(!model.data(model.index(0, 0), Qt::DisplayRole).isValid());
    QCOMPARE(model.data(model.index(0, 1), Qt::DisplayRole), QVariant(QStringLiteral("FTP")));
    QCOMPARE(model.data(model.index(0, 2), Qt::DisplayRole), QVariant(2121));
    QCOMPARE(model.data(model.index(0, 3), Qt::DisplayRole), QVariant(QStringLiteral("/srv/c")));
    // A valid check state in another column would make the standard delegate draw a second box in
    // that row.
    QVERIFY(!model.data(model.index(0, 1), Qt::CheckStateRole).isValid());
    // The flags are compared exactly, so adding ItemIsSelectable or ItemIsEditable to a column
    // breaks the test.
    QCOMPARE(model.flags(model.index(0, 0)), Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    QCOMPARE(model.flags(model.index(0, 3)), Qt::ItemFlags(Qt::ItemIsEnabled));
    // Only the check state of column 0 can be set; nothing is editable.
    QVERIFY(!model.setData(model.index(0, 3), QStringLiteral("/etc"), Qt::EditRole));
    QVERIFY(!model.setData(model.index(0, 1), Unchecked, Qt::CheckStateRole));
    QVERIFY(!model.setData(model.index(0, 0), Unchecked, Qt::EditRole));
    // An invalid index has to be refused before any record is looked up; its row is -1.
    QVERIFY(!model.setData(QModelIndex(), Unchecked, Qt::CheckStateRole));
    // The four refused calls must also have left no trace: a false result with a changed list
    // would unpublish a repo.
    QCOMPARE(model.uncheckedRepos(), Repos{});
}

void TestPublishedRepos::newRowsKeepOnlyWhatIsShown()
{
    PublishedReposModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setPublishedRepos({R0, R1, R2});
    // Leaves R0 and R2 unchecked, one record that the next list drops and one that it keeps.
    QVERIFY(model.setData(model.index(0, 0), Unchecked, Qt::CheckStateRole));
    QVERIFY(model.setData(model.index(2, 0), Unchecked, Qt::CheckStateRole));
    // R0 is no longer shown: it must not be unpublished.
    model.setPublishedRepos({R2, R3});
    // R2 moves from row 2 to row 0 and stays unchecked there, because the choice follows the
    // record through the new list.
    QCOMPARE(model.uncheckedRepos(), Repos{R2});
    QCOMPARE(model.data(model.index(0, 0), Qt::CheckStateRole).toInt(), Unchecked);
    QCOMPARE(model.data(model.index(1, 0), Qt::CheckStateRole).toInt(), Checked);
    // An empty list shows nothing, so it also drops the last unchecked record, R2.
    model.setPublishedRepos({});
    QCOMPARE(model.uncheckedRepos(), Repos{});
}

void TestPublishedRepos::clickOnTheCheckIndicator()
{
    // A new dialog for each button, since the first pass closes its dialog. The click on the box
    // is the same in both passes; they differ in how the dialog ends.
    for (const bool ok : {true, false}) {
        PublishedReposDialog dialog;
        dialog.setPublishedRepos({R0, R1});
        dialog.show();
        // The view needs its final layout before visualRect gives a position that can be clicked.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *view = dialog.findChild<QTreeView *>(QStringLiteral("m_publishedReposTreeView"));
        QVERIFY(view);
        const QModelIndex index = view->model()->index(1, 0);
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.rect = view->visualRect(index);
        // Without this feature flag the style reserves no room for a box, and the rectangle below
        // would not mark one.
        option.features = QStyleOptionViewItem::HasCheckIndicator;
        const QRect indicator =
            view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
        QVERIFY(indicator.isValid());
        // Sent to the viewport because visualRect works in viewport coordinates. The delegate
        // toggles the box when the click hits the indicator, so a click elsewhere in the cell
        // would not do.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, indicator.center());
        QCOMPARE(view->model()->data(index, Qt::CheckStateRole).toInt(), Unchecked);
        QCOMPARE(dialog.uncheckedRepos(), Repos{R1});

        auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        QCOMPARE(dialog.result(), int(ok ? QDialog::Accepted : QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
    }
}

void TestPublishedRepos::dialogForm()
{
    PublishedReposDialog dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("PublishedReposDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Published repos"));
    QCOMPARE(dialog.size(), QSize(556, 467));
    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("m_publishedReposTreeView"));
    QVERIFY(view);
    QVERIFY(!view->rootIsDecorated());
    QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(view->model()->columnCount(), 4);
    // The modes are read from a model without records, so they have to be set when the dialog is
    // built and not when the records arrive.
    for (int section = 0; section < 4; ++section) {
        QCOMPARE(view->header()->sectionResizeMode(section), QHeaderView::ResizeToContents);
    }
    auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QVERIFY(buttons);
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // A new dialog: every row checked; OK without changes unpublishes nothing.
    dialog.setPublishedRepos({R0, R1});
    QCOMPARE(view->model()->rowCount(), 2);
    dialog.show();
    // click() runs the connected slots before it returns, so the result can be read on the next
    // line without an event loop.
    buttons->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.uncheckedRepos(), Repos{});
}

// The records as the main window gets them: HTTP units first, then vsftpd's one record, read by the real
// servers from the stand-in's tree.
void TestPublishedRepos::recordsOfTheServers()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FakeSystemd systemd(dir.path());
    PublicationPaths paths;
    paths.unitDirectory = systemd.unitDirectory();
    paths.unitTemplate = dir.filePath(QStringLiteral("no-template.service"));
    paths.vsftpdConfig = dir.filePath(QStringLiteral("vsftpd.conf"));
    paths.sourcesList = dir.filePath(QStringLiteral("nimb-admin-repo.list"));
    paths.systemctl = FakeSystemd::program();
    const QString http = dir.filePath(QStringLiteral("http-repo"));
    const QString ftp = dir.filePath(QStringLiteral("ftp-repo"));
    // The record is read out of this unit: port 8123 and the directory in WorkingDirectory come
    // back as the HTTP record below. The unit is not started here, yet its record is expected.
    QVERIFY(DebBuilder::writeTextFile(
        systemd.unitDirectory() + QStringLiteral("/public-repo-8123.service"),
        QStringLiteral("[Service]\nWorkingDirectory=%1\nExecStart=/usr/bin/python3 -m http.server 8123\n")
            .arg(http)));
    QVERIFY(systemd.addVsftpdUnit());
    // The configuration is written by the server class's own configText, so the test also shows
    // that FtpServer can read back the directory and port it writes.
    QVERIFY(DebBuilder::writeTextFile(paths.vsftpdConfig, FtpServer::configText(ftp, 2121)));

    // Builds new server objects on every call, so the second reading cannot depend on something
    // the first one remembered. HTTP records are put in front, which fixes the row numbers used
    // below.
    const auto records = [&paths] {
        return HttpServer(paths).publishedRepos() + FtpServer(paths).publishedRepos();
    };
    // vsftpd stopped: its configuration publishes nothing.
    QCOMPARE(records(), Repos{repo(8123, QStringLiteral("HTTP"), http)});
    // Starting the unit is the one change between the two readings, so the FTP record appears
    // because of the service's state and not because of the file.
    QVERIFY(systemd.run({QStringLiteral("start"), QStringLiteral("vsftpd.service")}));
    const Repos both = records();
    QCOMPARE(both, (Repos{repo(8123, QStringLiteral("HTTP"), http), repo(2121, QStringLiteral("FTP"), ftp)}));

    PublishedReposDialog dialog;
    dialog.setPublishedRepos(both);
    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("m_publishedReposTreeView"));
    QAbstractItemModel *model = view->model();
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->data(model->index(1, 1)).toString(), QStringLiteral("FTP"));
    QCOMPARE(model->data(model->index(1, 2)).toInt(), 2121);
    QCOMPARE(model->data(model->index(1, 3)).toString(), ftp);
    // Row 1 is the FTP record. Unchecking it through the view's model stands for the user's click,
    // so the dialog need not be shown.
    QVERIFY(model->setData(model->index(1, 0), Unchecked, Qt::CheckStateRole));
    QCOMPARE(dialog.uncheckedRepos(), Repos{repo(2121, QStringLiteral("FTP"), ftp)});
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestPublishedRepos)
#include "tst_publishedrepos.moc"

// NewRepoDialog: the checks of accept() in their order, the locked and unlocked faces of exec(), the
// signing check box, the lines of the configuration files and the form.
#include "dialogs/newrepodialog.h"
#include "tests/dialogs/programstandins.h"
#include "tests/support/comboboxtexts.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/fakesystemd.h"
#include "tests/support/gnupghome.h"
#include "tests/support/messageboxdriver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <memory>

using Answers = QList<QMessageBox::StandardButton>;
// QTest::addColumn<Answers>() and QFETCH(Answers, ...) store the column through Qt's meta-type
// system, so the list type has to be declared to it, at namespace scope and ahead of its use in
// accept_data().
Q_DECLARE_METATYPE(Answers)

class TestNewRepoDialog : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this once, ahead of the test functions; if a check in it fails, the test
    // functions are not run.
    void initTestCase();
    // Qt Test calls init() and cleanup() around each row of a data-driven test, not just around
    // each function. So what one row of accept() makes on disk is gone before the next row starts.
    void init();
    void cleanup();
    // Qt Test pairs a test with its rows by name: accept_data() runs first, then accept() once per
    // row. Renaming one of the two without the other leaves the test without its columns.
    void accept_data();
    void accept();
    void lockedFace_data();
    void lockedFace();
    void unlockedFace();
    void signingNeedsAKey();
    void confLines_data();
    void confLines();
    void checkComboBoxes();
    void form();

private:
    PublicationPaths publicationPaths() const;
    // A unit file for port 8123 publishing `directory`, as HttpServer writes them.
    void publishOverHttp(const QString &directory) const;
    // Puts the parent directory of the current row in place of "@P@". The rows are built once,
    // before init() has made a directory for the first of them, so they cannot hold the real path
    // themselves.
    QString expand(QString text) const;

    // Shared by all tests and put into the environment once. signingNeedsAKey() lays a second home
    // over it and has to restore this one at its end.
    GnupgHome m_gnupg;
    // Lives as long as the test object, because NewRepoDialog keeps the directory it was given as
    // a static setting from one test to the next.
    QTemporaryDir m_conf;
    // Behind a pointer so that init() can make a new directory for each row and cleanup() can
    // delete it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Built on the path of m_dir. It is therefore reset first, and declared after m_dir so that
    // destruction takes the same order.
    std::unique_ptr<FakeSystemd> m_systemd;
    // The text that "@P@" stands for. It is valid between init() and cleanup(); afterwards the
    // string remains but the directory does not.
    QString m_parent;
};

namespace {

// Must stay above the constants made with box(): globals of one source file are initialized from
// top to bottom, and box() reads this one as its default title.
const QString Title = QStringLiteral("Repository creation");

// A record that accept() takes without a question when nothing is at the path, as the row "nothing
// there" shows. A row then spoils one value and can blame the outcome on it. The three parameters
// are the required fields of the record that rows vary most directly; with() reaches the others.
RepoInfo record(const QString &name = QStringLiteral("repo"),
                const QString &architectures = QStringLiteral("amd64"),
                const QString &components = QStringLiteral("main"))
{
    RepoInfo info;
    info.name = name;
    info.codename = QStringLiteral("kavren");
    info.suite = QStringLiteral("stable");
    info.version = QStringLiteral("1.0");
    info.architectures = architectures;
    info.components = components;
    return info;
}

// Takes the record by value, so the change stays in the returned copy. The field is given by its
// key, such as "codename", while the message boxes name the same field "Code name".
RepoInfo with(RepoInfo info, const QString &field, const QString &value)
{
    setDescriptionField(info, field, value);
    return info;
}

// Names the buttons in the fixed order of the list below, whatever their bit values are: Yes and
// Cancel give "Yes Cancel". A button that is not in the list adds nothing to the text, so a box
// with another kind of button needs a new entry here.
QString buttonNames(QMessageBox::StandardButtons buttons)
{
    QStringList names;
    const QList<QPair<QMessageBox::StandardButton, QString>> known = {
        {QMessageBox::Ok, QStringLiteral("Ok")},
        {QMessageBox::Yes, QStringLiteral("Yes")},
        {QMessageBox::No, QStringLiteral("No")},
        {QMessageBox::Cancel, QStringLiteral("Cancel")},
    };
    for (const auto &button : known) {
        if (buttons & button.first) {
            names << button.second;
        }
    }
    return names.join(QLatin1Char(' '));
}

// "title|text|buttons", with " (default Cancel)" when the code chose a default.
QString describe(const ShownMessageBox &box)
{
    QString line = box.title + QLatin1Char('|') + box.text + QLatin1Char('|') + buttonNames(box.buttons);
    // The suffix appears only when a default was set. An expected text without it therefore also
    // checks that the box has no default button of its own.
    if (box.defaultButton != QMessageBox::NoButton) {
        line += QStringLiteral(" (default %1)").arg(buttonNames(box.defaultButton));
    }
    return line;
}

// The expected side of the comparison, in the very format describe() gives a real box; the two
// must change together. The text may hold "@P@", since accept() expands the finished line.
QString box(const QString &text, const QString &buttons = QStringLiteral("Ok"), const QString &title = Title)
{
    return title + QLatin1Char('|') + text + QLatin1Char('|') + buttons;
}

// The path is expected as the dialog shows it: cleaned of a doubled or trailing slash, but with a
// symbolic link left as it was given. So "@P@/" and "repo" ask about "@P@/repo", and a parent
// "@P@/link" asks about "@P@/link/repo".
QString replaceQuestion(const QString &path)
{
    return box(QStringLiteral("The directory %1 already exists. Replace it?").arg(path),
               QStringLiteral("Yes No"));
}

// Expected as the second box, after the replace question was answered with Yes and a unit
// publishes that directory. Cancel is part of the text as the default, so losing that default
// fails the rows.
const QString OverwriteWarning = box(
    QStringLiteral("You are trying to overwrite a published repository. It is highly recommended to first "
                   "unpublish the repository and then make changes. Click \"Yes\" only if you know what you "
                   "are doing. Continue?"),
    QStringLiteral("Yes Cancel (default Cancel)"), QStringLiteral("Overwriting a published repository"));
// Expected in edit mode when the components or architectures differ from those of the repository.
// Suite, version and name do not bring it up.
const QString ChangeQuestion =
    box(QStringLiteral("Changing fields Codename, Architectures, Components may result in "
                       "packages deletion. Want to continue?"),
        QStringLiteral("Yes No"));
const QString Required = box(QStringLiteral("Please fill all required fields!"));
const QString AllRefused = box(QStringLiteral("Architecture \"all\" is unallowable!"));

// The name is quoted exactly as entered, so a name of three blanks is expected with its three
// blanks.
QString nameRefused(const QString &name)
{
    return box(
        QStringLiteral("The name \"%1\" cannot be used: it must be one directory name of lower-case letters, "
                       "digits, \"_\", \".\" and \"-\", and neither \".\" nor \"..\".")
            .arg(name));
}

// The parameters come as field, then value, but the message has the value first, hence the swapped
// arguments. The two-argument arg() fills both places in one pass, so a "%2" inside a value would
// not be replaced in turn.
QString valueRefused(const QString &field, const QString &value)
{
    return box(QStringLiteral("The value \"%1\" of the field \"%2\" cannot be used.").arg(value, field));
}

// Finds a widget by the object name it has in the form. A name or type that does not match gives
// null and a warning with the name, so a widget renamed in the form can be recognized in the test
// log.
template <typename T>
T *child(QObject *parent, const char *name)
{
    T *found = parent->findChild<T *>(QLatin1String(name));
    if (!found) {
        qWarning("no child %s", name);
    }
    return found;
}

// Lets a row name a combo box or a plain line edit in the same way: for a combo box the typing
// goes to its inner line edit. An unknown name or another kind of widget gives null, which
// accept() checks before it types.
QLineEdit *fieldLine(QWidget *dialog, const QString &name)
{
    QWidget *widget = dialog->findChild<QWidget *>(name);
    if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        return combo->lineEdit();
    }
    return qobject_cast<QLineEdit *>(widget);
}

} // namespace

void TestNewRepoDialog::initTestCase()
{
    QVERIFY2(m_gnupg.isValid(), qPrintable(m_gnupg.lastError()));
    // No key: the signing check box stays disabled, and gpg answers without a box.
    m_gnupg.setAsEnvironment();
    QVERIFY(m_conf.isValid());
    // The order of the lines matters to the tests: item(1) is "i386" in accept(), and
    // checkComboBoxes() counts on amd64, i386, arm64 as items 0, 1 and 2.
    QVERIFY(DebBuilder::writeTextFile(m_conf.filePath(QStringLiteral("architectures.conf")),
                                      QStringLiteral("amd64\ni386\narm64\n")));
    // Here too the order is used: checkComboBoxes() takes items 0, 1 and 2 to be main, contrib and
    // non-free.
    QVERIFY(DebBuilder::writeTextFile(m_conf.filePath(QStringLiteral("components.conf")),
                                      QStringLiteral("main\ncontrib\nnon-free\n")));
    // Reads the built-in default, so it has to come before setConfDirectory() replaces it for the
    // rest of the run.
    QCOMPARE(NewRepoDialog::confDirectory(), QStringLiteral("/etc/nimb-admin-repo"));
    NewRepoDialog::setConfDirectory(m_conf.path());
    // The theme the install script installs; the offscreen platform knows no icon directories of its own.
    QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() +
                               QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                         QStringLiteral("icons"),
                                                         QStandardPaths::LocateDirectory));
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    // Stops the run at once when the theme is not installed; otherwise the lack of an icon would
    // first show as a wrong pixmap size in lockedFace().
    QVERIFY(QIcon::hasThemeIcon(QStringLiteral("dialog-warning")));
}

// A failed check here makes Qt Test skip the test function for this row, so the tests can rely on
// m_dir, m_parent and m_systemd being there.
void TestNewRepoDialog::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_parent = m_dir->filePath(QStringLiteral("parent"));
    QVERIFY(QDir().mkpath(m_parent));
    m_systemd = std::make_unique<FakeSystemd>(m_dir->path());
}

void TestNewRepoDialog::cleanup()
{
    // The fake systemd works inside m_dir, so it goes before the directory is deleted.
    m_systemd.reset();
    m_dir.reset();
}

// Points each path the dialog consults at the directory of the row or at the fake systemctl, so
// units and settings of the machine running the tests cannot change an outcome. The files need not
// exist: vsftpd.conf is written by the ftp row alone. Call it only between init() and cleanup(),
// as it uses m_systemd and m_dir.
PublicationPaths TestNewRepoDialog::publicationPaths() const
{
    PublicationPaths paths;
    paths.unitDirectory = m_systemd->unitDirectory();
    paths.unitTemplate = m_dir->filePath(QStringLiteral("no-template.service"));
    paths.vsftpdConfig = m_dir->filePath(QStringLiteral("vsftpd.conf"));
    paths.sourcesList = m_dir->filePath(QStringLiteral("nimb-admin-repo.list"));
    paths.systemctl = FakeSystemd::program();
    return paths;
}

// WorkingDirectory is what ties the unit to a repository. The file alone is enough for the rows to
// count the directory as published; nothing starts the service, unlike vsftpd in lockedFace(). A
// failed check inside returns from this helper only: the test is marked as failed, but the caller
// goes on.
void TestNewRepoDialog::publishOverHttp(const QString &directory) const
{
    QVERIFY(
        DebBuilder::writeTextFile(m_systemd->unitDirectory() + QStringLiteral("/public-repo-8123.service"),
                                  QStringLiteral("[Unit]\nDescription=published repository\n\n[Service]\n"
                                                 "WorkingDirectory=%1\nExecStart=/usr/bin/python3 -m "
                                                 "http.server 8123\n")
                                      .arg(directory)));
}

// Works on its own copy and replaces each occurrence, which "link:@P@/link=@P@" needs: both the
// link and its target become real paths.
QString TestNewRepoDialog::expand(QString text) const
{
    return text.replace(QStringLiteral("@P@"), m_parent);
}

// Columns: the mode; the parent directory and the record given through the setters; fields then typed
// over ("objectName=text", the field cleared first); what is made on disk first ("dir:", "file:",
// "repo:" or "link:<link>=<target>"); the directory an HTTP unit publishes; the answers. Outcome:
// accepted or still open, every box (title|text|buttons) in order, and replaceConfirmed().
void TestNewRepoDialog::accept_data()
{
    // The values of a row are streamed in the order of these calls and with exactly these types,
    // and accept() fetches them by these names. A new column therefore means a change in each row
    // as well.
    QTest::addColumn<bool>("editMode");
    QTest::addColumn<QString>("path");
    QTest::addColumn<RepoInfo>("info");
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("published");
    QTest::addColumn<Answers>("answers");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("replace");

    const QString p = QStringLiteral("@P@");
    const QStringList none;
    // A directory with conf/distributions in it, whereas "dir:" makes one that holds just an
    // ordinary file. Create mode asks the same question about both.
    const QString repoDir = QStringLiteral("repo:@P@/repo");
    const QString repoPath = QStringLiteral("@P@/repo");
    const QString question = replaceQuestion(repoPath);

    // Create mode: the required fields and the words.
    QTest::newRow("nothing there") << false << p << record() << none << none << "" << Answers{} << true
                                   << none << false;
    // The record is otherwise valid, so the one expected box shows that the checks stop at the
    // first failure instead of reporting the name a second time as unusable.
    QTest::newRow("empty name") << false << p << record(QString()) << none << none << "" << Answers{} << false
                                << QStringList{Required} << false;
    QTest::newRow("empty path") << false << QString() << record() << none << none << "" << Answers{} << false
                                << QStringList{Required} << false;
    QTest::newRow("empty components")
        << false << p << record(QStringLiteral("repo"), QStringLiteral("amd64"), QString()) << none << none
        << "" << Answers{} << false << QStringList{Required} << false;
    // Three blanks are not empty, so the name passes the required-field check and is refused as a
    // name: the fields are not trimmed before the first check.
    QTest::newRow("blank-only name") << false << p << record(QStringLiteral("   ")) << none << none << ""
                                     << Answers{} << false << QStringList{nameRefused(QStringLiteral("   "))}
                                     << false;
    QTest::newRow("all") << false << p << record(QStringLiteral("repo"), QStringLiteral("all")) << none
                         << none << "" << Answers{} << false << QStringList{AllRefused} << false;
    // "all" is refused as one word among others, not just when it is the whole value.
    QTest::newRow("amd64 all") << false << p << record(QStringLiteral("repo"), QStringLiteral("amd64 all"))
                               << none << none << "" << Answers{} << false << QStringList{AllRefused}
                               << false;
    // The test for "all" minds the case. "All" passes it and is then refused as a value, with the
    // other message.
    QTest::newRow("All is no architecture word")
        << false << p << record(QStringLiteral("repo"), QStringLiteral("All")) << none << none << ""
        << Answers{} << false
        << QStringList{valueRefused(QStringLiteral("Architectures"), QStringLiteral("All"))} << false;
    // Typed and not set, to show that the validator of the field lets a single dot through and
    // that accept() is what refuses it.
    QTest::newRow(". typed") << false << p << record(QString())
                             << QStringList{QStringLiteral("m_nameLineEdit=.")} << none << "" << Answers{}
                             << false << QStringList{nameRefused(QStringLiteral("."))} << false;
    // "@P@/.." is an existing directory, yet no replace question is expected: the name is refused
    // before the disk is looked at.
    QTest::newRow(".. set") << false << p << record(QStringLiteral("..")) << none << QStringList{repoDir}
                            << "" << Answers{} << false << QStringList{nameRefused(QStringLiteral(".."))}
                            << false;
    // The setter gets past the validator, which drops "/" from typed text as form() shows. So
    // accept() has to check the name again by itself.
    QTest::newRow("name with /") << false << p << record(QStringLiteral("repo/x")) << none
                                 << QStringList{repoDir} << "" << Answers{} << false
                                 << QStringList{nameRefused(QStringLiteral("repo/x"))} << false;
    QTest::newRow("codename with a blank")
        << false << p << with(record(), QStringLiteral("codename"), QStringLiteral("kav ren")) << none << none
        << "" << Answers{} << false
        << QStringList{valueRefused(QStringLiteral("Code name"), QStringLiteral("kav ren"))} << false;
    QTest::newRow("suite in capitals")
        << false << p << with(record(), QStringLiteral("suite"), QStringLiteral("Stable")) << none << none
        << "" << Answers{} << false
        << QStringList{valueRefused(QStringLiteral("Suite"), QStringLiteral("Stable"))} << false;
    // The suite is optional: empty passes, while "Stable" in the row above is refused. The word
    // check applies only to a suite that is filled in.
    QTest::newRow("empty suite") << false << p << with(record(), QStringLiteral("suite"), QString()) << none
                                 << none << "" << Answers{} << true << none << false;
    // Has a message of its own that does not quote the value. In a file with one "Field: value"
    // per line, as conf/distributions is, a line feed would start a new line in the middle of the
    // value.
    QTest::newRow("version with a line feed")
        << false << p << with(record(), QStringLiteral("version"), QStringLiteral("1.0\n2")) << none << none
        << "" << Answers{} << false
        << QStringList{box(
               QStringLiteral("The field \"Version\" must not hold control characters such as line feeds."))}
        << false;
    // A leading blank is no error, since the value is judged word by word. The input must also
    // stay as it was, which accept() checks for each row.
    QTest::newRow("components \" main\"")
        << false << p << record(QStringLiteral("repo"), QStringLiteral("amd64"), QStringLiteral(" main"))
        << none << none << "" << Answers{} << true << none << false;
    // "main" alone would pass. One bad word refuses the field, and the message quotes the whole
    // value, not just the word.
    QTest::newRow("components with a bad word")
        << false << p << record(QStringLiteral("repo"), QStringLiteral("amd64"), QStringLiteral("main ../x"))
        << none << none << "" << Answers{} << false
        << QStringList{valueRefused(QStringLiteral("Components"), QStringLiteral("main ../x"))} << false;

    // Create mode: what is at the path.
    QTest::newRow("directory, No") << false << p << record() << none
                                   << QStringList{QStringLiteral("dir:@P@/repo")} << ""
                                   << Answers{QMessageBox::No} << false << QStringList{question} << false;
    // NoButton as an answer stands for closing the box with Escape, which must count as No.
    QTest::newRow("directory, Escape")
        << false << p << record() << none << QStringList{repoDir} << "" << Answers{QMessageBox::NoButton}
        << false << QStringList{question} << false;
    // The one question is enough here because no unit publishes the directory, and the Yes is
    // handed on through replaceConfirmed().
    QTest::newRow("directory, Yes") << false << p << record() << none
                                    << QStringList{QStringLiteral("dir:@P@/repo")} << ""
                                    << Answers{QMessageBox::Yes} << true << QStringList{question} << true;
    // The answers are used up in the order of the boxes. The Yes to the first question must not
    // survive the Cancel to the second, hence false in the last column.
    QTest::newRow("published, Yes, Cancel") << false << p << record() << none << QStringList{repoDir}
                                            << repoPath << Answers{QMessageBox::Yes, QMessageBox::Cancel}
                                            << false << QStringList{question, OverwriteWarning} << false;
    QTest::newRow("published, Yes, Escape") << false << p << record() << none << QStringList{repoDir}
                                            << repoPath << Answers{QMessageBox::Yes, QMessageBox::NoButton}
                                            << false << QStringList{question, OverwriteWarning} << false;
    QTest::newRow("published, Yes, Yes") << false << p << record() << none << QStringList{repoDir} << repoPath
                                         << Answers{QMessageBox::Yes, QMessageBox::Yes} << true
                                         << QStringList{question, OverwriteWarning} << true;
    // A unit exists, but for "@P@/other", so the overwrite warning is left out.
    QTest::newRow("published elsewhere")
        << false << p << record() << none << QStringList{repoDir} << "@P@/other" << Answers{QMessageBox::Yes}
        << true << QStringList{question} << true;
    // Only a directory raises the questions. For a file the dialog accepts without a box and
    // without a confirmed replacement, even though a unit names that very path.
    QTest::newRow("regular file") << false << p << record() << none
                                  << QStringList{QStringLiteral("file:@P@/repo")} << repoPath << Answers{}
                                  << true << none << false;
    // "@P@/" and "repo" must not turn into a path with two slashes, neither in the question nor in
    // the comparison with the published directory.
    QTest::newRow("trailing slash") << false << "@P@/" << record() << none << QStringList{repoDir} << repoPath
                                    << Answers{QMessageBox::Yes, QMessageBox::Cancel} << false
                                    << QStringList{question, OverwriteWarning} << false;
    // The same comparison with the extra slash on the side of the unit file.
    QTest::newRow("unit with a trailing slash")
        << false << p << record() << none << QStringList{repoDir} << "@P@/repo/"
        << Answers{QMessageBox::Yes, QMessageBox::Cancel} << false << QStringList{question, OverwriteWarning}
        << false;
    // The unit names "@P@/repo" while the dialog is given "@P@/link/repo". The warning is still
    // expected, so the comparison has to follow links, although the question shows the path as it
    // was entered.
    QTest::newRow("linked parent") << false << "@P@/link" << record() << none
                                   << QStringList{repoDir, QStringLiteral("link:@P@/link=@P@")} << repoPath
                                   << Answers{QMessageBox::Yes, QMessageBox::Cancel} << false
                                   << QStringList{replaceQuestion(QStringLiteral("@P@/link/repo")),
                                                  OverwriteWarning}
                                   << false;
    // "/" + "tmp" is "//tmp": still the published /tmp. Nothing is ever done to it: the row stays open.
    QTest::newRow("published directly under /")
        << false << "/" << record(QStringLiteral("tmp")) << none << none << "/tmp"
        << Answers{QMessageBox::Yes, QMessageBox::Cancel} << false
        << QStringList{replaceQuestion(QStringLiteral("/tmp")), OverwriteWarning} << false;

    // Edit mode: the repository at @P@/repo.
    QTest::newRow("edit, nothing changed")
        << true << p << record() << none << QStringList{repoDir} << "" << Answers{} << true << none << false;
    // Both fields differ from the record, but neither is among those that can cost packages, so no
    // question is expected.
    QTest::newRow("edit, suite and version changed")
        << true << p << record()
        << QStringList{QStringLiteral("m_suiteComboBox=testing"), QStringLiteral("m_versionLineEdit=2.0")}
        << QStringList{repoDir} << "" << Answers{} << true << none << false;
    // The record and the conf/distributions made by "repo:" both hold "main", so typing "main
    // contrib" is a real change. replaceConfirmed() stays false: the question is about packages,
    // not about replacing a directory.
    QTest::newRow("edit, components changed, Yes")
        << true << p << record() << QStringList{QStringLiteral("m_componentsComboBox=main contrib")}
        << QStringList{repoDir} << "" << Answers{QMessageBox::Yes} << true << QStringList{ChangeQuestion}
        << false;
    QTest::newRow("edit, components changed, No")
        << true << p << record() << QStringList{QStringLiteral("m_componentsComboBox=main contrib")}
        << QStringList{repoDir} << "" << Answers{QMessageBox::No} << false << QStringList{ChangeQuestion}
        << false;
    // The typed column is empty because accept() makes this change through the check list. It
    // recognizes the row by its tag, so the tag has to be the same text in both places.
    QTest::newRow("edit, architectures changed")
        << true << p << record() << none << QStringList{repoDir} << "" << Answers{QMessageBox::Yes} << true
        << QStringList{ChangeQuestion} << false;
    // Nothing exists at "@P@/renamed", so a new name alone needs no question.
    QTest::newRow("edit, new name") << true << p << record()
                                    << QStringList{QStringLiteral("m_nameLineEdit=renamed")}
                                    << QStringList{repoDir} << "" << Answers{} << true << none << false;
    QTest::newRow("edit, new name and components")
        << true << p << record()
        << QStringList{QStringLiteral("m_nameLineEdit=renamed"),
                       QStringLiteral("m_componentsComboBox=main contrib")}
        << QStringList{repoDir} << "" << Answers{QMessageBox::Yes} << true << QStringList{ChangeQuestion}
        << false;
    // In edit mode a changed name can also hit a directory that is already there. Then the replace
    // question of create mode applies, and the Yes is reported through replaceConfirmed().
    QTest::newRow("edit, name of an existing directory, Yes")
        << true << p << record() << QStringList{QStringLiteral("m_nameLineEdit=other")}
        << QStringList{repoDir, QStringLiteral("dir:@P@/other")} << "" << Answers{QMessageBox::Yes} << true
        << QStringList{replaceQuestion(QStringLiteral("@P@/other"))} << true;
    // The repository itself, written with a trailing slash: changed in place, nothing to replace.
    QTest::newRow("edit, same path with a trailing slash")
        << true << p << record() << QStringList{QStringLiteral("m_pathLineEdit=@P@/")} << QStringList{repoDir}
        << repoPath << Answers{} << true << none << false;
}

void TestNewRepoDialog::accept()
{
    QFETCH(bool, editMode);
    QFETCH(QString, path);
    QFETCH(RepoInfo, info);
    QFETCH(QStringList, typed);
    QFETCH(QStringList, setup);
    QFETCH(QString, published);
    QFETCH(Answers, answers);
    QFETCH(bool, accepted);
    QFETCH(QStringList, boxes);
    QFETCH(bool, replace);

    for (const QString &step : qAsConst(setup)) {
        const QString kind = step.section(QLatin1Char(':'), 0, 0);
        // Takes everything after the first colon, so a further colon in the path stays part of it.
        const QString target = expand(step.section(QLatin1Char(':'), 1));
        if (kind == QLatin1String("dir")) {
            QVERIFY(QDir().mkpath(target));
            // A marker file, looked for at the end of the test to show that the directory was left
            // alone.
            QVERIFY(DebBuilder::writeTextFile(target + QStringLiteral("/kept"), QStringLiteral("x")));
        } else if (kind == QLatin1String("repo")) {
            // The same codename, architectures and components as record() has by default, so an
            // edit row starts without a difference that would raise a question.
            QVERIFY(DebBuilder::writeTextFile(target + QStringLiteral("/conf/distributions"),
                                              QStringLiteral("Codename: kavren\nArchitectures: amd64\n"
                                                             "Components: main\n")));
        } else if (kind == QLatin1String("file")) {
            QVERIFY(DebBuilder::writeTextFile(target, QStringLiteral("not a directory")));
        } else if (kind == QLatin1String("link")) {
            // QFile::link() wants the target first and the link second, while the step is written
            // as link=target; hence section 1 before section 0.
            QVERIFY(QFile::link(target.section(QLatin1Char('='), 1), target.section(QLatin1Char('='), 0, 0)));
        }
    }
    if (!published.isEmpty()) {
        publishOverHttp(expand(published));
    }

    NewRepoDialog dialog(editMode);
    dialog.setPublicationPaths(publicationPaths());
    dialog.setRepoPath(expand(path));
    dialog.setRepoInfo(info);
    // The architectures line edit is read-only, so this row cannot go through the typed column.
    if (qstrcmp(QTest::currentDataTag(), "edit, architectures changed") == 0) {
        // Architectures are only checked, never typed.
        auto *arch = child<QComboBox>(&dialog, "m_archComboBox");
        auto *items = qobject_cast<QStandardItemModel *>(arch->model());
        QVERIFY(items);
        // Opening the list sets the check marks anew from the edit text, so an item checked before
        // this call would lose its mark. With "amd64" in the text, checking item 1 gives "amd64
        // i386".
        arch->showPopup();
        items->item(1)->setCheckState(Qt::Checked);
        arch->hidePopup();
        QCOMPARE(dialog.repoInfo().architectures, QStringLiteral("amd64 i386"));
    }
    for (const QString &entry : qAsConst(typed)) {
        QLineEdit *line = fieldLine(&dialog, entry.section(QLatin1Char('='), 0, 0));
        QVERIFY2(line, qPrintable(entry));
        // The field still holds the value of the record, and typed text would be added to it.
        line->clear();
        QTest::keyClicks(line, expand(entry.section(QLatin1Char('='), 1)));
        // Keys pass through the validator of the field, which silently drops what it refuses.
        // Without this check a row could go on with a shorter text than it names.
        QCOMPARE(line->text(), expand(entry.section(QLatin1Char('='), 1)));
    }
    // Taken after the typing and before the click, so the comparison further down covers accept()
    // alone.
    const RepoInfo before = dialog.repoInfo();
    const QString fullPathBefore = dialog.repoFullPath();

    // Must be ready before the click: accept() runs inside click(), and its modal boxes hold it up
    // until somebody answers them.
    MessageBoxDriver driver;
    driver.setAnswers(answers);
    // Shown and not executed: the lock of a published repository belongs to exec(). The last row
    // edits a published one and still finds OK enabled here.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QPushButton *ok = child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok);
    QVERIFY(ok && ok->isEnabled());
    ok->click();

    QStringList shown;
    for (const ShownMessageBox &message : driver.shown()) {
        shown << describe(message);
        QCOMPARE(message.parent.data(), &dialog);
        // The boxes quote paths and names as entered; as plain text, markup in them is shown and
        // not interpreted.
        QCOMPARE(message.textFormat, Qt::PlainText);
    }
    QStringList expected;
    for (const QString &line : qAsConst(boxes)) {
        expected << expand(line);
    }
    // Compares the whole lists, so a missing box, an extra one or a changed order fails as well as
    // a wrong text.
    QCOMPARE(shown, expected);
    QCOMPARE(dialog.result() == QDialog::Accepted, accepted);
    // result() is Rejected from the start, so it cannot tell a dialog that is still open from one
    // that was closed. The visibility does.
    QCOMPARE(dialog.isVisible(), !accepted);
    QCOMPARE(dialog.replaceConfirmed(), replace);
    // Whatever happened, the input is as it was.
    QCOMPARE(dialog.repoInfo(), before);
    QCOMPARE(dialog.repoFullPath(), fullPathBefore);
    if (accepted) {
        // An accepted path must lie below the directory of the row, so no row may end in accepting
        // something like "/tmp". cleanPath() resolves ".." first, and the added slash keeps a
        // sibling such as "parent2" from matching.
        const QString cleaned = QDir::cleanPath(dialog.repoFullPath());
        QVERIFY2(cleaned.startsWith(m_parent + QLatin1Char('/')), qPrintable(cleaned));
    }
    // The directories the dialog asked about are untouched.
    if (setup.contains(QStringLiteral("dir:@P@/repo"))) {
        // This holds after Yes too: the dialog only records the answer and deletes nothing itself.
        QVERIFY(QFile::exists(m_parent + QStringLiteral("/repo/kept")));
    }
}

// Columns: the parent and the name of the repository in edit mode; what publishes it ("http:<dir>" or
// "ftp:<dir>"); whether the dialog opens locked.
void TestNewRepoDialog::lockedFace_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("publication");
    QTest::addColumn<bool>("locked");
    QTest::newRow("http") << "@P@"
                          << "repo"
                          << "http:@P@/repo" << true;
    QTest::newRow("http, trailing slash in the unit") << "@P@"
                                                      << "repo"
                                                      << "http:@P@/repo/" << true;
    QTest::newRow("http, trailing slash in the path") << "@P@/"
                                                      << "repo"
                                                      << "http:@P@/repo" << true;
    // Joining "/" and "tmp" with a slash gives "//tmp", which still has to match the "/tmp" of the
    // unit.
    QTest::newRow("directly under /") << "/"
                                      << "tmp"
                                      << "http:/tmp" << true;
    QTest::newRow("ftp") << "@P@"
                         << "repo"
                         << "ftp:@P@/repo" << true;
    // "repo2" begins with "repo", so comparing only the beginning of the paths would lock the
    // dialog by mistake.
    QTest::newRow("another repository") << "@P@"
                                        << "repo"
                                        << "http:@P@/repo2" << false;
    // The empty text matches neither prefix in lockedFace(), so no unit is written.
    QTest::newRow("nothing published") << "@P@"
                                       << "repo"
                                       << "" << false;
}

void TestNewRepoDialog::lockedFace()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, publication);
    QFETCH(bool, locked);
    QVERIFY(QDir().mkpath(m_parent + QStringLiteral("/repo/conf")));
    // For "http:@P@/repo/" this gives the path with its trailing slash, which goes into the unit
    // as it is.
    const QString directory = expand(publication.section(QLatin1Char(':'), 1));
    if (publication.startsWith(QLatin1String("http:"))) {
        publishOverHttp(directory);
    } else if (publication.startsWith(QLatin1String("ftp:"))) {
        QVERIFY(m_systemd->addVsftpdUnit());
        QVERIFY(DebBuilder::writeTextFile(
            publicationPaths().vsftpdConfig,
            QStringLiteral("listen=yes\nlisten_port=2121\nanon_root=%1\n").arg(directory)));
        // An FTP publication takes more than files: besides the unit and anon_root in the
        // configuration, the row starts the service and makes sure that it is active before the
        // dialog is opened.
        QVERIFY(m_systemd->run({QStringLiteral("start"), QStringLiteral("vsftpd.service")}));
        QVERIFY(m_systemd->isActive(QStringLiteral("vsftpd")));
    }

    NewRepoDialog dialog(true);
    dialog.setPublicationPaths(publicationPaths());
    dialog.setRepoPath(expand(path));
    dialog.setRepoInfo(record(name));
    auto *ok = child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok);
    auto *label = child<QLabel>(&dialog, "m_messageLabel");
    auto *icon = child<QLabel>(&dialog, "m_messageIcon");

    bool inspected = false;
    // exec() blocks until the dialog closes, so the checks are queued beforehand and run inside
    // its event loop, when the dialog is visible and its face has been chosen.
    QTimer::singleShot(0, &dialog, [&] {
        // Tells a run in which the checks took place from one in which exec() returned before the
        // timer fired.
        inspected = true;
        // Closed even when a check fails, so exec() returns.
        const auto close = qScopeGuard([&dialog] { dialog.reject(); });
        // A failed QCOMPARE returns from this lambda only; the guard above then closes the dialog,
        // and without it exec() would wait forever.
        QCOMPARE(ok->isEnabled(), !locked);
        QCOMPARE(child<QLineEdit>(&dialog, "m_pathLineEdit")->isEnabled(), !locked);
        QCOMPARE(child<QToolButton>(&dialog, "m_pathToolButton")->isEnabled(), !locked);
        QCOMPARE(child<QGroupBox>(&dialog, "groupBox")->isEnabled(), !locked);
        QCOMPARE(label->isVisible(), locked);
        QCOMPARE(icon->isVisible(), locked);
        if (locked) {
            QCOMPARE(label->text(),
                     QStringLiteral("It looks like you are trying to edit a published repository. "
                                    "Please unpublish the repository first."));
            QVERIFY(!label->isEnabled());
            QCOMPARE(icon->pixmap(Qt::ReturnByValue).size(), QSize(48, 48));
            // The message row sits above the path row.
            QVERIFY(child<QLineEdit>(&dialog, "m_pathLineEdit")->y() >= 48);
            // Enter or a direct call cannot accept a locked dialog.
            MessageBoxDriver driver;
            // Called directly because the disabled button would swallow a click. That the dialog
            // is still visible is the proof: the reject() of the guard sets the result to Rejected
            // afterwards in any case.
            dialog.accept();
            QVERIFY(dialog.isVisible());
            QVERIFY(driver.shown().isEmpty());
        }
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(inspected);
}

void TestNewRepoDialog::unlockedFace()
{
    for (const bool editMode : {false, true}) {
        NewRepoDialog dialog(editMode);
        dialog.setPublicationPaths(publicationPaths());
        dialog.setRepoPath(m_parent);
        dialog.setRepoInfo(record());
        // Read before exec(), while the row of the message still counts in the height.
        const int height = dialog.height();
        auto *icon = child<QLabel>(&dialog, "m_messageIcon");
        bool inspected = false;
        QTimer::singleShot(0, &dialog, [&] {
            inspected = true;
            const auto close = qScopeGuard([&dialog] { dialog.reject(); });
            QVERIFY(!icon->isVisible());
            QVERIFY(!child<QLabel>(&dialog, "m_messageLabel")->isVisible());
            QVERIFY(icon->pixmap(Qt::ReturnByValue).isNull());
            // The window must shrink by exactly the height of the hidden icon, which keeps its
            // size while hidden. With an icon label 48 high, the 520 of the form would become 472.
            QCOMPARE(dialog.height(), height - icon->height());
            // The path row is the first row: nothing above it takes room.
            QVERIFY2(child<QLineEdit>(&dialog, "m_pathLineEdit")->y() < 30,
                     qPrintable(QString::number(child<QLineEdit>(&dialog, "m_pathLineEdit")->y())));
            QCOMPARE(child<QGroupBox>(&dialog, "groupBox")->isEnabled(), true);
            // The codename can be chosen only for a new repository. In edit mode it is fixed,
            // although the group box around it is enabled.
            QCOMPARE(child<QComboBox>(&dialog, "m_codeNameComboBox")->isEnabled(), !editMode);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QVERIFY(inspected);
    }
}

void TestNewRepoDialog::signingNeedsAKey()
{
    // A separate, empty home, because this test makes a key. In the shared one the key would
    // enable the signing check box for tests that expect no key.
    GnupgHome home;
    QVERIFY2(home.isValid(), qPrintable(home.lastError()));
    home.setAsEnvironment();
    ProgramStandIns standIns;
    // One line per package, name and state separated by a tab; both gpg and kgpg are reported as
    // installed.
    QVERIFY(standIns.addDpkgQuery(
        {QStringLiteral("gpg\tinstall ok installed"), QStringLiteral("kgpg\tinstall ok installed")}));
    // KGpg, as the user uses it: makes a signing key, then exits.
    QVERIFY(standIns.add(QStringLiteral("kgpg"),
                         QStringLiteral("gpg --batch --quiet --passphrase '' --quick-gen-key 'Made In KGpg "
                                        "<kgpg@example.org>' ed25519 sign never\n")));
    MessageBoxDriver driver;

    NewRepoDialog dialog(false);
    auto *sign = child<QCheckBox>(&dialog, "m_signWithCheckBox");
    // The home has no key yet. Without this check, the enabled state after the click would prove
    // nothing.
    QVERIFY(!sign->isEnabled());
    // The next line expects the new key at once, without waiting in between, so the click may
    // return only after the started program has ended and the keys were read again.
    QTest::mouseClick(child<QToolButton>(&dialog, "m_startKGpgToolButton"), Qt::LeftButton);
    QVERIFY(sign->isEnabled());
    QVERIFY2(driver.shown().isEmpty(), qPrintable(driver.summaries().join(QLatin1Char('\n'))));
    // A new dialog sees the key at once.
    NewRepoDialog second(true);
    QVERIFY(child<QCheckBox>(&second, "m_signWithCheckBox")->isEnabled());
    // Puts the shared home back for the tests that follow.
    home.restoreEnvironment();
}

void TestNewRepoDialog::confLines_data()
{
    // Bytes and not text, so that carriage returns and a missing last line feed reach the file
    // exactly as written.
    QTest::addColumn<QByteArray>("content");
    // Needed beside the content because a missing file and an empty one both have no bytes; both
    // must give an empty list.
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("empty lines") << QByteArray("\namd64\n\n\ni386\n") << true
                                 << QStringList{QStringLiteral("amd64"), QStringLiteral("i386")};
    QTest::newRow("CRLF") << QByteArray("amd64\r\ni386\r\n") << true
                          << QStringList{QStringLiteral("amd64"), QStringLiteral("i386")};
    // Tabs count as blanks: "\t i386  " becomes "i386", and a line of three blanks gives no item.
    QTest::newRow("blank-only line and blanks around words")
        << QByteArray("amd64\n   \n\t i386  \n") << true
        << QStringList{QStringLiteral("amd64"), QStringLiteral("i386")};
    QTest::newRow("no line feed at the end")
        << QByteArray("amd64") << true << QStringList{QStringLiteral("amd64")};
    QTest::newRow("empty file") << QByteArray() << true << QStringList();
    QTest::newRow("missing file") << QByteArray() << false << QStringList();
}

void TestNewRepoDialog::confLines()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    QFETCH(QStringList, items);
    const QString directory = m_dir->filePath(QStringLiteral("conf"));
    QVERIFY(QDir().mkpath(directory));
    if (exists) {
        for (const QString &name :
             {QStringLiteral("architectures.conf"), QStringLiteral("components.conf")}) {
            // Opened without the Text flag, so no line ending is translated. The file is closed at
            // the end of each turn of the loop, which gets the content to disk before the dialog
            // reads it.
            QFile file(directory + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
    }
    NewRepoDialog::setConfDirectory(directory);
    NewRepoDialog dialog(false);
    // The dialog has read its files in the constructor, so the shared directory can return at
    // once. It does so before the checks, because a failed one returns and would leave later tests
    // with a directory that cleanup() deletes.
    NewRepoDialog::setConfDirectory(m_conf.path());
    QCOMPARE(comboBoxTexts(child<QComboBox>(&dialog, "m_archComboBox")), items);
    QCOMPARE(comboBoxTexts(child<QComboBox>(&dialog, "m_componentsComboBox")), items);
    // Items never make the edit text.
    QCOMPARE(dialog.repoInfo().architectures, QString());
    QCOMPARE(dialog.repoInfo().components, QString());
}

void TestNewRepoDialog::checkComboBoxes()
{
    NewRepoDialog dialog(false);
    // The components are empty on purpose: the second half of the test starts from an empty text.
    RepoInfo info = record(QStringLiteral("repo"), QStringLiteral("amd64 arm64"), QString());
    dialog.setRepoInfo(info);
    auto *arch = child<QComboBox>(&dialog, "m_archComboBox");
    auto *archItems = qobject_cast<QStandardItemModel *>(arch->model());
    QVERIFY(archItems);
    QCOMPARE(comboBoxTexts(arch),
             (QStringList{QStringLiteral("amd64"), QStringLiteral("i386"), QStringLiteral("arm64")}));
    // Architectures can be chosen only from the list, which is why accept() has to check an item
    // for them where it types the other fields.
    QVERIFY(arch->lineEdit()->isReadOnly());

    // The edit text given by setRepoInfo decides the check marks when the list opens.
    arch->showPopup();
    // "amd64 arm64" marks items 0 and 2 and leaves out i386 between them.
    QCOMPARE(archItems->item(0)->checkState(), Qt::Checked);
    QCOMPARE(archItems->item(1)->checkState(), Qt::Unchecked);
    QCOMPARE(archItems->item(2)->checkState(), Qt::Checked);
    archItems->item(0)->setCheckState(Qt::Unchecked);
    arch->hidePopup();
    // Removing the first word must not leave its separating blank behind: "arm64", not " arm64".
    QCOMPARE(arch->currentText(), QStringLiteral("arm64"));

    // A component checked on an empty text loses the leading blank, and typing goes on.
    auto *components = child<QComboBox>(&dialog, "m_componentsComboBox");
    auto *componentItems = qobject_cast<QStandardItemModel *>(components->model());
    components->showPopup();
    componentItems->item(0)->setCheckState(Qt::Checked);
    components->hidePopup();
    QCOMPARE(components->currentText(), QStringLiteral("main"));
    // Puts the cursor at the end without selecting, so the typed text is appended to "main" and
    // does not replace it.
    components->lineEdit()->end(false);
    QTest::keyClicks(components->lineEdit(), QStringLiteral(" contrib"));
    QCOMPARE(components->currentText(), QStringLiteral("main contrib"));
    // The validator still refuses a second blank and capitals.
    QTest::keyClicks(components->lineEdit(), QStringLiteral("  X"));
    // Of the three keys, the first blank is taken as the start of a new word; the second blank and
    // the capital X are dropped. That leaves "main contrib" with one blank at the end.
    QCOMPARE(components->currentText(), QStringLiteral("main contrib "));
    components->showPopup();
    // The trailing blank does not disturb the matching: typed words mark their items just as those
    // given by the setter do.
    QCOMPARE(componentItems->item(0)->checkState(), Qt::Checked);
    QCOMPARE(componentItems->item(1)->checkState(), Qt::Checked);
    QCOMPARE(componentItems->item(2)->checkState(), Qt::Unchecked);
    components->hidePopup();
    // The single trailing blank typed above is gone from the value handed out.
    QCOMPARE(dialog.repoInfo().components, QStringLiteral("main contrib"));
}

void TestNewRepoDialog::form()
{
    NewRepoDialog dialog(false);
    QCOMPARE(dialog.objectName(), QStringLiteral("NewRepoDialog"));
    QCOMPARE(dialog.windowTitle(), Title);
    QCOMPARE(dialog.size(), QSize(415, 520));
    QCOMPARE(child<QGroupBox>(&dialog, "groupBox")->title(), QStringLiteral("Repository information"));
    QCOMPARE(comboBoxTexts(child<QComboBox>(&dialog, "m_codeNameComboBox")),
             (QStringList{QStringLiteral("2.4_x86-64"), QStringLiteral("5.2_arm"), QStringLiteral("kavren"),
                          QStringLiteral("dolmir"), QStringLiteral("sevanto"), QStringLiteral("marvesk")}));
    QCOMPARE(
        comboBoxTexts(child<QComboBox>(&dialog, "m_suiteComboBox")),
        (QStringList{QStringLiteral("stable"), QStringLiteral("oldstable"), QStringLiteral("testing"),
                     QStringLiteral("unstable"), QStringLiteral("current"), QStringLiteral("experimental")}));
    for (const char *name :
         {"m_codeNameComboBox", "m_suiteComboBox", "m_archComboBox", "m_componentsComboBox"}) {
        auto *combo = child<QComboBox>(&dialog, name);
        QVERIFY2(combo->isEditable(), name);
        QCOMPARE(combo->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(combo->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    }
    // Asks for the class by name through the meta-object, so the test needs no header of
    // CheckComboBox.
    QVERIFY(child<QComboBox>(&dialog, "m_archComboBox")->inherits("CheckComboBox"));
    QVERIFY(child<QComboBox>(&dialog, "m_componentsComboBox")->inherits("CheckComboBox"));
    // No item is current in a new dialog, so the first architecture is not chosen on the user's
    // behalf.
    QCOMPARE(child<QComboBox>(&dialog, "m_archComboBox")->currentIndex(), -1);

    // Two zero-width spaces sit in both tool tips before "separated". They cannot be seen in a
    // literal, so they are built here; retyping a tool tip without them fails the comparison.
    const QString zeroWidth(2, QChar(0x200B));
    QCOMPARE(child<QComboBox>(&dialog, "m_archComboBox")->toolTip(),
             QString(QStringLiteral("This required field. \nOne or more values ") + zeroWidth +
                     QStringLiteral("separated whitespaces: i386, amd64, arm64, armel, armhf, mips, mipsel, "
                                    "mips64el, ppc64el, s390x.")));
    QCOMPARE(child<QComboBox>(&dialog, "m_componentsComboBox")->toolTip(),
             QString(QStringLiteral("This required field.\nOne or more values ") + zeroWidth +
                     QStringLiteral("separated whitespaces: main, contrib, non-free.")));
    QCOMPARE(child<QLineEdit>(&dialog, "m_nameLineEdit")->toolTip(), QStringLiteral("This required field."));
    QCOMPARE(child<QComboBox>(&dialog, "m_codeNameComboBox")->toolTip(),
             QStringLiteral("This required field."));
    QCOMPARE(
        child<QComboBox>(&dialog, "m_suiteComboBox")->toolTip(),
        QStringLiteral(
            "This optional field.\nValue: oldstable, stable, testing, unstable, current, experimental."));
    QCOMPARE(child<QLineEdit>(&dialog, "m_versionLineEdit")->toolTip(),
             QStringLiteral("This optional field.\nExample: 1.0.2"));
    QCOMPARE(child<QCheckBox>(&dialog, "m_createContentsFileCheckBox")->text(),
             QStringLiteral("Create Contets-*.gz file"));
    QCOMPARE(child<QCheckBox>(&dialog, "m_signWithCheckBox")->text(),
             QStringLiteral("Sign the repository (apt)"));
    auto *kgpg = child<QToolButton>(&dialog, "m_startKGpgToolButton");
    QCOMPARE(kgpg->size(), QSize(32, 32));
    QCOMPARE(kgpg->iconSize(), QSize(24, 24));
    QCOMPARE(kgpg->toolTip(), QStringLiteral("Start KGpg"));
    auto *note = child<QLabel>(&dialog, "label_8");
    QVERIFY(!note->isEnabled());
    QVERIFY(note->wordWrap());
    QCOMPARE(child<QToolButton>(&dialog, "m_pathToolButton")->text(), QStringLiteral("..."));
    auto *buttons = child<QDialogButtonBox>(&dialog, "buttonBox");
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    // The tab order, from the path to the key manager.
    const QStringList order = {QStringLiteral("m_pathLineEdit"),     QStringLiteral("m_pathToolButton"),
                               QStringLiteral("m_nameLineEdit"),     QStringLiteral("m_codeNameComboBox"),
                               QStringLiteral("m_suiteComboBox"),    QStringLiteral("m_versionLineEdit"),
                               QStringLiteral("m_archComboBox"),     QStringLiteral("m_componentsComboBox"),
                               QStringLiteral("m_signWithCheckBox"), QStringLiteral("m_startKGpgToolButton")};
    QStringList chain;
    // The focus chain is a ring through all widgets of the window, so the walk ends on coming back
    // to the dialog. It also passes inner widgets, such as the line edits of the combo boxes; only
    // the names in the list are kept.
    for (QWidget *w = dialog.nextInFocusChain(); w && w != &dialog; w = w->nextInFocusChain()) {
        if (order.contains(w->objectName())) {
            chain << w->objectName();
        }
    }
    QCOMPARE(chain, order);

    // The name validator on typing; the name field refuses "/" as it is typed.
    QLineEdit *name = child<QLineEdit>(&dialog, "m_nameLineEdit");
    QTest::keyClicks(name, QStringLiteral("My/repo_1.x"));
    // The capital "M" and the "/" are dropped key by key while the rest goes through, so
    // "My/repo_1.x" arrives as "yrepo_1.x".
    QCOMPARE(name->text(), QStringLiteral("yrepo_1.x"));
    // Cancel closes without any box.
    MessageBoxDriver driver;
    dialog.show();
    buttons->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(driver.shown().isEmpty());
}

// Provides main() with an application object, which the widgets need. The .moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestNewRepoDialog)
#include "tst_newrepodialog.moc"

// The local sources list file, the form of a repository's apt source line, and the engine's read-only
// publication queries over a private tree.
#include "engine/httpserver.h"
#include "engine/publicationpaths.h"
#include "engine/reposhell.h"
#include "engine/sourceslistfile.h"
#include "tests/publication/specialfiles.h"
#include "tests/support/debbuilder.h"
#include "tests/support/enginetestutils.h"
#include "tests/support/fakesystemd.h"
#include "tests/support/temprepo.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
// Returns the marker "<missing>" when the file cannot be opened, so a test can tell an absent file
// from an empty one. The missing-file row of removeEntry_data() compares against this marker.
QString readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("<missing>");
    }
    return QString::fromUtf8(file.readAll());
}

// The rows build near misses from this line: with " non-free" appended it is a longer source, and
// with "x" appended its last word becomes "contribx". It has to stay an entry that addEntry()
// accepts, and to hold lower case letters for the "other case" row.
const char Line[] = "deb [trusted=yes] http://192.168.1.5:8000/ kavren main contrib";
} // namespace

// Qt Test runs the private slots in the order they are declared, and calls a slot once for each
// row made by the slot of the same name with _data. The class has no fields: a test that needs
// files makes its own temporary tree, so no test depends on what an earlier one left behind.
class TestSourcesList : public QObject
{
    Q_OBJECT
private slots:
    void hasEntry_data();
    void hasEntry();
    void addEntry_data();
    void addEntry();
    void removeEntry_data();
    void removeEntry();
    void fileMadeByAdd();
    void linkIsNeverWrittenThrough_data();
    void linkIsNeverWrittenThrough();
    void utf8Lines();
    void validEntry_data();
    void validEntry();

    void sourcesListEntry_data();
    void sourcesListEntry();
    void localSourcesListEntry();
    void shellQueries();
};

void TestSourcesList::hasEntry_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("expected");
    const QString line = QString::fromLatin1(Line);
    // The wanted line comes second, so a search that looks only at the first line fails here.
    QTest::newRow("equal line") << QLatin1String("deb x\n") + line + QLatin1String("\n") << line << true;
    // A line with one more component is another source: "Remove src list" would not remove it.
    QTest::newRow("line continues after the entry") << line + QLatin1String(" non-free\n") << line << false;
    // The last word in the file is "contribx". A plain substring or prefix search would find the
    // entry in it.
    QTest::newRow("entry is a prefix of a word") << line + QLatin1String("x\n") << line << false;
    QTest::newRow("blanks after the line") << line + QLatin1String(" \t\n") << line << true;
    // The carriage return counts as a trailing blank, so a file with CR LF line ends gives the
    // same answer.
    QTest::newRow("line ended by CR LF") << line + QLatin1String("\r\n") << line << true;
    // The reverse of the row with one more component: here the file's line is a prefix of the
    // entry, and that is no match either.
    QTest::newRow("entry longer than the line")
        << line + QLatin1String("\n") << line + QLatin1String(" non-free") << false;
    QTest::newRow("commented copy") << QLatin1String("# ") + line + QLatin1String("\n") << line << false;
    QTest::newRow("other case") << line.toUpper() + QLatin1String("\n") << line << false;
    QTest::newRow("no final line feed") << QLatin1String("deb x\n") + line << line << true;
    // The final line feed leaves an empty piece if the text is split at line feeds. An empty entry
    // must not match it.
    QTest::newRow("empty entry") << line + QLatin1String("\n") << QString() << false;
    QTest::newRow("missing file") << QString() << line << false;
}

void TestSourcesList::hasEntry()
{
    QFETCH(QString, content);
    QFETCH(QString, entry);
    QFETCH(bool, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nimb-admin-repo.list"));
    // A null QString means that no file is made, while an empty but non-null one makes an empty
    // file. The test must therefore ask isNull() and not isEmpty().
    if (!content.isNull()) {
        QVERIFY(DebBuilder::writeTextFile(path, content));
    }
    QCOMPARE(SourcesListFile(path).hasEntry(entry), expected);
}

// The second column is the whole text of the file after the add, so a row also shows what happens
// to the lines that were there before.
void TestSourcesList::addEntry_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("expected");
    const QString line = QString::fromLatin1(Line);
    // This row passes a null QString and the next one "", which is not null: first no file at all,
    // then a file of no bytes. Both end with just the new line and its line feed.
    QTest::newRow("missing file") << QString() << line + QLatin1String("\n");
    QTest::newRow("empty file") << "" << line + QLatin1String("\n");
    QTest::newRow("other lines") << "deb a\ndeb b\n"
                                 << QLatin1String("deb a\ndeb b\n") + line + QLatin1String("\n");
    // The add has to close the last line first. Without that the result would be one merged line
    // starting "deb adeb [trusted=yes]", and both sources would be lost.
    QTest::newRow("no final line feed") << "deb a" << QLatin1String("deb a\n") + line + QLatin1String("\n");
    // The text stays as it was to the last byte: even the missing line feed after "deb b" is not
    // supplied when there is nothing to add.
    QTest::newRow("already there: unchanged") << QLatin1String("deb a\n") + line + QLatin1String("\ndeb b")
                                              << QLatin1String("deb a\n") + line + QLatin1String("\ndeb b");
    QTest::newRow("longer line is another line")
        << line + QLatin1String(" non-free\n")
        << line + QLatin1String(" non-free\n") + line + QLatin1String("\n");
    QTest::newRow("commented copy is another line")
        << QLatin1String("# ") + line + QLatin1String("\n")
        << QLatin1String("# ") + line + QLatin1String("\n") + line + QLatin1String("\n");
}

void TestSourcesList::addEntry()
{
    QFETCH(QString, content);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nimb-admin-repo.list"));
    if (!content.isNull()) {
        QVERIFY(DebBuilder::writeTextFile(path, content));
    }
    SourcesListFile file(path);
    QVERIFY2(file.addEntry(QString::fromLatin1(Line)), qPrintable(file.errorString()));
    QCOMPARE(readFile(path), expected);
    // Add and query must agree on what counts as the same line, otherwise the second add below
    // would append a duplicate.
    QVERIFY(file.hasEntry(QString::fromLatin1(Line)));
    // A second add changes nothing.
    QVERIFY(file.addEntry(QString::fromLatin1(Line)));
    QCOMPARE(readFile(path), expected);
}

void TestSourcesList::removeEntry_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("expected");
    const QString line = QString::fromLatin1(Line);
    // Removing the only line leaves an empty file and does not delete it: the expected text is ""
    // and not "<missing>".
    QTest::newRow("only line") << line + QLatin1String("\n") << true << "";
    QTest::newRow("middle line") << QLatin1String("deb a\n") + line + QLatin1String("\ndeb b\n") << true
                                 << "deb a\ndeb b\n";
    // All copies go in one call. If one stayed, the source would still be in use after a removal
    // reported as done.
    QTest::newRow("every copy") << line + QLatin1String("\ndeb a\n") + line + QLatin1String("\n") << true
                                << "deb a\n";
    // The line feed before the removed line goes with it: the text "deb a", line feed, entry
    // becomes "deb a", so a file that had no final line feed still has none.
    QTest::newRow("last line without line feed") << QLatin1String("deb a\n") + line << true << "deb a";
    QTest::newRow("commented copy kept")
        << QLatin1String("# ") + line + QLatin1String("\n") + line + QLatin1String("\n") << true
        << QLatin1String("# ") + line + QLatin1String("\n");
    QTest::newRow("line with trailing blanks")
        << QLatin1String("deb a\n") + line + QLatin1String("  \n") << true << "deb a\n";
    // Nothing removed: false, so the caller can say the line was not found.
    QTest::newRow("longer line kept")
        << line + QLatin1String(" non-free\n") << false << line + QLatin1String(" non-free\n");
    QTest::newRow("absent: unchanged") << "deb a\n" << false << "deb a\n";
    // The removal must not create the file either, as the marker from readFile() shows.
    QTest::newRow("missing file") << QString() << false << "<missing>";
}

void TestSourcesList::removeEntry()
{
    QFETCH(QString, content);
    QFETCH(bool, result);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nimb-admin-repo.list"));
    if (!content.isNull()) {
        QVERIFY(DebBuilder::writeTextFile(path, content));
    }
    SourcesListFile file(path);
    QCOMPARE(file.removeEntry(QString::fromLatin1(Line)), result);
    // The error string is empty exactly when the call returned true. So a line that was not found
    // and a file that is missing both have to leave a reason.
    QCOMPARE(file.errorString().isEmpty(), result);
    QCOMPARE(readFile(path), expected);
}

void TestSourcesList::fileMadeByAdd()
{
    QTemporaryDir dir;
    // apt and the program read the list as other users: it must be readable by all.
    const QString path = dir.filePath(QStringLiteral("nimb-admin-repo.list"));
    SourcesListFile file(path);
    QVERIFY(file.addEntry(QString::fromLatin1(Line)));
    QVERIFY(QFileInfo(path).permissions() & QFileDevice::ReadOther);
    QVERIFY(!(QFileInfo(path).permissions() & QFileDevice::WriteOther));
    // A directory that does not exist: false with the reason.
    SourcesListFile nowhere(dir.filePath(QStringLiteral("no/such/dir.list")));
    QVERIFY(!nowhere.addEntry(QString::fromLatin1(Line)));
    QVERIFY(!nowhere.errorString().isEmpty());
}

// The target column is both the kind of the link's target and its file name in the temporary
// directory. For "missing" nothing is made under that name, so the link dangles.
void TestSourcesList::linkIsNeverWrittenThrough_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("add");
    QTest::newRow("add, link to a device node") << "device" << true;
    QTest::newRow("remove, link to a device node") << "device" << false;
    QTest::newRow("add, link to a regular file") << "regular" << true;
    QTest::newRow("remove, link to a regular file") << "regular" << false;
    QTest::newRow("add, dangling link") << "missing" << true;
}

void TestSourcesList::linkIsNeverWrittenThrough()
{
    QFETCH(QString, target);
    QFETCH(bool, add);
    QTemporaryDir dir;
    const QString line = QString::fromLatin1(Line);
    const QString linkTarget = dir.filePath(target);
    if (target == QLatin1String("regular")) {
        QVERIFY(DebBuilder::writeTextFile(linkTarget, line + QLatin1Char('\n')));
    } else if (target == QLatin1String("device")) {
        QVERIFY(makeDeviceNode(linkTarget));
    }
    // Taken before the call for comparison afterwards. With the dangling link there is no target
    // at this point, so the later comparison is there to notice one that was made through the
    // link.
    const mode_t targetType = fileType(linkTarget);
    const QString path = dir.filePath(QStringLiteral("nimb-admin-repo.list"));
    QVERIFY(QFile::link(linkTarget, path));
    // Only the regular target has text to compare. The device node and the absent target are
    // checked by their type alone.
    const QString before = target == QLatin1String("regular") ? readFile(linkTarget) : QString();

    SourcesListFile file(path);
    // The add uses an entry that the regular target does not hold, because adding the line already
    // there would need no write and would prove nothing. The removal uses the line that is there,
    // so it has something to remove.
    QVERIFY(
        !(add ? file.addEntry(QStringLiteral("deb http://10.0.0.1:80/ x main")) : file.removeEntry(line)));
    // Add and remove give the same message for every kind of target, and it names the link's own
    // path, not the target.
    QCOMPARE(file.errorString(),
             QStringLiteral("%1 is masked or not a regular file; unmask it first").arg(path));
    // The link itself must survive too: a file written elsewhere and renamed over the path would
    // leave the target alone but replace the link.
    QCOMPARE(QFileInfo(path).symLinkTarget(), linkTarget);
    QCOMPARE(fileType(linkTarget), targetType);
    if (target == QLatin1String("regular")) {
        QCOMPARE(readFile(linkTarget), before);
    }
}

void TestSourcesList::utf8Lines()
{
    // Lines are read and written as UTF-8 whatever the locale; other lines keep their bytes.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nimb-admin-repo.list"));
    const QString other = QStringLiteral("deb file:///srv/caf\u00e9-\u00fc/ x main");
    const QString line = QStringLiteral("deb file:///srv/\u00e5rhus/ x main");
    QVERIFY(DebBuilder::writeTextFile(path, other + QLatin1Char('\n')));
    SourcesListFile file(path);
    QVERIFY2(file.addEntry(line), qPrintable(file.errorString()));
    QVERIFY(file.hasEntry(line));
    QVERIFY(file.hasEntry(other));
    // readFile() decodes as UTF-8, so a line written in another encoding would not come back
    // equal. The older line has to stay in front, unchanged.
    QCOMPARE(readFile(path), other + QLatin1Char('\n') + line + QLatin1Char('\n'));
    QVERIFY(file.removeEntry(other));
    QCOMPARE(readFile(path), line + QLatin1Char('\n'));
}

// The valid rows show the accepted form: "deb", optional brackets with arch= before trusted=yes,
// an http or ftp address with host and port or an absolute file path, a codename, and at least one
// component. Most invalid rows break one part of that form.
void TestSourcesList::validEntry_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("valid");
    QTest::newRow("http plain") << "deb http://192.168.1.5:8000/ kavren main" << true;
    QTest::newRow("ftp with options")
        << "deb [arch=amd64,i386 trusted=yes] ftp://host.lan:21/ kavren main contrib" << true;
    QTest::newRow("arch only") << "deb [arch=amd64] http://10.0.0.1:8000/ kavren main" << true;
    QTest::newRow("trusted only") << "deb [trusted=yes] http://10.0.0.1:8000/ kavren main" << true;
    QTest::newRow("local") << "deb [trusted=yes] file:///srv/repos/one/ kavren main" << true;
    // More than one blank between components is accepted, although a blank before "deb" is not, as
    // the last row shows.
    QTest::newRow("components two blanks") << "deb http://h:8000/ kavren main  contrib" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("empty host") << "deb http://:8000/ kavren main" << false;
    QTest::newRow("no components") << "deb http://h:8000/ kavren" << false;
    // This row and the next take the first values outside the port range 1 to 65535 on either
    // side.
    QTest::newRow("port 0") << "deb http://h:0/ kavren main" << false;
    QTest::newRow("port too big") << "deb http://h:65536/ kavren main" << false;
    QTest::newRow("https") << "deb https://h:8000/ kavren main" << false;
    QTest::newRow("deb-src") << "deb-src http://h:8000/ kavren main" << false;
    // Written into the list file, the part after the line feed would become a source of its own.
    QTest::newRow("two lines") << "deb http://h:8000/ kavren main\ndeb http://evil:80/ x main" << false;
    // A line feed at the very end needs its own row, because "$" in a regular expression also
    // matches just before a final line feed.
    QTest::newRow("final line feed") << "deb http://h:8000/ kavren main\n" << false;
    QTest::newRow("carriage return") << "deb http://h:8000/ kavren main\r" << false;
    QTest::newRow("other option") << "deb [signed-by=/etc/x.gpg] http://h:8000/ kavren main" << false;
    // The order of the options is fixed, arch before trusted, which is the order
    // sourcesListEntry() writes them in.
    QTest::newRow("options out of order")
        << "deb [trusted=yes arch=amd64] http://h:8000/ kavren main" << false;
    // Each name in the comma list is checked, not just the first: "amd64" is fine here and "../x"
    // is not.
    QTest::newRow("bad architecture") << "deb [arch=amd64,../x] http://h:8000/ kavren main" << false;
    // RepoShell::sourcesListEntry() does build a line from such a codename, as its own rows show.
    // Building a line therefore does not mean that it passes this check.
    QTest::newRow("codename with percent") << "deb http://h:8000/ ka%6 main" << false;
    QTest::newRow("component with slash") << "deb http://h:8000/ kavren main/../x" << false;
    // With two slashes "srv" stands in the place of the host, so the path is not the absolute one
    // it seems to be. Three slashes are needed.
    QTest::newRow("local relative") << "deb file://srv/x/ kavren main" << false;
    // The path resolves to /etc/, so a path with ".." in it is refused rather than resolved.
    QTest::newRow("local unclean") << "deb file:///srv/../etc/ kavren main" << false;
    QTest::newRow("local root") << "deb file:/// kavren main" << false;
    // In a sources list "#" starts a comment, so apt would drop the rest of this line.
    QTest::newRow("local comment sign") << "deb file:///srv/a#b/ kavren main" << false;
    QTest::newRow("host with path") << "deb http://h/x:8000/ kavren main" << false;
    QTest::newRow("leading blank") << " deb http://h:8000/ kavren main" << false;
}

void TestSourcesList::validEntry()
{
    QFETCH(QString, entry);
    QFETCH(bool, valid);
    QCOMPARE(SourcesListFile::isValidEntry(entry), valid);
}

// The protocol column is a plain int so that a row can also pass a number outside the known
// protocols. In these rows 0 gives http and 1 gives ftp.
void TestSourcesList::sourcesListEntry_data()
{
    QTest::addColumn<QString>("codename");
    QTest::addColumn<QString>("components");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("architectures");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain http") << "kavren"
                                << "main" << false << "" << 8000 << 0 << "192.168.1.5"
                                << "deb http://192.168.1.5:8000/ kavren main";
    // The two blanks between the architectures become a single comma: "amd64  i386" turns into
    // "arch=amd64,i386", with no empty name between them.
    QTest::newRow("trusted, two architectures, ftp")
        << "kavren"
        << "main contrib" << true << "amd64  i386" << 2121 << 1 << "10.0.0.2"
        << "deb [arch=amd64,i386 trusted=yes] ftp://10.0.0.2:2121/ kavren main contrib";
    // Blanks around a single name are dropped, giving "arch=amd64".
    QTest::newRow("one architecture") << "kavren"
                                      << "main" << false << " amd64 " << 8000 << 0 << "h"
                                      << "deb [arch=amd64] http://h:8000/ kavren main";
    QTest::newRow("trusted only") << "kavren"
                                  << "main" << true << "" << 8001 << 0 << "h"
                                  << "deb [trusted=yes] http://h:8001/ kavren main";
    QTest::newRow("unknown protocol is ftp") << "kavren"
                                             << "main" << false << "" << 21 << 7 << "h"
                                             << "deb ftp://h:21/ kavren main";
    // With chained QString::arg() calls, a "%6" brought in by one value would be taken as a
    // placeholder by a later call. The codename must come out as it went in.
    QTest::newRow("codename containing %6") << "ka%6"
                                            << "main contrib" << false << "" << 8000 << 0 << "h"
                                            << "deb http://h:8000/ ka%6 main contrib";
    QTest::newRow("host containing %5") << "kavren"
                                        << "main" << false << "" << 8000 << 0 << "h%5"
                                        << "deb http://h%5:8000/ kavren main";
    // Without a host there is no usable address, so the result is empty even though the other
    // values are good.
    QTest::newRow("empty host gives no line") << "kavren"
                                              << "main" << true << "amd64" << 8000 << 0 << ""
                                              << "";
}

void TestSourcesList::sourcesListEntry()
{
    QFETCH(QString, codename);
    QFETCH(QString, components);
    QFETCH(bool, trusted);
    QFETCH(QString, architectures);
    QFETCH(int, port);
    QFETCH(int, protocol);
    QFETCH(QString, host);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    // The two-argument form of arg() fills both places in one pass, so a codename such as "ka%6"
    // reaches the file unchanged.
    QVERIFY(
        DebBuilder::writeTextFile(dir.filePath(QStringLiteral("conf/distributions")),
                                  QStringLiteral("Codename: %1\nArchitectures: amd64 i386\nComponents: %2\n")
                                      .arg(codename, components)));
    RepoShell shell;
    // Codename and components are not arguments of sourcesListEntry(). They come from the
    // conf/distributions file read here, so this call has to succeed first.
    QCOMPARE(shell.readRepoInfo(dir.path()), 0);
    QCOMPARE(shell.sourcesListEntry(trusted, architectures, port, protocol, host), expected);
}

void TestSourcesList::localSourcesListEntry()
{
    TempRepo repo;
    repo.setCodename(QStringLiteral("kavren"));
    repo.setComponents({QStringLiteral("main"), QStringLiteral("contrib")});
    QVERIFY2(repo.create(), qPrintable(repo.lastError()));
    RepoShell shell;
    shell.openRepo(repo.path());
    // The path, codename and components used below belong to the opened repository, so the jobs
    // started by openRepo() must be finished before the queries.
    QVERIFY(waitForJobs(shell));
    QCOMPARE(shell.repoPath(), repo.path());
    // For LOCAL the host and the port are left out of the line, and the repository's path takes
    // their place.
    QCOMPARE(shell.sourcesListEntry(true, QStringLiteral("amd64"), 8000, LOCAL, QStringLiteral("ignored")),
             QStringLiteral("deb [arch=amd64 trusted=yes] file://%1/ kavren main contrib").arg(repo.path()));
    // An empty host gives no line for http, but LOCAL needs none and still gives a full one.
    const QString line = shell.sourcesListEntry(false, QString(), 0, LOCAL, QString());
    QCOMPARE(line, QStringLiteral("deb file://%1/ kavren main contrib").arg(repo.path()));
    QVERIFY(line.contains(QStringLiteral("file:///")));
    QVERIFY(SourcesListFile::isValidEntry(line));
}

void TestSourcesList::shellQueries()
{
    QTemporaryDir dir;
    FakeSystemd systemd(dir.path());
    QVERIFY(systemd.addVsftpdUnit());
    // The unit directory, the two files and the systemctl program all point into the test's own
    // setup, so the answers below depend on what is written here and not on the host's services.
    PublicationPaths paths;
    paths.unitDirectory = systemd.unitDirectory();
    paths.vsftpdConfig = dir.filePath(QStringLiteral("vsftpd.conf"));
    paths.sourcesList = dir.filePath(QStringLiteral("nimb-admin-repo.list"));
    paths.systemctl = FakeSystemd::program();

    // The first place takes the published directory and the second the port. The unit's file name
    // carries the same port, so the two must be kept equal when a unit is added.
    const QString unit =
        QStringLiteral("[Service]\nWorkingDirectory=%1\nExecStart=/usr/bin/sleep infinity %2\n");
    // 8001 is written before 8000, yet the expected records have 8000 first. The order must not
    // follow the order in which the units were made.
    QVERIFY(DebBuilder::writeTextFile(paths.unitDirectory + QStringLiteral("/public-repo-8001.service"),
                                      unit.arg(dir.filePath(QStringLiteral("b")), QStringLiteral("8001"))));
    QVERIFY(DebBuilder::writeTextFile(paths.unitDirectory + QStringLiteral("/public-repo-8000.service"),
                                      unit.arg(dir.filePath(QStringLiteral("a")), QStringLiteral("8000"))));
    // Only "a" is made, for the unit started below. The directory "b" stays absent, and its unit
    // is still expected in the list.
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("a"))));
    QVERIFY(
        DebBuilder::writeTextFile(paths.vsftpdConfig, QStringLiteral("listen_port=21\nanon_root=/srv/f\n")));
    // The unit for 8001 is left stopped on purpose: publishedRepos() must list it, while
    // isPublished() must say no.
    QVERIFY(systemd.run({QStringLiteral("start"), QStringLiteral("public-repo-8000.service")}));
    QVERIFY(systemd.run({QStringLiteral("start"), QStringLiteral("vsftpd.service")}));
    QVERIFY(DebBuilder::writeTextFile(paths.sourcesList,
                                      QString::fromLatin1(Line) + QStringLiteral(" non-free\n")));

    RepoShell shell;
    shell.setPublicationPaths(paths);
    QStringList records;
    for (const PublishedRepo &repo : shell.publishedRepos()) {
        // The path goes in last, because a "%" and digit inside it would be taken as a placeholder
        // by any later arg().
        records.append(QStringLiteral("%1 %2 %3").arg(repo.serverType).arg(repo.port).arg(repo.repoPath));
    }
    // HTTP units come first, ordered by port, then the FTP server with the listen_port and
    // anon_root from its configuration.
    QCOMPARE(records, QStringList({QLatin1String("HTTP 8000 ") + dir.filePath(QStringLiteral("a")),
                                   QLatin1String("HTTP 8001 ") + dir.filePath(QStringLiteral("b")),
                                   QStringLiteral("FTP 21 /srv/f")}));
    QVERIFY(shell.isPublished(8000, HTTP));
    // Being listed is not enough: this unit exists but does not run.
    QVERIFY(!shell.isPublished(8001, HTTP));
    QVERIFY(shell.isPublished(21, FTP));
    // The port runs, but under HTTP. Port and protocol have to match together.
    QVERIFY(!shell.isPublished(8000, FTP));
    QVERIFY(!shell.isPublished(8000, LOCAL));
    // An unknown protocol number is never published, even with the port of the running FTP server.
    // sourcesListEntry() differs here and treats an unknown number as ftp.
    QVERIFY(!shell.isPublished(21, 9));

    // The file holds the line with one more component: neither it nor a longer line counts as there.
    QVERIFY(!shell.isInLocalSources(QString::fromLatin1(Line)));
    QVERIFY(shell.isInLocalSources(QString::fromLatin1(Line) + QStringLiteral(" non-free")));
    QVERIFY(!shell.isInLocalSources(QString::fromLatin1(Line) + QStringLiteral(" contrib")));
    // An empty line (no host) is not in the list, however many lines it holds.
    QVERIFY(!shell.isInLocalSources(QString()));
}

// The guiless main makes a QCoreApplication, so the test needs no display. The moc include after
// it is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSourcesList)
#include "tst_sourceslist.moc"

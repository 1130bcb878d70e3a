// Package records, the Depends parser and the input checks.
#include "engine/dependsparser.h"
#include "engine/engineconstants.h"
#include "engine/packageinfo.h"
#include "engine/repoinfo.h"
#include "engine/validation.h"

#include <QSet>
#include <QtTest>

// Checks how dependency text becomes Package and PackageDepend objects, how records compare, and
// which strings the validation functions accept. Qt Test pairs each slot ending in _data with the
// slot of the same name without that suffix: the first fills a table, the second runs once per row
// and fetches the columns by name. A column name and type must therefore agree in both slots, and
// a mismatch shows up only when the test runs. Parsed results are mostly turned back into text, so
// one expected string covers names, constraints and order. The slots share no state, as each
// builds its own objects, so they can run alone or in any order.
class TestRecords : public QObject
{
    Q_OBJECT
private slots:
    void parseDepends_data();
    void parseDepends();
    void alternativeFields_data();
    void alternativeFields();
    void constraintMatchesExpression_data();
    void constraintMatchesExpression();
    void mergeRules_data();
    void mergeRules();
    void providers();
    void packageInfoIdentity();
    void repoInfoEquality();
    void validation_data();
    void validation();
};

// Renders a dependMap as "key=alt1;alt2" entries joined by " / ", each alternative by toString().
static QString render(const QMap<QString, PackageDepend> &map)
{
    QStringList entries;
    // QMap iterates in ascending key order, so expected strings list entries by key and not in
    // input order: "foo, bar, foo" is expected with bar first. Alternatives inside an entry keep
    // their stored order.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        QStringList alternatives;
        for (const Package &p : it->packages) {
            alternatives.append(p.toString());
        }
        entries.append(it.key() + QLatin1Char('=') + alternatives.join(QLatin1Char(';')));
    }
    return entries.join(QStringLiteral(" / "));
}

void TestRecords::parseDepends_data()
{
    QTest::addColumn<QString>("depends");
    QTest::addColumn<QString>("expected");

    // Two requirements on the same lone name share one entry, and toString() joins their
    // constraints with " & " in the order they were read.
    QTest::newRow("lower then upper bound") << "libfoo (>= 1.0), libfoo (<< 2.0)"
                                            << "libfoo=libfoo (>= 1.0 & << 2.0)";
    // Both bounds count whatever the order.
    QTest::newRow("upper then lower bound") << "x (<< 2), x (>= 1)"
                                            << "x=x (<< 2 & >= 1)";
    // The qualifier is dropped from the map key as well as from the package name.
    QTest::newRow(":any removed") << "libbar:any (>= 3.5)"
                                  << "libbar=libbar (>= 3.5)";
    // The key of an OR group is its alternatives' names joined by " | ", so "a | b, c" yields the
    // two keys "a | b" and "c".
    QTest::newRow("or group and single") << "a | b, c"
                                         << "a | b=a;b / c=c";
    QTest::newRow("two blanks after bar") << "a |  b"
                                          << "a | b=a;b";
    // The constraint stays with its alternative and does not become part of the key, which is
    // still "a | b".
    QTest::newRow("constraint on first alternative") << "a (>= 1) | b"
                                                     << "a | b=a (>= 1);b";
    QTest::newRow("repeated name adds no entry") << "foo, bar, foo"
                                                 << "bar=bar / foo=foo";
    QTest::newRow("unversioned then versioned") << "foo, foo (>= 2)"
                                                << "foo=foo (>= 2)";
    // An alternative of an OR group keeps its own place and is not merged into another entry.
    QTest::newRow("or group not merged into single") << "a (>= 1), a (<< 3) | b"
                                                     << "a=a (>= 1) / a | b=a (<< 3);b";
    // A lone requirement is not merged into an OR group, where b could satisfy it.
    QTest::newRow("single not merged into or group") << "a | b, a (>= 2)"
                                                     << "a=a (>= 2) / a | b=a;b";
    // An identical constraint is kept once; the result is not ">= 1 & >= 1".
    QTest::newRow("same constraint twice") << "z (>= 1), z (>= 1)"
                                           << "z=z (>= 1)";
    // Without a blank the name runs on through the parenthesis, while the constraint is still read
    // from the same text. "foo(>=1)" thus appears as the key, again as the name, and then its
    // constraint follows.
    QTest::newRow("no blank before parenthesis") << "foo(>=1)"
                                                 << "foo(>=1)=foo(>=1) (>= 1)";
    QTest::newRow("empty value") << ""
                                 << "";
    QTest::newRow("bar without spaces") << "a|b"
                                        << "a | b=a;b";
    // An empty alternative is kept as a package without a name, so the key ends in "| " and
    // nothing follows the semicolon.
    QTest::newRow("empty alternative") << "a | , b"
                                       << "a | =a; / b=b";
}

void TestRecords::parseDepends()
{
    QFETCH(QString, depends);
    QFETCH(QString, expected);
    QMap<QString, PackageDepend> map;
    DependsParser::parseDepends(depends, map);
    QCOMPARE(render(map), expected);
    // qAsConst keeps the range loop from detaching the implicitly shared map. Parsing alone must
    // not decide whether a dependency is met, so entries and their alternatives both stay
    // undefined.
    for (const PackageDepend &entry : qAsConst(map)) {
        QCOMPARE(entry.dependStatus, int(DEPENDS_UNDEFINED));
        for (const Package &p : entry.packages) {
            QCOMPARE(p.status(), int(DEPENDS_UNDEFINED));
        }
    }
}

void TestRecords::alternativeFields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("version");

    // The leading blank is what remains after splitting a list at its commas, and it must not end
    // up in the name.
    QTest::newRow("plain") << " libc6"
                           << "libc6"
                           << ""
                           << "";
    QTest::newRow("<<") << "libc6 (<< 3)"
                        << "libc6"
                        << "<<"
                        << "3";
    QTest::newRow("<=") << "libc6 (<= 3)"
                        << "libc6"
                        << "<="
                        << "3";
    // Epoch, revision and tilde all belong to the version, so the colon and hyphen do not cut it
    // short.
    QTest::newRow("=") << "libc6 (= 1:2.3-4~b1)"
                       << "libc6"
                       << "="
                       << "1:2.3-4~b1";
    QTest::newRow(">>") << "libc6 ( >> 2 )"
                        << "libc6"
                        << ">>"
                        << "2";
    // A very long name without a constraint must come back whole, which would reveal a length
    // limit or a matcher that gives up.
    QTest::newRow("huge") << QString(10000, QLatin1Char('a')) << QString(10000, QLatin1Char('a')) << ""
                          << "";
}

void TestRecords::alternativeFields()
{
    QFETCH(QString, text);
    const Package p(text);
    // QTEST fetches the expected column itself, so only the input needs QFETCH.
    QTEST(p.name(), "name");
    QTEST(p.op(), "op");
    QTEST(p.dependVersion(), "version");
    QCOMPARE(p.status(), int(DEPENDS_UNDEFINED));
}

void TestRecords::constraintMatchesExpression_data()
{
    QTest::addColumn<QString>("text");
    // The list mixes valid forms with near misses such as a missing version, doubled parentheses,
    // single "<" or ">", and tabs or line feeds. There is no expected column because the test
    // computes the expected values from the expressions.
    const char *const texts[] = {
        "foo (>= 1.0)",      "foo(>=1)",     "foo ( << 2 )",      "foo (>=)",  "foo (<< )", "foo (>= 1) x",
        "foo (>= 1))",       "foo ((>= 1)",  "foo (= 1:2.0-1~b)", "foo (> 1)", "foo (<2)",  "foo (< =2)",
        "foo (bar)",         "foo (>= 1 2)", "foo (>= 1\t)",      "foo",       "",          "  ",
        "foo (>= 1) (<< 2)", "foo\t(>= 1)",  "foo (>= 1\n)"};
    for (const char *text : texts) {
        // The text doubles as the row name, so a failure report shows the input that caused it.
        QTest::newRow(text) << QString::fromLatin1(text);
    }
}

void TestRecords::constraintMatchesExpression()
{
    // The reader's fast path gives what the shared expressions give.
    QFETCH(QString, text);
    const Package p(text);
    const QRegularExpressionMatch name = EngineConstants::dependNameExpression().match(text);
    // Where an expression does not match, the field must be empty. Name and constraint are matched
    // separately, so a malformed constraint can still leave a usable name.
    QCOMPARE(p.name(), name.hasMatch() ? name.captured(QStringLiteral("package")) : QString());
    const QRegularExpressionMatch constraint = EngineConstants::constraintExpression().match(text);
    QCOMPARE(p.op(), constraint.hasMatch() ? constraint.captured(QStringLiteral("op")) : QString());
    QCOMPARE(p.dependVersion(),
             constraint.hasMatch() ? constraint.captured(QStringLiteral("version")) : QString());
}

void TestRecords::mergeRules_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("shown");

    QTest::newRow("other name ignored") << "a (>= 1)"
                                        << "b (<< 2)"
                                        << "a (>= 1)";
    QTest::newRow("takes constraint") << "a"
                                      << "a (>= 1)"
                                      << "a (>= 1)";
    // Merging in a package without a constraint adds nothing and does not loosen the one already
    // held.
    QTest::newRow("keeps constraint") << "a (>= 1)"
                                      << "a"
                                      << "a (>= 1)";
    QTest::newRow("both bounds") << "a (>= 1)"
                                 << "a (<< 2)"
                                 << "a (>= 1 & << 2)";
}

void TestRecords::mergeRules()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    Package p(first);
    p.merge(Package(second));
    QTEST(p.toString(), "shown");
}

void TestRecords::providers()
{
    Package p(QStringLiteral("mail-transport-agent"));
    Package unsatisfied(QStringLiteral("exim4"));
    unsatisfied.setStatus(DEPENDS_ERROR);
    // Clearing the providers also moves the status to DEPENDS_ERROR, and a satisfied provider
    // added later can raise it from there.
    p.clearProviders();
    QCOMPARE(p.status(), int(DEPENDS_ERROR));
    p.addProvider(unsatisfied);
    QCOMPARE(p.status(), int(DEPENDS_ERROR));
    Package satisfied(QStringLiteral("postfix"));
    satisfied.setStatus(DEPENDS_SUCCESS);
    p.addProvider(satisfied);
    QCOMPARE(p.status(), int(DEPENDS_SUCCESS));
    p.addProvider(unsatisfied); // never lowered
    QCOMPARE(p.status(), int(DEPENDS_SUCCESS));
    // The cast selects the pointer overload. A null pointer adds nothing, so the count of 3 comes
    // from the earlier calls; unsatisfied was added twice, which shows that duplicates are kept.
    p.addProvider(static_cast<const Package *>(nullptr));
    QCOMPARE(p.providers().size(), 3);
    Package pointed(QStringLiteral("sendmail"));
    pointed.setStatus(DEPENDS_SUCCESS);
    Package other(QStringLiteral("x"));
    // Here clearProviders() was not called first, and adding a satisfied provider by pointer
    // leaves the status undefined.
    other.addProvider(&pointed);
    QCOMPARE(other.status(), int(DEPENDS_UNDEFINED));
}

void TestRecords::packageInfoIdentity()
{
    PackageInfo a;
    a.name = QStringLiteral("foo");
    a.version = QStringLiteral("1.0");
    a.architecture = QStringLiteral("amd64");
    a.component = QStringLiteral("main");
    PackageInfo b = a;
    // Component and file path are not part of a package's identity, so changing them keeps a and b
    // equal.
    b.component = QStringLiteral("contrib");
    b.filePath = QStringLiteral("/x");
    QVERIFY(a == b);
    // Equal records need equal hashes, otherwise QSet could hold both and the size check below
    // would give 2.
    QCOMPARE(qHash(a), qHash(b));
    QCOMPARE(QSet<PackageInfo>({a, b}).size(), 1);
    b.version = QStringLiteral("1.1");
    QVERIFY(a != b);

    // A new record must start with defined values, since a stray status or signed flag would look
    // like a real result.
    const PackageInfoPtr fresh = QSharedPointer<PackageInfo>::create();
    QVERIFY(fresh->component.isEmpty());
    QVERIFY(fresh->section.isEmpty());
    QCOMPARE(fresh->dependsStatus, 0);
    QVERIFY(!fresh->isSigned);
}

void TestRecords::repoInfoEquality()
{
    RepoInfo a;
    a.name = QStringLiteral("r");
    a.codename = QStringLiteral("kavren");
    RepoInfo b = a;
    // The two flags do not count towards equality, whereas the components do.
    b.signWith = true;
    b.contents = true;
    QVERIFY(a == b);
    b.components = QStringLiteral("main");
    QVERIFY(a != b);
}

void TestRecords::validation_data()
{
    // The kind picks the function under test in validation(). Any value other than name, version,
    // pool or text falls through to isArchiveWord(), so a new kind needs its own branch there.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");

    QTest::newRow("name plain") << "name"
                                << "libfoo1.0+x-y" << true;
    QTest::newRow("name digit first") << "name"
                                      << "0ad" << true;
    QTest::newRow("name glob") << "name"
                               << "foo*" << false;
    QTest::newRow("name percent") << "name"
                                  << "fo%o" << false;
    // A leading hyphen is refused because a command-line tool could take the value for an option;
    // inside a name it is accepted, as in "libfoo1.0+x-y".
    QTest::newRow("name option") << "name"
                                 << "-rf" << false;
    QTest::newRow("name upper") << "name"
                                << "Foo" << false;
    QTest::newRow("name one char") << "name"
                                   << "a" << false;
    QTest::newRow("name paren") << "name"
                                << "a)" << false;
    QTest::newRow("version epoch") << "version"
                                   << "1:2.0-1~b1+deb12u1" << true;
    // Letters are accepted later in a version, as in "~b1", but not at its start.
    QTest::newRow("version letter") << "version"
                                    << "v1" << false;
    QTest::newRow("version blank") << "version"
                                   << "1 0" << false;
    QTest::newRow("version empty") << "version"
                                   << "" << false;
    QTest::newRow("word arch") << "word"
                               << "e2k-8c" << true;
    QTest::newRow("word component") << "word"
                                    << "non-free" << true;
    QTest::newRow("word slash") << "word"
                                << "main/x" << false;
    // Two dots in a row are refused in a word even between letters, while a pool path accepts
    // "a..b" as a segment.
    QTest::newRow("word dotdot") << "word"
                                 << "a..b" << false;
    QTest::newRow("word parent") << "word"
                                 << "../x" << false;
    QTest::newRow("word option") << "word"
                                 << "-x" << false;
    QTest::newRow("word empty") << "word"
                                << "" << false;
    QTest::newRow("pool file") << "pool"
                               << "pool/main/f/foo/foo_1.0_amd64.deb" << true;
    // Only a segment that is exactly ".." counts as a parent step, so dots at the start, middle or
    // end of a longer name pass.
    QTest::newRow("pool dots in a name") << "pool"
                                         << "pool/..x/a..b/c.." << true;
    QTest::newRow("pool parent") << "pool"
                                 << "../outside/secret.txt" << false;
    QTest::newRow("pool parent inside") << "pool"
                                        << "pool/../../x" << false;
    // This path would resolve to the repository root itself and is still refused: the presence of
    // the segment decides, not where the path leads.
    QTest::newRow("pool parent last") << "pool"
                                      << "pool/.." << false;
    QTest::newRow("pool absolute") << "pool"
                                   << "/etc/passwd" << false;
    QTest::newRow("pool empty") << "pool"
                                << "" << false;
    QTest::newRow("text version") << "text"
                                  << "1.0~rc1" << true;
    // Empty text is valid here, unlike an empty version, word or pool path.
    QTest::newRow("text empty") << "text"
                                << "" << true;
    QTest::newRow("text blank") << "text"
                                << "1.0 beta" << false;
    QTest::newRow("text tab") << "text"
                              << "1.0\t" << false;
    // A line feed would let one value start a second "Key: value" line in a line-based file.
    QTest::newRow("text line feed") << "text"
                                    << "1\nSignWith: yes" << false;
    // Blanks outside ASCII are refused too; building the character from its code keeps it visible
    // in the source.
    QTest::newRow("text no-break space") << "text" << QString(QChar(0x00a0)) << false;
    // U+007F is a control character but not white space, so a test for blanks alone would let it
    // through.
    QTest::newRow("text delete") << "text" << QString(QChar(0x7f)) << false;
}

void TestRecords::validation()
{
    QFETCH(QString, kind);
    QFETCH(QString, value);
    QFETCH(bool, valid);
    if (kind == QLatin1String("name")) {
        QCOMPARE(Validation::isPackageName(value), valid);
    } else if (kind == QLatin1String("version")) {
        QCOMPARE(Validation::isVersion(value), valid);
    } else if (kind == QLatin1String("pool")) {
        QCOMPARE(Validation::isRepositoryRelativePath(value), valid);
    } else if (kind == QLatin1String("text")) {
        QCOMPARE(Validation::isSingleWordText(value), valid);
    } else {
        QCOMPARE(Validation::isArchiveWord(value), valid);
    }
}

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc output
// is included below because a Q_OBJECT class defined in a .cpp file needs it in the same
// translation unit.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"

/*
 * Checks the program-wide helpers inside one QApplication: description and version, icon lookup,
 * stored window geometry, the help window and the about box. initTestCase calls nimbInit once, and
 * the later tests rely on the description, version and icon themes it leaves. Icon theme names are
 * global to the process, so cleanup puts the recorded ones back and closes leftover windows after
 * each test. Tests with a _data partner run once per row of its table. Geometry travels through
 * INI files in a temporary directory, and the about test looks at a modal box while the call that
 * opened it is still running.
 */
#include "platform/nimbaboutdialog.h"
#include "platform/nimbintegration.h"
#include "tests/support/messageboxdriver.h"

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

namespace {

// Both sides of a comparison pass through the same size and pixel format, so that comparing two
// QImages comes down to their pixels.
QImage rendered(const QIcon &icon)
{
    return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Compares each pixel with the top left one. A fully transparent image counts as one colour, and
// so does an empty one, for which the loops never run; that is how an icon that loads but draws
// nothing is caught.
bool isOneColour(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != image.pixel(0, 0)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

class TestNimbIntegration : public QObject
{
    Q_OBJECT
private slots:
    // QTest finds these slots by name: initTestCase runs once before the tests, cleanup after each
    // test function and each data row.
    void initTestCase();
    void cleanup();
    void descriptionAndVersion();
    void ownIconsWithoutTheme_data();
    void ownIconsWithoutTheme();
    void breezeIsTheFallbackTheme();
    void geometry_data();
    void geometry();
    void geometryPerWidgetName();
    void helpDoesNotBlock();
    void helpDoesNotKeepTheProgramRunning();
    void about_data();
    void about();

private:
    // Holds one settings file per geometry case and is deleted together with the test object.
    QTemporaryDir m_dir;
    // The two theme names as nimbInit left them, recorded so that cleanup can restore them.
    QString m_themeName;
    QString m_fallbackTheme;
};

void TestNimbIntegration::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Must come before nimbInit: until a description is set, the application name stands in for
    // it.
    QCOMPARE(nimbAppDescription(), QCoreApplication::applicationName());
    nimbInit("1.1.0+zu112", "Nimb admin repo");
    m_themeName = QIcon::themeName();
    m_fallbackTheme = QIcon::fallbackThemeName();
}

void TestNimbIntegration::cleanup()
{
    QIcon::setThemeName(m_themeName);
    QIcon::setFallbackThemeName(m_fallbackTheme);
    // The list is a copy, so closing windows while walking it does not disturb the loop. The help
    // window belongs to no test's scope and would otherwise stay open into the next test.
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        window->close();
    }
}

void TestNimbIntegration::descriptionAndVersion()
{
    QCOMPARE(nimbAppDescription(), QStringLiteral("Nimb admin repo"));
    // --version prints the application version.
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("1.1.0+zu112"));
    QCOMPARE(QIcon::fallbackThemeName(), QStringLiteral("breeze"));
}

void TestNimbIntegration::ownIconsWithoutTheme_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");
    QTest::newRow("program") << "nimb-admin-repo"
                             << "nimb-admin-repo.svg";
    QTest::newRow("alternatives") << "nimb-admin-alternatives"
                                  << "nimb-admin-alternatives.svg";
    // The program's own stands in for a server-database icon that no theme has.
    QTest::newRow("server-database") << "server-database"
                                     << "nimb-admin-repo.svg";
    // The key-manager button has no text: without KGpg's own icon it would be an empty square.
    QTest::newRow("kgpg") << "kgpg"
                          << "kgpg.svg";
}

void TestNimbIntegration::ownIconsWithoutTheme()
{
    QFETCH(QString, name);
    QFETCH(QString, file);
    // Neither the theme nor the fallback theme exists: only the program's own icons are left.
    QIcon::setThemeName(QStringLiteral("nimb-no-such-theme"));
    QIcon::setFallbackThemeName(QStringLiteral("nimb-no-such-fallback"));
    const QIcon icon = QIcon::fromTheme(name);
    QVERIFY2(!icon.isNull(), qPrintable(name));
    const QImage image = rendered(icon);
    // Checked before the comparison below: two blank images would be equal, and the test would
    // pass without any icon having been drawn.
    QVERIFY2(!isOneColour(image), "the icon draws nothing (is the Qt SVG plugin installed?)");
    // NIMB_SOURCE_DIR must name the source tree. When it is unset the path begins at /data/icons,
    // and the comparison has no proper icon to work with.
    const QIcon own(
        QStringLiteral("%1/data/icons/%2").arg(QString::fromLocal8Bit(qgetenv("NIMB_SOURCE_DIR")), file));
    QCOMPARE(image, rendered(own));
}

void TestNimbIntegration::breezeIsTheFallbackTheme()
{
    // As nimbInit left it (here the offscreen platform, which names no theme of its own), and a theme that
    // has none of the window's action icons: they come from breeze.
    for (const QString &theme : {m_themeName, QStringLiteral("hicolor")}) {
        // Only the theme changes here. The fallback stays as nimbInit set it, which holds because
        // cleanup restores it after the tests that replace it.
        QIcon::setThemeName(theme);
        for (const char *name :
             {"document-open", "archive-insert", "application-pgp-signature", "server-database"}) {
            QVERIFY2(!QIcon::fromTheme(QString::fromLatin1(name)).isNull(),
                     qPrintable(theme + QLatin1Char(' ') + QLatin1String(name)));
        }
    }
}

void TestNimbIntegration::geometry_data()
{
    QTest::addColumn<QByteArray>("stored"); // "save": stored by nimbSaveGeometry; else stored as it stands
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<bool>("withWindowState");
    QTest::addColumn<QRect>("expected"); // null: the saved geometry
    QTest::addColumn<bool>("expectMaximized");

    // Must equal the default rectangle that geometry() passes to nimbRestoreGeometry, since the
    // first two rows expect exactly that one back.
    const QRect defaultRect(100, 100, 1000, 500);
    QTest::newRow("nothing stored") << QByteArray() << false << true << defaultRect << false;
    QTest::newRow("garbage stored") << QByteArray("not a geometry") << false << true << defaultRect << false;
    QTest::newRow("round trip") << QByteArray("save") << false << true << QRect() << false;
    QTest::newRow("maximized, with state") << QByteArray("save") << true << true << QRect() << true;
    // The window is saved maximized but restored without its window state, so it must come back
    // unmaximized, at its normal size.
    QTest::newRow("maximized, normal only") << QByteArray("save") << true << false << QRect() << false;
}

void TestNimbIntegration::geometry()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, maximized);
    QFETCH(bool, withWindowState);
    QFETCH(QRect, expected);
    QFETCH(bool, expectMaximized);

    // Named after the row, for instance "round trip.conf", so that no row reads what another one
    // stored.
    const QString file =
        m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".conf"));
    QRect saved;
    {
        // This scope ends the saving window and its settings object before new ones are made for
        // restoring, much like two runs of a program.
        QSettings settings(file, QSettings::IniFormat);
        if (stored == "save") {
            QMainWindow window;
            // The object name is part of the settings key, here geometry/MainWindow, so the
            // restoring window below must carry the same one.
            window.setObjectName(QStringLiteral("MainWindow"));
            window.setGeometry(130, 140, 420, 310);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // Read back after the window is exposed, because the window system may adjust what was
            // asked for, and before maximizing, so that it is the normal geometry.
            saved = window.geometry();
            if (maximized) {
                window.showMaximized();
                // Maximizing may take effect only after events are handled, and saving earlier
                // could store the normal state.
                QTRY_VERIFY(window.isMaximized());
            }
            nimbSaveGeometry(&window, settings, true);
        } else if (!stored.isEmpty()) {
            settings.setValue(QStringLiteral("geometry/MainWindow"), stored);
        }
    }
    // A null rectangle in the table means that the values only known after saving are expected.
    if (expected.isNull()) {
        expected = saved;
    }

    QSettings settings(file, QSettings::IniFormat);
    QMainWindow window;
    window.setObjectName(QStringLiteral("MainWindow"));
    nimbRestoreGeometry(&window, settings, QRect(100, 100, 1000, 500), withWindowState);
    QCOMPARE(window.isMaximized() || window.windowState().testFlag(Qt::WindowMaximized), expectMaximized);
    if (!expectMaximized) {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (!maximized) {
            QCOMPARE(window.geometry(), expected);
        } else {
            // After a maximized save only the size of the normal geometry is compared; its
            // position is left open.
            QCOMPARE(window.normalGeometry().size(), saved.size());
        }
    }
}

void TestNimbIntegration::geometryPerWidgetName()
{
    const QString file = m_dir.filePath(QStringLiteral("names.conf"));
    QSettings settings(file, QSettings::IniFormat);
    QWidget first;
    first.setObjectName(QStringLiteral("first"));
    first.setGeometry(10, 20, 300, 200);
    nimbSaveGeometry(&first, settings, true);

    // Another widget keeps its own place: it does not take the first one's geometry.
    QWidget second;
    second.setObjectName(QStringLiteral("second"));
    // The same settings object already holds geometry/first, yet nothing is stored under "second",
    // so the default rectangle must be applied.
    nimbRestoreGeometry(&second, settings, QRect(50, 60, 400, 250), true);
    QCOMPARE(second.geometry(), QRect(50, 60, 400, 250));
    QVERIFY(settings.contains(QStringLiteral("geometry/first")));
}

void TestNimbIntegration::helpDoesNotBlock()
{
    // nimbHelpShow returns while its window is open: the test goes on and finds it shown.
    nimbHelpShow(QString());
    const auto windows = QApplication::topLevelWidgets();
    QDialog *window = nullptr;
    for (QWidget *w : windows) {
        if (w->objectName() == QLatin1String("nimbHelpWindow")) {
            QVERIFY2(!window, "one help window");
            // The cast gives null for a widget that is not a QDialog, which the check after the
            // loop then reports.
            window = qobject_cast<QDialog *>(w);
        }
    }
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QVERIFY(!window->isModal());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(window->windowTitle().contains(QStringLiteral("Nimb admin repo")));
    auto *text = window->findChild<QPlainTextEdit *>(QStringLiteral("nimbHelpText"));
    QVERIFY(text);
    QVERIFY(text->isReadOnly());
    QVERIFY(text->toPlainText().startsWith(QStringLiteral("Nimb admin repo ")));

    // A second call shows the same window, at the topic asked for.
    nimbHelpShow(QStringLiteral("Publication (menu Publication)"));
    int helpWindows = 0;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // The condition adds 1 for each visible window of that name and 0 for the others.
        helpWindows += w->objectName() == QLatin1String("nimbHelpWindow") && w->isVisible();
    }
    QCOMPARE(helpWindows, 1);
    // Read through the text widget found earlier, which also shows that the second call moved the
    // cursor in the same window.
    QVERIFY(text->textCursor().block().text().startsWith(QStringLiteral("Publication")));

    // Closed, it is gone; the next call makes it anew.
    QPointer<QDialog> closed(window);
    window->close();
    QTRY_VERIFY(!closed);
    nimbHelpShow(QString());
    bool shownAgain = false;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        shownAgain |= w->objectName() == QLatin1String("nimbHelpWindow") && w->isVisible();
    }
    QVERIFY(shownAgain);
}

void TestNimbIntegration::helpDoesNotKeepTheProgramRunning()
{
    // The program's event loop ends when its main window closes, though the help window is still open
    // (else the program would live on without a window of its own, its settings never saved).
    QMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    nimbHelpShow(QString());
    // Queued before exec(), which blocks, so the close happens once the loop is running.
    QTimer::singleShot(0, &window, &QWidget::close);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    // If the help window kept the loop alive, this would end it after 5 s with code 1, so that the
    // comparison below fails instead of the test hanging.
    connect(&giveUp, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    giveUp.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
}

void TestNimbIntegration::about_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("firstYear");
    QTest::addColumn<int>("lastYear");
    QTest::addColumn<QString>("expectedTitle");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<int>("flags");

    // What the main window passes.
    QTest::newRow("window") << QString() << QString() << QString() << -1 << 2020 << "About Nimb admin repo"
                            << "Nimb admin repo\nVersion 1.1.0+zu112\n\nCopyright \u00a9 2020"
                            << int(Qt::Dialog);
    QTest::newRow("span and text") << QString() << QString() << "Keeps repositories." << 2018 << 2020
                                   << "About Nimb admin repo"
                                   << "Nimb admin repo\nVersion 1.1.0+zu112\n\nKeeps repositories.\n\n"
                                      "Copyright \u00a9 2018-2020"
                                   << int(Qt::Dialog);
    // Data, never markup.
    QTest::newRow("own name, plain") << "<b>Tool</b>"
                                     << "2.0" << QString() << -1 << -1 << "About <b>Tool</b>"
                                     << "<b>Tool</b>\nVersion 2.0" << int(Qt::Dialog);
    // A widget type would make it a child drawn inside its parent: it stays a dialog window.
    QTest::newRow("no window type") << QString() << QString() << QString() << -1 << -1
                                    << "About Nimb admin repo"
                                    << "Nimb admin repo\nVersion 1.1.0+zu112" << int(Qt::Widget);
}

void TestNimbIntegration::about()
{
    QFETCH(QString, name);
    QFETCH(QString, version);
    QFETCH(QString, text);
    QFETCH(int, firstYear);
    QFETCH(int, lastYear);
    QFETCH(QString, expectedTitle);
    QFETCH(QString, expectedText);
    QFETCH(int, flags);

    QWidget parent;
    parent.show();
    // Both start with values other than the expected ones, so the test also fails if the timer
    // finds no modal widget.
    Qt::WindowModality modality = Qt::NonModal;
    Qt::WindowType type = Qt::Widget;
    // Queued before the call because it has to run while the box is open. The locals it writes to
    // by reference are still alive then.
    QTimer::singleShot(0, this, [&modality, &type] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            modality = modal->windowModality();
            type = modal->windowType();
        }
    });
    MessageBoxDriver boxes;
    NimbAboutDialog::about(&parent, name, version, text, firstYear, lastYear, Qt::WindowFlags(flags));
    QCOMPARE(boxes.shown().size(), 1);
    const ShownMessageBox box = boxes.shown().first();
    QCOMPARE(box.title, expectedTitle);
    QCOMPARE(box.text, expectedText);
    QCOMPARE(box.textFormat, Qt::PlainText);
    QCOMPARE(box.parent.data(), &parent);
    QCOMPARE(modality, Qt::ApplicationModal);
    QCOMPARE(type, Qt::Dialog);
}

// Creates a full QApplication, which the widgets in these tests need.
QTEST_MAIN(TestNimbIntegration)
#include "tst_nimbintegration.moc"

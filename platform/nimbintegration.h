#pragma once

#include <QRect>
#include <QString>

class QSettings;
class QWidget;

// The desktop integration layer: the application's description, its help, and window geometry kept in the
// settings. Call nimbInit once, right after the application object exists.

// Records the version (also the application version that --version prints) and the title, which
// nimbAppDescription returns from then on. Sets up the icons: breeze is the fallback icon theme, and the
// program's own icons ("nimb-admin-repo", "nimb-admin-alternatives", and "nimb-admin-repo" in place of a
// missing "server-database") are found even when no theme has them.
void nimbInit(const char *version, const char *title);

// The title given to nimbInit; the application name before that.
QString nimbAppDescription();

// Shows the application's help in a window of its own and returns at once; a second call brings the same
// window to the front. A non-empty topic scrolls to the first line that names it.
void nimbHelpShow(const QString &topic);

// Gives the widget its geometry stored in the settings (key "geometry/" followed by the widget's object name,
// or its class name when it has none), or defaultRect when none is stored or the stored one cannot be
// restored. With withWindowState set, a window stored maximized or full screen comes back so; cleared, it
// gets its normal geometry only.
void nimbRestoreGeometry(QWidget *widget, QSettings &settings, const QRect &defaultRect,
                         bool withWindowState);

// Stores the widget's geometry (its normal geometry and its window state) where nimbRestoreGeometry looks
// for it. The flag is that of nimbRestoreGeometry: what is restored is chosen there.
void nimbSaveGeometry(QWidget *widget, QSettings &settings, bool withWindowState);

#pragma once

#include <QString>
#include <Qt>

class QWidget;

// The about box of the desktop integration layer.
class NimbAboutDialog
{
public:
    // Shows the about box modally and returns when the user closes it. It names the application
    // (nimbAppDescription(), or name when that is not empty) and its version (the application version, or
    // version when not empty), then text when not empty, then the copyright years: "firstYear-lastYear", or
    // lastYear alone when firstYear is -1 or not before it (no line when lastYear is -1 too).
    static void about(QWidget *parent, const QString &name, const QString &version, const QString &text,
                      int firstYear, int lastYear, Qt::WindowFlags flags);
};

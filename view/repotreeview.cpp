#include "view/repotreeview.h"

#include <QDragEnterEvent>
#include <QMimeData>

RepoTreeView::RepoTreeView(QWidget *parent)
    : QTreeView(parent)
{
}

QStringList RepoTreeView::debFiles(const QMimeData *data)
{
    if (!data || !data->formats().contains(QStringLiteral("text/uri-list"))) {
        return QStringList();
    }
    const QStringList lines = data->text().split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    // The wildcard "*.deb" only has to match somewhere in a line: every line with ".deb" in it. Lines stay
    // as they are (no decoding, no trimming).
    QStringList files;
    for (const QString &line : lines) {
        if (line.contains(QLatin1String(".deb"), Qt::CaseSensitive)) {
            files.append(line);
        }
    }
    return files;
}

void RepoTreeView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!debFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void RepoTreeView::dragMoveEvent(QDragMoveEvent *event)
{
    event->acceptProposedAction();
}

void RepoTreeView::dragLeaveEvent(QDragLeaveEvent *event)
{
    event->accept();
}

void RepoTreeView::dropEvent(QDropEvent *event)
{
    QStringList files = debFiles(event->mimeData());
    for (QString &file : files) {
        file.remove(QStringLiteral("file://"), Qt::CaseSensitive);
    }
    emit addPackages(files);
    event->acceptProposedAction();
}

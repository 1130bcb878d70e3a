#include "view/repotreeview.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>

RepoTreeView::RepoTreeView(QWidget *parent)
    : QTreeView(parent)
{
    // Every row is an icon and one line of text. With uniform heights a change of 60,000 rows (a dependency
    // check) or their first layout does not ask the delegate for the size of each row.
    setUniformRowHeights(true);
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

QStringList RepoTreeView::localDebFiles(const QMimeData *data)
{
    if (!data || !data->hasUrls()) {
        return QStringList();
    }
    QStringList files;
    const QList<QUrl> urls = data->urls();
    for (const QUrl &url : urls) {
        if (!url.isLocalFile()) {
            continue;
        }
        const QString file = url.toLocalFile();
        if (file.contains(QLatin1String(".deb"), Qt::CaseSensitive)) {
            files.append(file);
        }
    }
    return files;
}

void RepoTreeView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!localDebFiles(event->mimeData()).isEmpty()) {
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
    const QStringList files = localDebFiles(event->mimeData());
    if (files.isEmpty()) {
        return;
    }
    emit addPackages(files);
    event->acceptProposedAction();
}

#pragma once

#include <QStringList>
#include <QTreeView>

class QMimeData;

// The package tree of a repository tab. It accepts package files dragged from a file manager and hands
// their paths on with addPackages.
class RepoTreeView : public QTreeView
{
    Q_OBJECT
public:
    explicit RepoTreeView(QWidget *parent = nullptr);

    // The lines of a drag's text that name a package file; empty unless the drag offers "text/uri-list".
    static QStringList debFiles(const QMimeData *data);
    // The local files of a drag's URL list (percent-decoded, no line ends) whose names contain ".deb";
    // URLs of other schemes are skipped. This is what a drop on the tree or the main window adds.
    static QStringList localDebFiles(const QMimeData *data);

signals:
    void addPackages(QStringList packagesList);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

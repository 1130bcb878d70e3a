#pragma once

#include "engine/publicationpaths.h"
#include "engine/repoinfo.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QLineEdit;
class QRegularExpressionValidator;

namespace Ui {
class NewRepoDialog;
}

// "Repository creation": the parent directory, the name and the conf/distributions fields of one
// repository, for creating it, changing it (edit mode) or importing into it. The dialog only collects and
// checks the input; the caller reads repoInfo() and repoFullPath() after Accepted and does the work.
// In edit mode a published repository cannot be changed: the dialog opens locked, with only Cancel.
class NewRepoDialog : public QDialog
{
    Q_OBJECT
public:
    explicit NewRepoDialog(bool editMode, QWidget *parent = nullptr);
    ~NewRepoDialog() override;

    // The directory of "architectures.conf" and "components.conf", whose lines the constructor offers as
    // items; "/etc/nimb-admin-repo" unless set.
    static QString confDirectory();
    static void setConfDirectory(const QString &directory);

    // Where the publication state is read from; the machine's own unless set.
    void setPublicationPaths(const PublicationPaths &paths);

    void setRepoInfo(const RepoInfo &info);
    // The parent directory of the repository.
    void setRepoPath(const QString &path);
    // The record as the fields say; architectures and components trimmed.
    RepoInfo repoInfo() const;
    // "<path field>/<name field>", as typed.
    QString repoFullPath() const;
    // The user answered Yes to replacing the existing directory at repoFullPath() (and, for a published
    // one, to the overwrite warning): the confirmation the engine wants before it removes that directory.
    bool replaceConfirmed() const { return m_replaceConfirmed; }

public slots:
    // Checks the input (see the .cpp) and closes as accepted only when it passes.
    void accept() override;
    // Shows the locked face for a published repository in edit mode, else hides the message row.
    int exec() override;

private slots:
    void showSelectDirDialog();
    void startKGpg();
    void trimmedArchString();
    void trimmedComponentsString();

private:
    // True when a repository published on this machine (HTTP or FTP) has this directory; both sides are
    // compared cleaned and, where they exist, with links resolved.
    bool isRepoPublished(const QString &path) const;
    // The lines of a text file, trimmed, blank lines dropped; empty when it cannot be read.
    static QStringList readConfLines(const QString &filePath);
    // The first field whose value cannot go into conf/distributions or a path, as a warning; empty when
    // every field is fine.
    QString fieldRefusal() const;
    void warn(const QString &text);

    std::unique_ptr<Ui::NewRepoDialog> m_ui;
    QList<QLineEdit *> m_requiredFields;
    QRegularExpressionValidator *m_nameValidator = nullptr;
    bool m_editMode = false;
    // exec() found the repository published: nothing may be accepted.
    bool m_locked = false;
    bool m_replaceConfirmed = false;
    RepoInfo m_repoInfo;
    QString m_repoPath;
    PublicationPaths m_publicationPaths;
};

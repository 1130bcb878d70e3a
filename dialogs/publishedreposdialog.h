#pragma once

#include "engine/publishedrepo.h"

#include <QDialog>
#include <QList>

#include <memory>

class PublishedReposModel;

namespace Ui {
class PublishedReposDialog;
}

// "Published repos": every repository published on this machine with a check box; the ones the user
// unchecks are to be unpublished by the caller after Accepted. Changes nothing itself.
class PublishedReposDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PublishedReposDialog(QWidget *parent = nullptr);
    ~PublishedReposDialog() override;

    void setPublishedRepos(const QList<PublishedRepo> &repos);
    // The repositories to unpublish.
    QList<PublishedRepo> uncheckedRepos() const;

private:
    std::unique_ptr<Ui::PublishedReposDialog> m_ui;
    PublishedReposModel *m_model = nullptr;
};

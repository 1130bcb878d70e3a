/*
 * Puts a PublishedReposModel behind a tree view and forwards the caller's list in and the
 * unchecked records out; the check states live in the model alone.
 */
#include "dialogs/publishedreposdialog.h"

#include "dialogs/publishedreposmodel.h"

#include "ui_publishedreposdialog.h"

#include <QHeaderView>

PublishedReposDialog::PublishedReposDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::PublishedReposDialog>())
    , m_model(new PublishedReposModel(this))
{
    m_ui->setupUi(this);
    // The view does not own the model; the dialog does, as its parent.
    m_ui->m_publishedReposTreeView->setModel(m_model);
    m_ui->m_publishedReposTreeView->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
}

PublishedReposDialog::~PublishedReposDialog() = default;

void PublishedReposDialog::setPublishedRepos(const QList<PublishedRepo> &repos)
{
    m_model->setPublishedRepos(repos);
}

QList<PublishedRepo> PublishedReposDialog::uncheckedRepos() const
{
    return m_model->uncheckedRepos();
}

/*
 * Shows an ExternalReposModel in a tree view and passes lists and aliases straight through to it.
 * The model holds the edits as they are made, so the getters need no step that collects them from
 * the view.
 */
#include "dialogs/editexternalreposdialog.h"

#include "dialogs/externalreposmodel.h"
#include "dialogs/repoaliasdelegate.h"

#include "ui_editexternalreposdialog.h"

#include <QHeaderView>

EditExternalReposDialog::EditExternalReposDialog(QWidget *parent)
    : QDialog(parent)
    , m_model(std::make_unique<ExternalReposModel>())
    , m_ui(std::make_unique<Ui::EditExternalReposDialog>())
{
    m_ui->setupUi(this);
    QTreeView *view = m_ui->m_externalReposTreeView;
    view->setModel(m_model.get());
    view->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The view does not take ownership of a delegate, so the view is made its parent and deletes
    // it.
    view->setItemDelegateForColumn(1, new RepoAliasDelegate(view));
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
}

// The form (and with it the view) goes before the model it shows.
EditExternalReposDialog::~EditExternalReposDialog()
{
    // The view is a child widget, deleted by the base class after the members, so it lets go of
    // the model while both exist.
    m_ui->m_externalReposTreeView->setModel(nullptr);
}

void EditExternalReposDialog::setRepos(const QStringList &repos)
{
    m_model->setRepos(repos);
}

void EditExternalReposDialog::setEnabledRepos(const QStringList &repos)
{
    m_model->setEnabledRepos(repos);
}

void EditExternalReposDialog::setAliases(const QMap<QString, QString> &aliases)
{
    m_model->setAliases(aliases);
}

QMap<QString, QString> EditExternalReposDialog::aliases() const
{
    return m_model->aliases();
}

QStringList EditExternalReposDialog::enabledRepos() const
{
    return m_model->enabledRepos();
}

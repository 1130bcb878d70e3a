#pragma once

#include <QDialog>
#include <QMap>
#include <QStringList>

#include <memory>

class ExternalReposModel;

namespace Ui {
class EditExternalReposDialog;
}

// "Edit external repos": which of the machine's apt sources are enabled, and their aliases. Filled through
// the setters before exec(); the getters are read only after the dialog was accepted.
class EditExternalReposDialog : public QDialog
{
    Q_OBJECT
public:
    explicit EditExternalReposDialog(QWidget *parent = nullptr);
    ~EditExternalReposDialog() override;

    void setRepos(const QStringList &repos);
    void setEnabledRepos(const QStringList &repos);
    void setAliases(const QMap<QString, QString> &aliases);
    QMap<QString, QString> aliases() const;
    QStringList enabledRepos() const;

private:
    std::unique_ptr<ExternalReposModel> m_model;
    std::unique_ptr<Ui::EditExternalReposDialog> m_ui;
};

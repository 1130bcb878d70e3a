#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class ParametersDialog;
}

// "Parametrs": whether the package tree shows versions, and the signing key of the current repository.
class ParametersDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ParametersDialog(QWidget *parent = nullptr);
    ~ParametersDialog() override;

    void setShowPkgVersion(bool show);
    bool showPkgVersion() const;

    // Selects the key with that id; an id no listed key has (the empty one included) selects none.
    void setSignKeyId(const QString &keyId);
    // The id of the selected key; empty when none is selected.
    QString signKeyId() const;

    // Shows the key choice only where signing is available.
    void setGpgKeysVisible(const bool &visible);

private:
    std::unique_ptr<Ui::ParametersDialog> m_ui;
};

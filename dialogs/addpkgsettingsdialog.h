#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class AddPkgSettingsDialog;
}

// "Package add settings": the component that receives added packages, whether they are signed, whether
// their dependencies are checked, and whether the dialog is shown again. Changes nothing itself.
class AddPkgSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AddPkgSettingsDialog(QWidget *parent = nullptr);
    ~AddPkgSettingsDialog() override;

    // Appends the item "default" (no particular component), then one item per part of `components` split
    // at every blank, empty parts kept.
    void setComponents(const QString &components);
    // Makes current the first item that reads exactly `component`; the default item when the component is
    // empty or no item reads so.
    void setComponent(const QString &component);
    // The current item's text; empty for the default item (each package then keeps its own component).
    QString component() const;

    void setSignPackage(bool sign);
    bool signPackage() const;
    void setCheckDepends(bool check);
    bool checkDepends() const;
    void setShowDialog(bool show);
    bool showDialog() const;

    // Shows the signing choice only where signing is available; hidden, it keeps its state.
    void setSignVisible(const bool &visible);

private:
    std::unique_ptr<Ui::AddPkgSettingsDialog> m_ui;
    const QString m_defaultText;
};

#pragma once

#include <QStringList>
#include <QWidget>

#include <memory>

namespace Ui {
class GpgKeysWidget;
}

// The choice of the signing key: a combo box of the user's signing keys (text: the key entry "name [id]",
// Qt::UserRole: the id) and a button that starts KGpg. The keys are listed once, at construction, on a
// worker thread; the constructor waits for them in a local event loop that holds back user input.
class GpgKeysWidget : public QWidget
{
    Q_OBJECT
public:
    explicit GpgKeysWidget(QWidget *parent = nullptr);
    ~GpgKeysWidget() override;

    // Replaces the items by `keys` (key entries, in order); afterwards no key is current.
    void setKeys(const QStringList &keys);
    // Makes current the first key whose id is `keyId` (exact, case-sensitive); none when no key has it.
    void setCurrentKeyId(const QString &keyId);
    // The id of the current key; empty when none is current.
    QString currentKeyId() const;

private slots:
    void startKGpg();

private:
    std::unique_ptr<Ui::GpgKeysWidget> m_ui;
};

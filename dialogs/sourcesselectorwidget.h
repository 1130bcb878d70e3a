#pragma once

#include <QDialog>
#include <QStringList>

#include <memory>

class QCheckBox;

namespace Ui {
class SourcesSelectorWidget;
}

// "Select sources": the apt sources an upgrade may take newer versions from, each with a check box, all
// checked at first. OK with none checked tells the user so and rejects the dialog.
class SourcesSelectorWidget : public QDialog
{
    Q_OBJECT
public:
    explicit SourcesSelectorWidget(QWidget *parent = nullptr);
    ~SourcesSelectorWidget() override;

    void setSources(const QStringList &sources);
    // The checked sources, in row order.
    QStringList selectedSources() const;
    // Some row is unchecked (false for an empty table).
    bool hasUncheckedSources() const;

public slots:
    void accept() override;

private:
    QCheckBox *rowCheckBox(int row) const;

    std::unique_ptr<Ui::SourcesSelectorWidget> m_ui;
    QStringList m_sources;
};

#pragma once

#include "dialogs/packagesearcher.h"
#include "engine/packageinfo.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QWidget>

#include <memory>

namespace Ui {
class SearchPackageWidget;
}

// A search line and the table of what the search found: package, architecture, version and source (its
// alias where it has one). Searching begins once the user pauses typing; an edit ends the running search.
class SearchPackageWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SearchPackageWidget(QWidget *parent = nullptr);
    ~SearchPackageWidget() override;

    void setSearchFilters(const QSet<QString> &architectures, const QSet<QString> &sources,
                          const QMap<QString, QString> &aliases);
    // One record per row with a selected cell, read back from the row: name, architecture, version, source.
    QList<PackageInfo> selectedPackages() const;

private slots:
    void updateTableWidget(QList<PackageInfo> packages);

private:
    PackageSearcher m_searcher;
    std::unique_ptr<Ui::SearchPackageWidget> m_ui;
};

#pragma once

#include <QMap>
#include <QWidget>

class QLabel;
class RepoModel;

// Below the package tree: how many packages are in each dependency state and how many there are in all.
// Additions and removals move the counts; a change or the end of a repository change recounts the model,
// once for all the changes that arrive together.
class PackageStatusLine : public QWidget
{
    Q_OBJECT
public:
    explicit PackageStatusLine(QWidget *parent = nullptr);

    void setModel(RepoModel *model);
    // The counts shown (0 for a state without a label).
    int count(int status) const { return m_counts.value(status); }
    int total() const;
    QString totalText() const;

public slots:
    void addPackage(int status);
    void removePackage(int status);
    void update();

private:
    void scheduleRender();
    void render();
    void recount();

    RepoModel *m_model = nullptr;
    QLabel *m_totalLabel;
    QMap<int, QLabel *> m_labels;
    QMap<int, int> m_counts;
    bool m_renderPosted = false;
    bool m_recountPosted = false;
};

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
    int count(int status) const
    {
        const int *slot = countSlot(status);
        return slot ? *slot : 0;
    }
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
    // The count of a state (-1, 0 or 1), or null for any other state.
    int *countSlot(int status) { return status >= -1 && status <= 1 ? &m_counts[status + 1] : nullptr; }
    const int *countSlot(int status) const
    {
        return status >= -1 && status <= 1 ? &m_counts[status + 1] : nullptr;
    }

    RepoModel *m_model = nullptr;
    QLabel *m_totalLabel;
    QMap<int, QLabel *> m_labels;
    int m_counts[3] = {0, 0, 0};
    bool m_renderPosted = false;
    bool m_recountPosted = false;
};

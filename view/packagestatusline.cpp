/*
 * Shows how many packages a RepoModel holds in each dependency state, driven by that model's
 * signals. An addition or removal moves one count and posts a redraw; a change posts a recount,
 * which walks the model's package rows from scratch and redraws at once. The two posted flags
 * merge a burst of signals into one queued call, so the labels trail the model until the event
 * loop runs.
 */
#include "view/packagestatusline.h"

#include "engine/enginetypes.h"
#include "view/repomodel.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace {

QLabel *iconLabel(const QString &name, QWidget *parent)
{
    QLabel *label = new QLabel(parent);
    label->setPixmap(QIcon::fromTheme(name).pixmap(24, 24));
    return label;
}

} // namespace

PackageStatusLine::PackageStatusLine(QWidget *parent)
    : QWidget(parent)
    , m_totalLabel(new QLabel(this))
{
    QVBoxLayout *layout = new QVBoxLayout(this);
    QHBoxLayout *counts = new QHBoxLayout;
    const QList<QPair<int, QString>> states = {{DEPENDS_UNDEFINED, QStringLiteral("dialog-question")},
                                               {DEPENDS_ERROR, QStringLiteral("dialog-close")},
                                               {DEPENDS_SUCCESS, QStringLiteral("dialog-ok-apply")}};
    for (const auto &state : states) {
        counts->addWidget(iconLabel(state.second, this));
        QLabel *count = new QLabel(QStringLiteral("0"), this);
        count->setObjectName(QStringLiteral("count%1").arg(state.first));
        counts->addWidget(count);
        m_labels.insert(state.first, count);
    }
    layout->addLayout(counts);
    m_totalLabel->setObjectName(QStringLiteral("total"));
    layout->addWidget(m_totalLabel);
    setMaximumWidth(300);
    // The total label has no text before the first render, so this one is made directly instead of
    // being posted.
    render();
}

void PackageStatusLine::setModel(RepoModel *model)
{
    if (m_model) {
        // Without this the previous model would go on moving the counts beside the new one.
        disconnect(m_model, nullptr, this, nullptr);
    }
    m_model = model;
    if (!model) {
        return;
    }
    connect(model, &RepoModel::packageAdded, this, &PackageStatusLine::addPackage);
    connect(model, &RepoModel::packageChanged, this, &PackageStatusLine::update);
    connect(model, &RepoModel::packageRemoved, this, &PackageStatusLine::removePackage);
    connect(model, &RepoModel::updateStatusLine, this, &PackageStatusLine::update);
}

int PackageStatusLine::total() const
{
    return m_counts[0] + m_counts[1] + m_counts[2];
}

QString PackageStatusLine::totalText() const
{
    const int n = total();
    // n is used twice: tr() picks the plural form of the translation by it, and arg() puts it in
    // place of %1.
    return tr("Total: %1 package(s)", "", n).arg(n);
}

void PackageStatusLine::addPackage(int status)
{
    // A state without a label is not counted, in its label or in the total.
    int *slot = countSlot(status);
    if (!slot) {
        return;
    }
    ++*slot;
    scheduleRender();
}

void PackageStatusLine::removePackage(int status)
{
    int *slot = countSlot(status);
    // A count at 0 stays there, so a removal that was never counted cannot make it negative.
    if (!slot || *slot == 0) {
        return;
    }
    --*slot;
    scheduleRender();
}

void PackageStatusLine::update()
{
    // Every change of a dependency check arrives on its own: one recount after them all.
    if (m_recountPosted) {
        return;
    }
    m_recountPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the recount, so an update() that comes later posts a new one.
            m_recountPosted = false;
            recount();
        },
        Qt::QueuedConnection);
}

void PackageStatusLine::recount()
{
    std::fill(std::begin(m_counts), std::end(m_counts), 0);
    if (m_model) {
        const QList<QModelIndex> rows = RepoModel::leafIndexes(m_model, QModelIndex());
        for (const QModelIndex &row : rows) {
            if (int *slot = countSlot(row.data(RepoModel::StatusRole).toInt())) {
                ++*slot;
            }
        }
    }
    render();
}

void PackageStatusLine::scheduleRender()
{
    if (m_renderPosted) {
        return;
    }
    m_renderPosted = true;
    QMetaObject::invokeMethod(
        this, [this] { render(); }, Qt::QueuedConnection);
}

void PackageStatusLine::render()
{
    // Cleared here because recount() also renders directly; a render still queued then only sets
    // the current texts again.
    m_renderPosted = false;
    for (auto it = m_labels.constBegin(); it != m_labels.constEnd(); ++it) {
        it.value()->setText(QString::number(count(it.key())));
    }
    m_totalLabel->setText(totalText());
}

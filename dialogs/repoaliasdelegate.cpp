#include "dialogs/repoaliasdelegate.h"

#include "dialogs/externalreposmodel.h"
#include "engine/engineconstants.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpressionValidator>

namespace {

// The alias pattern, with an empty text taken as it is: a cleared alias is stored as no alias. (The view
// commits an editor's text only when its validator accepts it, and the pattern alone calls an empty text
// unfinished.)
class AliasValidator : public QRegularExpressionValidator
{
public:
    explicit AliasValidator(QObject *parent)
        : QRegularExpressionValidator(QRegularExpression(QStringLiteral("[a-z|A-Z|0-9|_|-]+")), parent)
    {
    }
    State validate(QString &input, int &position) const override
    {
        return input.isEmpty() ? Acceptable : QRegularExpressionValidator::validate(input, position);
    }
};

} // namespace

RepoAliasDelegate::RepoAliasDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

QWidget *RepoAliasDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                         const QModelIndex &index) const
{
    Q_UNUSED(option)
    Q_UNUSED(index)
    auto *editor = new QLineEdit(parent);
    editor->setFrame(false);
    return editor;
}

void RepoAliasDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *line = qobject_cast<QLineEdit *>(editor);
    if (!line) {
        return;
    }
    line->setValidator(new AliasValidator(line));
    line->setText(index.data(Qt::DisplayRole).toString());
}

void RepoAliasDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                     const QModelIndex &index) const
{
    auto *line = qobject_cast<QLineEdit *>(editor);
    if (!line || m_refusing) {
        return;
    }
    const QString oldAlias = index.data(Qt::DisplayRole).toString();
    const QString newAlias = line->text();
    if (newAlias == oldAlias) {
        return;
    }
    QString error;
    auto *repos = qobject_cast<ExternalReposModel *>(model);
    const QStringList used = repos ? repos->aliases().values() : QStringList();
    // An empty alias is no alias: several sources may be without one.
    if (!newAlias.isEmpty() && used.contains(newAlias)) {
        error = tr("Alias %1 already exists, please rename it.").arg(newAlias);
    } else if (newAlias == EngineConstants::localSourceKey || newAlias == tr("Local")) {
        error = tr("Alias %1 reserved, please rename it.").arg(newAlias);
    }
    if (!error.isEmpty()) {
        m_refusing = true;
        QMessageBox::warning(nullptr, tr("Error"), error, QMessageBox::Ok);
        m_refusing = false;
        return;
    }
    model->setData(index, newAlias, Qt::EditRole);
}

void RepoAliasDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                             const QModelIndex &index) const
{
    Q_UNUSED(index)
    editor->setGeometry(option.rect);
}

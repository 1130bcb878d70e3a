#include "dialogs/addpackagedialog.h"

#include "engine/reposhell.h"

#include "ui_addpackagedialog.h"

#include <QSet>

AddPackageDialog::AddPackageDialog(RepoShell *repoShell, QWidget *parent)
    : QDialog(parent)
    , m_repoShell(repoShell)
    , m_ui(std::make_unique<Ui::AddPackageDialog>())
{
    m_ui->setupUi(this);
    // Two blanks in a row give an empty architecture, which matches nothing.
    const QStringList architectures = m_repoShell->repoInfo().architectures.split(QLatin1Char(' '));
    const QStringList sources = m_repoShell->enabledRepos();
    m_ui->m_searchWidget->setSearchFilters(QSet<QString>(architectures.cbegin(), architectures.cend()),
                                           QSet<QString>(sources.cbegin(), sources.cend()),
                                           m_repoShell->aliases());
    connect(m_ui->m_addPackagePushButton, &QPushButton::clicked, this, &AddPackageDialog::addPackage);

    // The finished signal of a job comes just before the engine counts it as done.
    m_recheck.setInterval(100);
    m_recheck.setSingleShot(true);
    connect(&m_recheck, &QTimer::timeout, this, &AddPackageDialog::updateAddButton);
    connect(m_repoShell, &RepoShell::started, this, &AddPackageDialog::updateAddButton);
    connect(m_repoShell, &RepoShell::finished, this, &AddPackageDialog::updateAddButton);
    updateAddButton();
}

AddPackageDialog::~AddPackageDialog() = default;

void AddPackageDialog::updateAddButton()
{
    const bool busy = m_repoShell->isRunning();
    m_ui->m_addPackagePushButton->setEnabled(!busy);
    if (busy) {
        m_recheck.start();
    }
}

void AddPackageDialog::addPackage()
{
    // Never a download queued behind a running one, its nested add or the dependency check that follows.
    if (m_repoShell->isRunning()) {
        updateAddButton();
        return;
    }
    const QList<PackageInfo> packages = m_ui->m_searchWidget->selectedPackages();
    if (packages.isEmpty()) {
        return;
    }
    m_repoShell->downloadPackages(packages);
    updateAddButton();
}

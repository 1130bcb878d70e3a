#include "dialogs/startselectactiondialog.h"

#include "ui_startselectactiondialog.h"

#include <QPushButton>

StartSelectActionDialog::StartSelectActionDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::StartSelectActionDialog>())
{
    m_ui->setupUi(this);
    QPushButton *create = m_ui->buttonBox->button(QDialogButtonBox::Ok);
    QPushButton *open = m_ui->buttonBox->button(QDialogButtonBox::Open);
    create->setText(tr("Create repo"));
    open->setText(tr("Open repo"));

    // OK and Open both have the accept role, so the box's accepted() cannot tell them apart and stays
    // unused. Closing the visible dialog rejects it, which adds the final dropPackages().
    connect(create, &QPushButton::clicked, this, [this] {
        emit createRepo();
        close();
    });
    connect(open, &QPushButton::clicked, this, [this] {
        emit openRepo();
        close();
    });
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, [this] {
        emit dropPackages();
        close();
    });
    connect(this, &QDialog::rejected, this, &StartSelectActionDialog::dropPackages);
}

StartSelectActionDialog::~StartSelectActionDialog() = default;

#include "dialogs/gpgkeyswidget.h"

#include "dialogs/gpgtools.h"
#include "engine/gpgkeys.h"

#include "ui_gpgkeyswidget.h"

#include <QEventLoop>
#include <QThread>

#include <memory>

namespace {

// The key store scan takes about a tenth of a second per call: it runs on a worker thread while the window
// keeps repainting; user input waits until the list is there.
QStringList listKeysWithoutFreezing()
{
    // A thread of its own: the shared pool may be taken by a dependency check for seconds.
    QStringList keys;
    QEventLoop loop;
    std::unique_ptr<QThread> thread(QThread::create([&keys] { keys = copyStringList(getGpgKeys()); }));
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
    return keys;
}

} // namespace

GpgKeysWidget::GpgKeysWidget(QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::GpgKeysWidget>())
{
    m_ui->setupUi(this);
    setKeys(listKeysWithoutFreezing());
    connect(m_ui->m_runKGpgToolButton, &QToolButton::clicked, this, &GpgKeysWidget::startKGpg);
}

GpgKeysWidget::~GpgKeysWidget() = default;

void GpgKeysWidget::setKeys(const QStringList &keys)
{
    m_ui->m_keysComboBox->clear();
    for (const QString &entry : keys) {
        m_ui->m_keysComboBox->addItem(entry, keyIdFromEntry(entry));
    }
    m_ui->m_keysComboBox->setCurrentIndex(-1);
}

void GpgKeysWidget::setCurrentKeyId(const QString &keyId)
{
    int found = -1;
    for (int i = 0; i < m_ui->m_keysComboBox->count(); ++i) {
        if (m_ui->m_keysComboBox->itemData(i, Qt::UserRole).toString() == keyId) {
            found = i;
            break;
        }
    }
    m_ui->m_keysComboBox->setCurrentIndex(found);
}

QString GpgKeysWidget::currentKeyId() const
{
    const int index = m_ui->m_keysComboBox->currentIndex();
    return index < 0 ? QString() : m_ui->m_keysComboBox->itemData(index, Qt::UserRole).toString();
}

void GpgKeysWidget::startKGpg()
{
    runKGpg(nullptr);
}

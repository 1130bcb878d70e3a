/*
 * Collects the settings of a new or existing repository and closes with OK only after the values
 * were checked and any replacement of a directory was confirmed. For editing, the repository info,
 * its parent path and the publication paths must be set before exec(), which uses them to decide
 * whether the form is locked. accept() compares the entered values with that same stored info.
 * Paths are matched through comparablePath, both against the original repository and against the
 * published ones.
 */
#include "dialogs/newrepodialog.h"

#include "dialogs/gpgtools.h"
#include "dialogs/singlespacevalidator.h"
#include "engine/engineconstants.h"
#include "engine/ftpserver.h"
#include "engine/httpserver.h"
#include "engine/validation.h"

#include "ui_newrepodialog.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>

namespace {

// One value for the whole process, created at first use; the returned reference is what
// setConfDirectory writes through.
QString &confDirectorySetting()
{
    static QString directory = QStringLiteral("/etc/") + EngineConstants::applicationName;
    return directory;
}

// The absolute, cleaned form of a path with every link of its existing part resolved, so that "//repo",
// "/srv/repo/" and a path through a linked parent all name the directory they reach.
QString comparablePath(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString existing = absolute;
    QStringList missing;
    // Walks up to the nearest existing ancestor and remembers the names passed. With /srv linked
    // to /data and nothing below it, "/srv/new/repo" stops at "/srv" with "new" and "repo"
    // missing, and the result is "/data/new/repo".
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        // The root is its own parent, so without this stop the loop might not end.
        if (info.path() == existing) {
            break;
        }
        missing.prepend(info.fileName());
        existing = info.path();
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, for instance one removed since
    // the loop looked.
    if (canonical.isEmpty()) {
        return absolute;
    }
    missing.prepend(canonical);
    // An ancestor "/" joins to "//new/repo"; cleanPath takes out the doubled slash.
    return QDir::cleanPath(missing.join(QLatin1Char('/')));
}

bool validates(const QValidator *validator, const QString &value)
{
    // validate() takes both arguments by non-const reference and may change them, so it gets
    // copies. An intermediate result counts as a refusal, which is why an empty text does not
    // pass.
    QString text = value;
    int position = text.size();
    return validator->validate(text, position) == QValidator::Acceptable;
}

bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        // This category includes line feed, carriage return and tab.
        if (c.category() == QChar::Other_Control) {
            return true;
        }
    }
    return false;
}

} // namespace

NewRepoDialog::NewRepoDialog(bool editMode, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::NewRepoDialog>())
    , m_editMode(editMode)
{
    m_ui->setupUi(this);

    // Architectures are chosen by checking items; components can also be typed.
    m_ui->m_archComboBox->lineEdit()->setReadOnly(true);
    // Runs gpg, so construction can wait for it and can show the install offer or an error box.
    m_ui->m_signWithCheckBox->setEnabled(hasSigningKey(this));
    if (m_editMode) {
        m_ui->m_codeNameComboBox->setEnabled(false);
    }

    // Kept as a member because fieldRefusal applies it again: text set by the program is not held
    // back by a line edit's validator.
    m_nameValidator =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[a-z|0-9|_|\\.|\\-]+")), this);
    m_ui->m_nameLineEdit->setValidator(m_nameValidator);
    m_ui->m_suiteComboBox->setValidator(m_nameValidator);
    auto *listValidator =
        new SingleSpaceValidator(QRegularExpression(QStringLiteral("[a-z|0-9|\\-|\\s]+")), this);
    m_ui->m_archComboBox->setValidator(listValidator);
    m_ui->m_componentsComboBox->setValidator(listValidator);

    // Suite and version are optional and therefore not listed.
    m_requiredFields = {m_ui->m_codeNameComboBox->lineEdit(), m_ui->m_archComboBox->lineEdit(),
                        m_ui->m_componentsComboBox->lineEdit(), m_ui->m_pathLineEdit, m_ui->m_nameLineEdit};

    // The two files are read here and not again, so setConfDirectory has to be called before the
    // dialog is constructed.
    const QDir conf(confDirectory());
    m_ui->m_archComboBox->addItems(readConfLines(conf.filePath(QStringLiteral("architectures.conf"))));
    m_ui->m_componentsComboBox->addItems(readConfLines(conf.filePath(QStringLiteral("components.conf"))));

    connect(m_ui->m_pathToolButton, &QToolButton::clicked, this, &NewRepoDialog::showSelectDirDialog);
    connect(m_ui->m_startKGpgToolButton, &QToolButton::clicked, this, &NewRepoDialog::startKGpg);
    // Connected after the items were added, so filling the lists does not run the trimming slots;
    // setRepoInfo, called later, does.
    connect(m_ui->m_archComboBox, &QComboBox::currentTextChanged, this, &NewRepoDialog::trimmedArchString);
    connect(m_ui->m_componentsComboBox, &QComboBox::currentTextChanged, this,
            &NewRepoDialog::trimmedComponentsString);
}

NewRepoDialog::~NewRepoDialog() = default;

QString NewRepoDialog::confDirectory()
{
    return confDirectorySetting();
}

void NewRepoDialog::setConfDirectory(const QString &directory)
{
    confDirectorySetting() = directory;
}

void NewRepoDialog::setPublicationPaths(const PublicationPaths &paths)
{
    m_publicationPaths = paths;
}

void NewRepoDialog::setRepoInfo(const RepoInfo &info)
{
    // The copy stays as given while the user edits; accept() measures changes against it, and its
    // name completes the original path.
    m_repoInfo = info;
    m_ui->m_nameLineEdit->setText(info.name);
    m_ui->m_codeNameComboBox->setEditText(info.codename);
    m_ui->m_suiteComboBox->setEditText(info.suite);
    m_ui->m_versionLineEdit->setText(info.version);
    m_ui->m_archComboBox->setEditText(info.architectures);
    m_ui->m_componentsComboBox->setEditText(info.components);
    m_ui->m_signWithCheckBox->setChecked(info.signWith);
    m_ui->m_createContentsFileCheckBox->setChecked(info.contents);
}

void NewRepoDialog::setRepoPath(const QString &path)
{
    // This is the parent directory, without the repository's name: "/srv" with the name "debian"
    // stands for "/srv/debian".
    m_repoPath = path;
    m_ui->m_pathLineEdit->setText(path);
}

RepoInfo NewRepoDialog::repoInfo() const
{
    RepoInfo info;
    info.name = m_ui->m_nameLineEdit->text();
    info.codename = m_ui->m_codeNameComboBox->currentText();
    info.suite = m_ui->m_suiteComboBox->currentText();
    info.version = m_ui->m_versionLineEdit->text();
    // The slot for components leaves a trailing blank while typing; left in here, "main " would
    // differ from a stored "main" and bring up the change question.
    info.architectures = m_ui->m_archComboBox->currentText().trimmed();
    info.components = m_ui->m_componentsComboBox->currentText().trimmed();
    info.signWith = m_ui->m_signWithCheckBox->isChecked();
    info.contents = m_ui->m_createContentsFileCheckBox->isChecked();
    return info;
}

QString NewRepoDialog::repoFullPath() const
{
    // Both places are filled in one pass, so a "%2" inside the path stays as typed. Slashes are
    // not tidied: "/srv/" and "debian" give "/srv//debian".
    return QStringLiteral("%1/%2").arg(m_ui->m_pathLineEdit->text(), m_ui->m_nameLineEdit->text());
}

void NewRepoDialog::warn(const QString &text)
{
    QMessageBox box(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    // Messages can quote typed values, which must appear literally and not be read as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Returns the message for the first field that fails and looks no further; an empty string means
// that nothing was refused.
QString NewRepoDialog::fieldRefusal() const
{
    const RepoInfo info = repoInfo();
    // The name is the repository's directory: "." or ".." would make the full path name the parent or
    // the grandparent, which the caller then replaces.
    if (info.name == QLatin1String(".") || info.name == QLatin1String("..") ||
        info.name.contains(QLatin1Char('/')) || !validates(m_nameValidator, info.name)) {
        return tr("The name \"%1\" cannot be used: it must be one directory name of lower-case letters, "
                  "digits, \"_\", \".\" and \"-\", and neither \".\" nor \"..\".")
            .arg(info.name);
    }
    const auto refused = [](const QString &field, const QString &value) {
        // The value fills %1 and the field label %2, the reverse of the lambda's parameter order.
        return tr("The value \"%1\" of the field \"%2\" cannot be used.").arg(value, field);
    };
    // An empty suite is allowed, but would fail the validator, which wants at least one character.
    if (!info.suite.isEmpty() && !validates(m_nameValidator, info.suite)) {
        return refused(m_ui->label_2->text(), info.suite);
    }
    if (!Validation::isArchiveWord(info.codename)) {
        return refused(m_ui->label->text(), info.codename);
    }
    if (!Validation::isArchiveWordList(info.architectures)) {
        return refused(m_ui->label_4->text(), info.architectures);
    }
    if (!Validation::isArchiveWordList(info.components)) {
        return refused(m_ui->label_5->text(), info.components);
    }
    // Version is free text, and this is its only restriction.
    if (hasControlCharacter(info.version)) {
        return tr("The field \"%1\" must not hold control characters such as line feeds.")
            .arg(m_ui->label_3->text());
    }
    return QString();
}

// In this order: required fields, the architecture "all", the words that go into conf/distributions and
// the path, the change question (edit mode), then the existing directory and a published one there.
void NewRepoDialog::accept()
{
    // Cleared on each attempt, so that a consent given for an earlier path does not survive into
    // one that ends without the replace question.
    m_replaceConfirmed = false;
    // The disabled OK button does not keep other callers from reaching this slot; returning leaves
    // the dialog open.
    if (m_locked) {
        return;
    }
    for (QLineEdit *field : qAsConst(m_requiredFields)) {
        if (field->text().isEmpty()) {
            warn(tr("Please fill all required fields!"));
            return;
        }
    }
    // Compares whole words: "amd64 all" is refused, "amd64 small" is not.
    if (m_ui->m_archComboBox->currentText().split(QLatin1Char(' ')).contains(QStringLiteral("all"))) {
        warn(tr("Architecture \"all\" is unallowable!"));
        return;
    }
    const QString refusal = fieldRefusal();
    if (!refusal.isEmpty()) {
        warn(refusal);
        return;
    }

    const RepoInfo info = repoInfo();
    // A change of suite or version alone passes without the question.
    if (m_editMode && info != m_repoInfo &&
        (info.codename != m_repoInfo.codename || info.architectures != m_repoInfo.architectures ||
         info.components != m_repoInfo.components)) {
        QMessageBox box(QMessageBox::Question, windowTitle(),
                        tr("Changing fields Codename, Architectures, Components may result in packages "
                           "deletion. Want to continue?"),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setTextFormat(Qt::PlainText);
        // Any answer but Yes returns to the open dialog with the entries intact.
        if (box.exec() != QMessageBox::Yes) {
            return;
        }
    }

    const QString newPath = repoFullPath();
    // The repository itself, however its path is written ("/srv/" and "/srv" name the same parent): the
    // change happens in place, there is nothing to replace.
    const QString currentPath = QStringLiteral("%1/%2").arg(m_repoPath, m_repoInfo.name);
    // The plain text comparison comes first and spares the file system lookups when nothing was
    // changed.
    if (m_editMode && (newPath == currentPath || comparablePath(newPath) == comparablePath(currentPath))) {
        QDialog::accept();
        return;
    }
    // No directory to replace, so the dialog closes with m_replaceConfirmed still false.
    if (!QFileInfo(newPath).isDir()) {
        QDialog::accept();
        return;
    }
    QMessageBox question(QMessageBox::Question, windowTitle(),
                         tr("The directory %1 already exists. Replace it?")
                             .arg(QDir::cleanPath(QFileInfo(newPath).absoluteFilePath())),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setTextFormat(Qt::PlainText);
    if (question.exec() != QMessageBox::Yes) {
        return;
    }
    // Asked only after consent to replacing, as a second hurdle; Cancel is both default and escape
    // button, so Enter or Escape in haste backs out.
    if (isRepoPublished(newPath)) {
        QMessageBox warning(QMessageBox::Warning, tr("Overwriting a published repository"),
                            tr("You are trying to overwrite a published repository. It is highly "
                               "recommended to first unpublish the repository and then make changes. "
                               "Click \"Yes\" only if you know what you are doing. Continue?"),
                            QMessageBox::Yes | QMessageBox::Cancel, this);
        warning.setTextFormat(Qt::PlainText);
        warning.setDefaultButton(QMessageBox::Cancel);
        warning.setEscapeButton(QMessageBox::Cancel);
        if (warning.exec() != QMessageBox::Yes) {
            return;
        }
    }
    // Reached only when the directory exists, is not the edited repository itself, and each
    // question shown was answered with Yes.
    m_replaceConfirmed = true;
    QDialog::accept();
}

int NewRepoDialog::exec()
{
    // Decided at this point, from the stored path and name, so the setters must have run. A new
    // repository is never locked.
    m_locked = m_editMode && isRepoPublished(QStringLiteral("%1/%2").arg(m_repoPath, m_repoInfo.name));
    if (m_locked) {
        if (QPushButton *ok = m_ui->buttonBox->button(QDialogButtonBox::Ok)) {
            ok->setEnabled(false);
        }
        m_ui->m_messageLabel->setText(tr("It looks like you are trying to edit a published repository. "
                                         "Please unpublish the repository first."));
        const QIcon icon = QIcon::fromTheme(QStringLiteral("dialog-warning"),
                                            style()->standardIcon(QStyle::SP_MessageBoxWarning));
        m_ui->m_messageIcon->setPixmap(icon.pixmap(QSize(48, 48), QIcon::Normal));
        m_ui->m_pathToolButton->setEnabled(false);
        m_ui->m_pathLineEdit->setEnabled(false);
        m_ui->groupBox->setEnabled(false);
    } else {
        // removeItem only takes the layout out; the icon and label remain children of the dialog
        // and have to be hidden themselves. The window then shrinks by the icon's height.
        m_ui->verticalLayout->removeItem(m_ui->m_messageLayout);
        m_ui->m_messageIcon->hide();
        m_ui->m_messageLabel->hide();
        resize(width(), height() - m_ui->m_messageIcon->height());
    }
    return QDialog::exec();
}

bool NewRepoDialog::isRepoPublished(const QString &path) const
{
    const HttpServer http(m_publicationPaths);
    const FtpServer ftp(m_publicationPaths);
    const QString wanted = comparablePath(path);
    // Publication over HTTP or FTP counts alike.
    const QList<PublishedRepo> repos = http.publishedRepos() + ftp.publishedRepos();
    for (const PublishedRepo &repo : repos) {
        // Both sides are normalised, so a repository published through a linked parent directory
        // is still recognised.
        if (!repo.repoPath.isEmpty() && comparablePath(repo.repoPath) == wanted) {
            return true;
        }
    }
    return false;
}

QStringList NewRepoDialog::readConfLines(const QString &filePath)
{
    QFile file(filePath);
    // A file that cannot be opened gives an empty list without a message; the combo box then gets
    // no suggestions from it.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QStringList result;
    for (const QString &line : lines) {
        // "amd64", a blank line and " i386 " give the two entries "amd64" and "i386".
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) {
            result << trimmed;
        }
    }
    return result;
}

void NewRepoDialog::showSelectDirDialog()
{
    const QString directory =
        QFileDialog::getExistingDirectory(this, tr("Select a directory to create the repository"),
                                          m_ui->m_pathLineEdit->text(), QFileDialog::ShowDirsOnly);
    // Cancelling gives an empty string, and the path entered before is kept.
    if (!directory.isEmpty()) {
        m_ui->m_pathLineEdit->setText(directory);
    }
}

void NewRepoDialog::startKGpg()
{
    runKGpg(this);
    // Checked again because the user may have created or removed a key in KGpg, which has exited
    // by now.
    m_ui->m_signWithCheckBox->setEnabled(hasSigningKey(this));
}

void NewRepoDialog::trimmedArchString()
{
    const QString text = m_ui->m_archComboBox->currentText();
    const QString trimmed = text.trimmed();
    // setEditText emits currentTextChanged and so runs this slot again; the second run finds
    // nothing to trim and ends the chain. Both ends can go, since nobody types in this read-only
    // field.
    if (trimmed != text) {
        m_ui->m_archComboBox->setEditText(trimmed);
    }
}

// Only the start: a trailing blank is where the user types the next word. A leading blank (what checking
// an item on an empty text gives) would make the validator refuse every typed character.
void NewRepoDialog::trimmedComponentsString()
{
    const QString text = m_ui->m_componentsComboBox->currentText();
    int start = 0;
    while (start < text.size() && text.at(start).isSpace()) {
        ++start;
    }
    // With "  main " start is 2 and the text becomes "main "; the run this sets off finds start 0
    // and stops.
    if (start > 0) {
        m_ui->m_componentsComboBox->setEditText(text.mid(start));
    }
}

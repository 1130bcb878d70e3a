#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;

/// A private GNUPGHOME (mode 0700) for a test, removed at destruction after its gpg-agent has been stopped
/// (`gpgconf --kill all`). It holds no key until generateKey() or importKey().
///
///     GnupgHome signer;
///     QVERIFY2(signer.generateKey(), qPrintable(signer.lastError()));
///     GnupgHome stranger;                         // knows only the signer's public key
///     QVERIFY2(stranger.importPublicKeyFrom(signer), qPrintable(stranger.lastError()));
///
/// The directory is kept short, because gpg-agent's sockets may live in it and a unix socket path has at
/// most 107 bytes: when GNUPGHOME is the test wrapper's ".../gnupg-unused", the new home is made next to it
/// as gnupg-XXXXXX (where the wrapper's cleanup also finds it); otherwise under QDir::tempPath(), or under
/// /tmp when that path is too long.
class GnupgHome
{
public:
    GnupgHome();
    ~GnupgHome();
    GnupgHome(const GnupgHome &) = delete;
    GnupgHome &operator=(const GnupgHome &) = delete;

    /// False when no directory could be made (lastError() says why).
    bool isValid() const;
    QString path() const;

    /// Makes a passphrase-less ed25519 signing key that never expires, with `uid` as its user id, and
    /// remembers it as this home's key.
    bool generateKey(const QString &uid = QStringLiteral("Nimb Test <nimb-test@example.org>"));
    /// The 40 hex digit fingerprint of this home's key; empty before generateKey().
    QString fingerprint() const;
    /// The long key id: the last 16 hex digits of the fingerprint.
    QString keyId() const;
    QString uid() const;

    /// Writes the public part of this home's key into `file` (ASCII armored unless `armor` is false).
    bool exportPublicKey(const QString &file, bool armor = true) const;
    /// Imports keys (public or secret) from `file`.
    bool importKey(const QString &file);
    /// Imports the public key of `other` only: a home that can check `other`'s signatures but not sign.
    bool importPublicKeyFrom(const GnupgHome &other);

    /// Runs `gpg --batch <arguments...>` in this home (to sign, verify, list keys...).
    bool gpg(const QStringList &arguments);
    /// The fingerprint of the first key that `gpg --batch --with-colons <arguments...>` lists in this home
    /// ({"--list-secret-keys", uid}, say), for keys made with gpg(); empty when it lists none or fails.
    QString listedFingerprint(const QStringList &arguments);

    /// The process environment with GNUPGHOME set to this home, for QProcess or ToolRunner.
    QProcessEnvironment environment() const;
    /// Sets GNUPGHOME of this process to this home, for the code under test; the earlier value comes back
    /// with restoreEnvironment() or at destruction.
    void setAsEnvironment();
    void restoreEnvironment();

    /// Standard output and error of the last run.
    QString lastOutput() const;
    /// Empty after a successful call; otherwise the command and its messages.
    QString lastError() const;

private:
    bool run(const QStringList &arguments) const;

    std::unique_ptr<QTemporaryDir> m_directory;
    QString m_fingerprint;
    QString m_uid;
    bool m_environmentSet = false;
    bool m_hadPreviousHome = false;
    QByteArray m_previousHome;
    mutable QString m_lastOutput;
    mutable QString m_lastError;
};

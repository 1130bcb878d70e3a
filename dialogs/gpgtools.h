#pragma once

class QWidget;

// The key manager and the check for a signing key, used by the repository dialog and the key selection.
// Both wait for their program in a local event loop that takes no user input, so windows repaint and do
// not freeze. Texts in the context "QObject".

// Starts KGpg and returns when it has exited; when the package kgpg is not installed, makes the install
// offer instead (KGpg is then not started, even when the user installs it).
void runKGpg(QWidget *parent);

// True when gpg lists a secret key that can sign: a "sec" key neither expired nor revoked with "S" among
// its key-wide capabilities (a signing subkey counts). False otherwise, also after any failure: without
// the package gpg after the install offer, after a "Key verification error" box when gpg fails, silently
// when gpg cannot be started. gpg gets at most 30 s; what it wrote by then is read and it is killed.
bool hasSigningKey(QWidget *parent);

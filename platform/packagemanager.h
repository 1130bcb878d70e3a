#pragma once

#include <QString>

namespace NimbAdmin {

// The platform's package management, as far as this program needs it: whether a Debian package is
// installed, and letting the user install a missing one with the package manager.
class PackageManager
{
public:
    // True only when dpkg's database records `packageName` itself with the status "install ok installed".
    // `pattern` is the listing pattern callers pass ("ii\s%1"); the exact name decides, so "gpg" is never
    // answered by "gpgconf". A name that is not a Debian package name is false and runs nothing; so is a
    // machine without dpkg-query on PATH. Waits for dpkg-query in a local event loop (windows repaint, user
    // input waits), at most QueryTimeoutMs.
    static bool isPackageInstalled(const QString &packageName, const QString &pattern);

    // Opens synaptic with `packageName` marked for installation and returns without waiting for it; the
    // user confirms and applies the change there. Not root, synaptic starts through synaptic-pkexec. With
    // `nonInteractive` synaptic applies the selection without asking (every caller here passes false).
    // Where synaptic is missing, an information box gives the apt-get command that installs the package.
    // A name that is not a Debian package name starts nothing.
    static void runSynapticWithPackageSelected(const QString &packageName, bool nonInteractive);

    // Debian's package name syntax: [a-z0-9][a-z0-9+.-]+
    static bool isPackageName(const QString &name);

    static constexpr int QueryTimeoutMs = 15000;
};

} // namespace NimbAdmin

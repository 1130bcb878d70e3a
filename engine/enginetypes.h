#pragma once

#include <QMetaType>

// Plain value types shared by the engine, the views and the dialogs.

// Dependency state of a package, a Depends entry or one alternative.
enum DependsStatus { DEPENDS_UNDEFINED = -1, DEPENDS_ERROR = 0, DEPENDS_SUCCESS = 1 };

// Carried by RepoShell::finished; receivers act on it.
enum JobId {
    JOB_GENERAL = 0,
    JOB_DOWNLOAD_PACKAGES = 1,
    JOB_UPGRADE_REPO = 2,
    JOB_CHECK_DEPENDS = 3,
    JOB_CHANGE_REPO = 4,
};
Q_DECLARE_METATYPE(JobId)

// Key of the engine's publication servers and protocol number sent to the helper service.
enum ServerType { HTTP = 0, FTP = 1, LOCAL = 2 };

// What the add operation does with a package that is already in the repository.
// Passed by pointer through a blocking signal so the GUI can write the user's choice.
typedef int PackageReplacementRules;
enum PackageReplacementRule {
    RULE_ASK = 1,
    RULE_KEEP = 2,
    RULE_NEVER_REPLACE = 4,
    RULE_REPLACE = 8,
    RULE_PREFER_HIGHER = 16,
    RULE_PREFER_LOWER = 32,
    RULE_ALWAYS_REPLACE = 48,
};

// Where dependencies are looked for: flags, one for each kind of source.
enum DependsRepoType {
    DEPENDS_REPO_NONE = 0,
    DEPENDS_REPO_LOCAL = 1,
    DEPENDS_REPO_PUBLIC = 2,
    DEPENDS_REPO_ALL = 3,
};

#pragma once

#include <QString>

// Checks for text that comes from package files, indexes, Release files, dropped files or other programs
// before it reaches a command, a reprepro formula or a path.
class Validation
{
public:
    // Debian package name: [a-z0-9][a-z0-9+.-]+
    static bool isPackageName(const QString &name);
    // Debian version: [epoch:]upstream[-revision], starting with a digit.
    static bool isVersion(const QString &version);
    // Architecture, component or codename: [a-z0-9][a-z0-9._-]*, never "/" and never "..".
    static bool isArchiveWord(const QString &word);
    // Every blank-separated word of the list passes isArchiveWord (an empty list passes).
    static bool isArchiveWordList(const QString &words);
    // A path inside the repository as an index names it (a Filename field): not empty, not absolute, and
    // no ".." segment, so that it can never lead out of the repository it is read in.
    static bool isRepositoryRelativePath(const QString &path);
    // Free text that has to stay one word (a repository version): no blank and no control character. An
    // empty text passes.
    static bool isSingleWordText(const QString &text);
};

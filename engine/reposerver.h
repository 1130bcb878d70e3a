#pragma once

#include "engine/publishedrepo.h"

#include <QHash>
#include <QList>
#include <QString>

// A server that publishes repositories on the network. The servers keep no state about publications:
// every answer is read from the machine (unit files, the running state of units, configuration files).
class RepoServer
{
public:
    virtual ~RepoServer();

    // Publishes the directory on the port; true when it is served afterwards.
    virtual bool publish(const QString &path, int port) = 0;
    // Ends the publication on the port; true when nothing is published there afterwards.
    virtual bool unpublish(int port) = 0;
    virtual bool isPublished(int port) const = 0;
    virtual QList<PublishedRepo> publishedRepos() const = 0;
    // What the service manager says about the server of the last publication (its state and its last
    // messages, as plain text); empty when there is nothing to say.
    virtual QString log() const = 0;
    // Why the last publish or unpublish failed, for messages.
    virtual QString errorString() const = 0;

protected:
    // The last blank-separated word of a port value, as a decimal int; 0 when it is not a number.
    static int portFromWord(const QString &text);
    // The keys of `section` ("" for keys before any section) in the INI-style file (unit files, vsftpd's
    // configuration), read as UTF-8, each with the text after the first "=" of its last line "<key>=...",
    // blanks around it removed. Empty when the file is not a regular file.
    static QHash<QString, QString> iniSection(const QString &file, const QString &section);
    // How much of such a file is read at most.
    static constexpr qint64 MaxIniFileSize = 1024 * 1024;
};

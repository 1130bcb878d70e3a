#include "engine/reposerver.h"

RepoServer::~RepoServer() = default;

int RepoServer::portFromWord(const QString &text)
{
    bool ok = false;
    const int port = text.split(QLatin1Char(' ')).constLast().trimmed().toInt(&ok, 10);
    return ok ? port : 0;
}

#include "engine/aptutils.h"

AptUtils::AptUtils(QObject *parent)
    : ProcessUtils(parent)
{
}

void AptUtils::removeCustomSourcesList()
{
}

#pragma once

// When a repository tab shows all of its open: what the window benchmarks wait for before they stop a clock.

#include "engine/reposhell.h"
#include "view/packagestatusline.h"
#include "view/repowidget.h"

// The tab's engine is idle and every one of its packages is counted in the tab's status line, which comes
// after the package's row (both arrive in slices after the open's job has ended).
inline bool tabReady(RepoWidget &tab)
{
    const auto *line = tab.findChild<PackageStatusLine *>();
    return line && !tab.repoShell()->isRunning() && line->total() >= tab.repoShell()->packagesCount();
}

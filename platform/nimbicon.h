#pragma once

#include <QIcon>

#include <functional>

// Icons of the desktop integration layer: a base icon with a small state icon drawn in one corner.
class NimbIcon
{
public:
    // The base icon with the overlay drawn in the given corner, at every size and mode asked for. The
    // overlay's edge length is size(min(width, height)) of the size asked for. A null base gives the overlay
    // alone (in the corner), a null overlay gives the base alone.
    static QIcon withOverlay(const QIcon &base, Qt::Corner corner, const QIcon &overlay,
                             const std::function<int(int)> &size);
};

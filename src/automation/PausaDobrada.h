#pragma once
// The pause before the next attempt at something that keeps failing: `inicial` the first
// time (`atual` 0), then twice the last one, never more than `maxima`.

#include <QtGlobal>

inline int PausaDobrada(int atual, int inicial, int maxima)
{
    return atual == 0 ? inicial : qMin(atual * 2, maxima);
}

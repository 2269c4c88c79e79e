// Ordering the items of a region's newest-first list by position.
#pragma once

#include <algorithm>
#include <vector>

namespace compiler {

// Puts the items of a newest-first list, taken in the list's order, in ascending order of
// position, those at one position staying in the list's order: what a stable sort by position
// gives. The list normally runs in descending order of position; reversed, with each run of one
// position turned back, it is then in order already and no sort is needed.
template <class T, class Position>
void SortByPosition(std::vector<T>& items, Position position)
{
    auto turnRuns = [&] {
        for (auto run = items.begin(); run != items.end();) {
            auto end = run + 1;
            while (end != items.end() && position(*end) == position(*run))
                ++end;
            std::reverse(run, end);
            run = end;
        }
    };
    std::reverse(items.begin(), items.end());
    turnRuns();
    auto before = [&](const T& a, const T& b) { return position(a) < position(b); };
    if (std::is_sorted(items.begin(), items.end(), before))
        return;
    // Back to the list's order (turning the same runs again, then the whole), and sorted.
    turnRuns();
    std::reverse(items.begin(), items.end());
    std::stable_sort(items.begin(), items.end(), before);
}

}  // namespace compiler

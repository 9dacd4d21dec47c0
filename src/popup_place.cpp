#include "kavrel/shell/popup_place.hpp"

#include <algorithm>

namespace kavrel::shell {

PopupPlace place_popup(const PopupAsk& ask) {
    const int row = std::max(ask.row_height, 1);
    const int wanted = std::max(1, std::min(ask.entries, ask.most_shown));
    const int below = ask.bounds.y + ask.bounds.height - (ask.anchor.y + ask.anchor.height);
    const int above = ask.anchor.y - ask.bounds.y;
    const auto fitting = [&](int room) { return std::clamp((room - ask.frame) / row, 0, wanted); };
    // Below unless above shows more; at least one entry either way.
    PopupPlace place;
    place.above = fitting(below) < wanted && fitting(above) > fitting(below);
    place.shown = std::max(1, fitting(place.above ? above : below));
    place.box.height = place.shown * row + ask.frame;
    place.box.y = place.above ? ask.anchor.y - place.box.height : ask.anchor.y + ask.anchor.height;

    const int cap = std::max(1, ask.max_width > 0 ? ask.max_width : ask.bounds.width);
    place.box.width = std::clamp(std::max(ask.width, ask.anchor.width), 1, cap);
    // Lined up with the drop-down, slid back inside the bounds at the right, then at the left.
    const int right = ask.bounds.x + ask.bounds.width;
    place.box.x = std::max(ask.bounds.x, std::min(ask.anchor.x, right - place.box.width));
    return place;
}

}  // namespace kavrel::shell

#pragma once

// Where a drop-down's list goes: below the drop-down, or above it when only there it shows more entries, as
// wide as its longest entry (never narrower than the drop-down), kept inside the area known to be on the
// screen.
namespace kavrel::shell {

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const Box&) const = default;
};

struct PopupAsk {
    Box anchor;           // the drop-down
    Box bounds;           // the area the list must stay in, in the same coordinates
    int width = 0;        // what the longest entry needs, with the list's frame
    int max_width = 0;    // the widest the list may be (the screen's width)
    int row_height = 1;   // one entry
    int frame = 0;        // the list's frame, above and below the entries together
    int entries = 0;      // how many entries the list has
    int most_shown = 20;  // the most entries shown at once
};

struct PopupPlace {
    Box box;             // the list's window
    int shown = 1;       // entries in sight
    bool above = false;  // above the drop-down
};

PopupPlace place_popup(const PopupAsk& ask);

}  // namespace kavrel::shell

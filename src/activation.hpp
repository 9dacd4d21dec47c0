#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

// The token a start was given to raise its window: Wayland's activation token (XDG_ACTIVATION_TOKEN) and
// X11's startup id (DESKTOP_STARTUP_ID). A compositor raises a window only for the start the user just made,
// so a second start hands its own token to the running kavrel, which raises its window with it.
namespace kavrel::shell {

struct StartToken {
    std::string wayland;  // XDG_ACTIVATION_TOKEN
    std::string x11;      // DESKTOP_STARTUP_ID
};

// The tokens this start was given. XDG_ACTIVATION_TOKEN is taken out of the environment so that the programs
// kavrel starts do not use it again (GTK takes DESKTOP_STARTUP_ID out itself).
StartToken take_start_token();

// Where the running kavrel hears a second start's token, in the main loop just before it is asked to
// activate.
using TokenHeard = std::function<void(StartToken)>;

// A GtkApplication whose second starts carry `sent` to the running kavrel, and whose running kavrel gives
// `heard` what a second start carried. Both must outlive it.
GtkApplication* new_application(const char* app_id, GApplicationFlags flags, const StartToken* sent,
                                const TokenHeard* heard);

// Whether widget is shown by a Wayland compositor.
bool on_wayland(GtkWidget* widget);

// Lets the display raise `window` for the start that carried `token` (nothing when it carried none); the
// caller presents the window next. On X11 GTK ends the start's launch feedback once the window is up.
void use_start_token(GtkWindow* window, const StartToken& token);

}  // namespace kavrel::shell

#pragma once

#include <glib.h>

#include <array>
#include <functional>

// How the desktop session tells the program to end: SIGTERM (a log-out, a shutdown, a service manager),
// SIGINT and SIGHUP (a terminal), the session manager's end of session, which GtkApplication receives once
// registered with org.gnome.SessionManager, and, on X11 desktops whose session ends by stopping the X server,
// the loss of the display.
namespace kavrel::shell {

// Calls end on the main loop for each SIGTERM, SIGINT and SIGHUP for as long as it lives; none of them ends
// the process by itself any more.
class EndSignals {
  public:
    explicit EndSignals(std::function<void()> end);
    ~EndSignals();
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

  private:
    std::function<void()> end_;
    std::array<guint, 3> sources_{};
};

// A session manager that GtkApplication can register with is on the session bus. Registering without one
// only prints a warning.
bool session_manager_present();

// Where GTK runs on X11: when the display goes away, GTK would end the process at once. Instead end runs on
// the main thread, which it may block until the connection has ended, and the process then exits with 0.
// end must outlive the program.
void end_when_the_display_goes(const std::function<void()>* end);

}  // namespace kavrel::shell

// A stand-in for a window manager's minimize: it hears a client ask to be iconified (WM_CHANGE_STATE sent to
// the root window, as GTK does) and unmaps that window, as a window manager would, printing "iconified". It
// prints "ready" once it listens and ends when its standard input closes.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return 1;
    const Window root = DefaultRootWindow(d);
    const Atom change_state = XInternAtom(d, "WM_CHANGE_STATE", False);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);
    std::printf("ready\n");
    std::fflush(stdout);
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != ClientMessage || e.xclient.message_type != change_state) continue;
            if (e.xclient.data.l[0] != IconicState) continue;
            XUnmapWindow(d, e.xclient.window);
            XSync(d, False);
            std::printf("iconified\n");
            std::fflush(stdout);
        }
        if (poll(fds, 2, -1) < 0) break;
        if (fds[1].revents != 0) break;
    }
    XCloseDisplay(d);
    return 0;
}

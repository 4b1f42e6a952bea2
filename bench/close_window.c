// The idle bench's stand-in for the window manager's close button: finds the
// shown top-level window of a process (_NET_WM_PID) and asks it to close the
// way a window manager does (WM_PROTOCOLS / WM_DELETE_WINDOW), then waits
// until it is no longer shown.
//   close-window <pid> [wait]   "wait": only wait until the window is shown
// Exit status 0 on success, 1 when no such window showed up in time.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long window_pid(Display* d, Window w, Atom net_wm_pid) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  long pid = -1;
  if (XGetWindowProperty(d, w, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data && n == 1 && format == 32)
    pid = (long)*(unsigned long*)data;
  if (data) XFree(data);
  return pid;
}

// The process's top-level window that is shown, or None.
static Window shown_window(Display* d, long pid, Atom net_wm_pid) {
  Window root, parent, *children = NULL, found = None;
  unsigned int count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return None;
  for (unsigned int i = 0; i < count && found == None; ++i) {
    XWindowAttributes a;
    if (window_pid(d, children[i], net_wm_pid) == pid && XGetWindowAttributes(d, children[i], &a) &&
        a.map_state == IsViewable)
      found = children[i];
  }
  if (children) XFree(children);
  return found;
}

static void pause_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: close-window <pid> [wait]\n");
    return 2;
  }
  const long pid = atol(argv[1]);
  const int only_wait = argc > 2 && strcmp(argv[2], "wait") == 0;
  Display* d = XOpenDisplay(NULL);
  if (!d) return 1;
  const Atom net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  Window w = None;
  for (int i = 0; i < 600 && w == None; ++i) {
    w = shown_window(d, pid, net_wm_pid);
    if (w == None) pause_ms(100);
  }
  if (w == None) return 1;
  if (only_wait) return 0;

  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
  for (int i = 0; i < 100; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return 0;
    pause_ms(100);
  }
  return 1;
}

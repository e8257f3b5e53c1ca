// Xlib and the extensions we use, without Xlib's "Status" macro, which would clash with
// the core's Status type. Include this instead of the X11 headers themselves.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#undef Status

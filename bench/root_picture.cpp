/*
 * Copies a picture into a pixmap on the X server and makes it the root window's background, over a
 * connection opened and closed within the one call.
 */
#include "root_picture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace mirabeam::bench {

bool show_on_root(const std::string& display_name, const testing::Picture& picture) {
    Display* dpy = XOpenDisplay(display_name.c_str());
    if (dpy == nullptr) return false;
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    const Pixmap pixmap = XCreatePixmap(dpy, root, picture.width, picture.height, 24);
    // XCreateImage wraps the given pixels without copying them, so the rows must be packed at
    // width * 4 bytes: 7680 for a picture 1920 wide.
    XImage* image = XCreateImage(dpy, DefaultVisual(dpy, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(const_cast<std::uint8_t*>(picture.pixels.data())), picture.width,
                                 picture.height, 32, static_cast<int>(picture.width * 4));
    const GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
    XPutImage(dpy, pixmap, gc, image, 0, 0, 0, 0, picture.width, picture.height);
    XSetWindowBackgroundPixmap(dpy, root, pixmap);
    // Setting a background paints nothing by itself; the clear draws it.
    XClearWindow(dpy, root);
    XFreeGC(dpy, gc);
    image->data = nullptr;  // the pixels belong to the picture
    XDestroyImage(image);
    XFreePixmap(dpy, pixmap);  // the root window keeps its background
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}

}  // namespace mirabeam::bench

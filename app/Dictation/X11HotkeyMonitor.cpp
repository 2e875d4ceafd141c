/*
 * Turns raw key events into modifier flags and passes them to the base class, which keeps the
 * pressed state. install() opens a connection, selects the events, resolves the keycodes and only
 * then starts listening; from there handleEvent() drops repeats and this program's own keys,
 * updates the set of held keycodes and hands on the flags made from it. close() drops the
 * connection, the held keys and the keycodes, for uninstall() and the destructor alike.
 */
#include "Dictation/X11HotkeyMonitor.h"

#include <algorithm>

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace vesk {

namespace {

/// The modifier bit a key belongs to, by the symbol of its first level.
std::uint64_t modifierFlag(KeySym symbol)
{
    // Both sides of a modifier share a bit. A symbol that is no modifier, or no symbol at all as
    // for the masking key, gives 0.
    switch (symbol) {
    case XK_Shift_L:
    case XK_Shift_R:
        return 0x20000;
    case XK_Control_L:
    case XK_Control_R:
        return 0x40000;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return 0x80000;
    case XK_Super_L:
    case XK_Super_R:
        return 0x100000;
    default:
        return 0;
    }
}

bool isXTestDevice(Display *display, int deviceID)
{
    const Atom property = XInternAtom(display, "XTEST Device", True);
    if (property == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    // A property the device lacks also gives Success, but with type None.
    const bool found = XIGetProperty(display, deviceID, property, 0, 1, False, AnyPropertyType, &type, &format,
                                     &items, &remaining, &data) == Success &&
                       type != None;
    if (data)
        XFree(data);
    return found;
}

/// The highest keycode to which the keymap gives no symbol at all; 0 when every one has some.
unsigned unusedKeycode(Display *display)
{
    int first = 0;
    int last = 0;
    XDisplayKeycodes(display, &first, &last);
    int perKeycode = 0;
    KeySym *symbols = XGetKeyboardMapping(display, KeyCode(first), last - first + 1, &perKeycode);
    if (!symbols)
        return 0;
    unsigned found = 0;
    for (int keycode = last; keycode >= first && found == 0; --keycode) {
        // The table holds `perKeycode` symbols for each keycode from `first` on: with keycodes
        // from 8 and 7 symbols each, the row of keycode 255 starts at (255 - 8) * 7 = 1729.
        const KeySym *row = symbols + std::ptrdiff_t(keycode - first) * perKeycode;
        if (std::all_of(row, row + perKeycode, [](KeySym symbol) { return symbol == NoSymbol; }))
            found = unsigned(keycode);
    }
    XFree(symbols);
    return found;
}

/// The XTEST keyboard attached to `masterKeyboard`; -1 when there is none.
int xtestKeyboardOf(Display *display, int masterKeyboard)
{
    int count = 0;
    XIDeviceInfo *devices = XIQueryDevice(display, XIAllDevices, &count);
    int found = -1;
    for (int i = 0; i < count && found < 0; ++i) {
        if (devices[i].use == XISlaveKeyboard && devices[i].attachment == masterKeyboard &&
            isXTestDevice(display, devices[i].deviceid))
            found = devices[i].deviceid;
    }
    XIFreeDeviceInfo(devices);
    return found;
}

} // namespace

X11HotkeyMonitor::X11HotkeyMonitor(std::shared_ptr<SyntheticKeyLog> ownKeys, QObject *parent)
    : HotkeyMonitor(parent)
    , ownKeys_(std::move(ownKeys))
{
}

X11HotkeyMonitor::~X11HotkeyMonitor()
{
    close();
}

bool X11HotkeyMonitor::install()
{
    if (isInstalled())
        return true;
    // A hotkey without a keysym, such as fn, cannot be watched here.
    if (!info(hotkey()).x11Keysym) {
        setLastError(fnUnavailableError);
        return false;
    }
    auto connection = x11::X11Connection::open();
    Display *display = connection ? connection->display() : nullptr;
    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 1;
    // `major` and `minor` go in as the version wanted and come back as the one the server offers.
    // From 2.1 on, raw events arrive even while another client holds a grab. handleEvent() tells
    // XInput events by `xinputOpcode_`.
    if (!display || !XQueryExtension(display, "XInputExtension", &xinputOpcode_, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
        setLastError(eventTapError);
        return false;
    }

    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    XIEventMask events{XIAllMasterDevices, sizeof mask, mask};
    XISelectEvents(display, DefaultRootWindow(display), &events, 1);
    // Waits until the server has taken the selection, so that keys pressed after install() are
    // reported.
    XSync(display, False);

    connection_ = std::move(connection);
    pasteKeyboard_ = findPasteKeyboard();
    resolveWatchedKey();
    setInstalled(true);
    setLastError(std::nullopt);
    connection_->watchEvents([this](XEvent &event) { handleEvent(event); });
    return true;
}

void X11HotkeyMonitor::uninstall()
{
    if (!isInstalled())
        return;
    close();
    setInstalled(false);
    // Comes last: a held hotkey is reported as released once the monitor no longer listens.
    releaseIfPressed();
}

void X11HotkeyMonitor::hotkeyChanged()
{
    if (connection_)
        resolveWatchedKey();
}

void X11HotkeyMonitor::close()
{
    connection_.reset();
    // Releases are not seen while nothing listens, so a key left in the set would count as held
    // after the next install().
    held_.clear();
    watchedKeycode_ = 0;
    maskKeycode_ = 0;
}

void X11HotkeyMonitor::resolveWatchedKey()
{
    const DictationHotkeyInfo &key = info(hotkey());
    watchedKeycode_ = 0;
    maskKeycode_ = unusedKeycode(connection_->display());
    if (!key.x11Keysym)
        return;
    watchedKeycode_ = XKeysymToKeycode(connection_->display(), XStringToKeysym(key.x11Keysym));
    // Some layouts give the right Alt key another symbol (AltGr), so that no key has the hotkey's
    // keysym; then the hotkey's fixed keycode is watched.
    if (watchedKeycode_ == 0)
        watchedKeycode_ = key.x11Keycode;
}

int X11HotkeyMonitor::findPasteKeyboard() const
{
    // Synthetic keys sent by any client of this display, this program's paste among them, go
    // through the XTEST keyboard of the client's master keyboard, the one paired with its
    // client pointer.
    Display *display = connection_->display();
    int pointer = 0;
    // With -1 as the paste keyboard, no event counts as sent by this program.
    if (!XIGetClientPointer(display, None, &pointer))
        return -1;
    int count = 0;
    XIDeviceInfo *devices = XIQueryDevice(display, XIAllDevices, &count);
    int masterKeyboard = -1;
    for (int i = 0; i < count; ++i) {
        if (devices[i].deviceid == pointer)
            masterKeyboard = devices[i].attachment;
    }
    XIFreeDeviceInfo(devices);
    return xtestKeyboardOf(display, masterKeyboard);
}

void X11HotkeyMonitor::maskHotkey(int masterKeyboard)
{
    if (maskKeycode_ == 0)
        return;
    // On the master keyboard that holds the key, whose modifier state the application sees
    // with the masking key; the core one when that master has no XTEST keyboard.
    Display *display = connection_->display();
    const int keyboard = xtestKeyboardOf(display, masterKeyboard);
    XDevice *device = keyboard >= 0 ? XOpenDevice(display, XID(keyboard)) : nullptr;
    for (const bool down : {true, false}) {
        if (device)
            XTestFakeDeviceKeyEvent(display, device, maskKeycode_, down, nullptr, 0, CurrentTime);
        else
            XTestFakeKeyEvent(display, maskKeycode_, down, CurrentTime);
    }
    if (device)
        XCloseDevice(display, device);
    // Sends the requests now; they could otherwise wait in Xlib's buffer while the key is held.
    XFlush(display);
}

std::uint64_t X11HotkeyMonitor::heldFlags() const
{
    std::uint64_t flags = 0;
    for (unsigned keycode : held_) {
        // The watched key may carry another symbol than its modifier's, as when the fixed keycode
        // is used, so its bit comes from the hotkey itself. Left Alt and left Shift held, neither
        // of them watched, give 0x80000 | 0x20000 = 0xa0000.
        if (keycode == watchedKeycode_)
            flags |= info(hotkey()).flagMaskRaw;
        else
            flags |= modifierFlag(XkbKeycodeToKeysym(connection_->display(), KeyCode(keycode), 0, 0));
    }
    return flags;
}

void X11HotkeyMonitor::handleEvent(XEvent &event)
{
    Display *display = connection_->display();
    if (event.type == MappingNotify) {
        // Xlib keeps a copy of the keymap, which must be renewed before the keycodes are looked up
        // in it.
        XRefreshKeyboardMapping(&event.xmapping);
        resolveWatchedKey();
        return;
    }
    XGenericEventCookie *cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != xinputOpcode_ || !XGetEventData(display, cookie))
        return;
    const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
    const bool pressed = cookie->evtype == XI_RawKeyPress;
    const auto keycode = static_cast<unsigned>(raw->detail);
    const bool keyEvent = cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease;
    const bool repeat = (raw->flags & XIKeyRepeat) != 0;
    const bool synthetic = raw->sourceid == pasteKeyboard_;
    const int masterKeyboard = raw->deviceid;
    // `raw` points into this data, so everything needed from it is copied before.
    XFreeEventData(display, cookie);
    // Only keys from the paste keyboard are held against the log, so a key typed on another device
    // is never taken for one of the paste's.
    if (!keyEvent || repeat || (synthetic && ownKeys_ && ownKeys_->claim(keycode, pressed)))
        return;
    if (pressed)
        held_.insert(keycode);
    else
        held_.erase(keycode);
    // Sent only on the press, so the masking key goes down and up between the hotkey's own two
    // events.
    if (pressed && keycode == watchedKeycode_)
        maskHotkey(masterKeyboard);
    // A callback may uninstall the monitor, which closes the connection.
    handleFlagsChanged(keycode == watchedKeycode_, heldFlags());
}

} // namespace vesk

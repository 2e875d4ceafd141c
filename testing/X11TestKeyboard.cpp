/*
 * Adds a master device pair through XInput 2, finds its keyboards by name and sends fake key
 * events through the XTEST one. The constructor leaves device_ null when no master is wanted, and
 * key() then takes the core path. Every key event is followed by XSync, so the server has
 * processed it before the call returns.
 */
#include "testing/X11TestKeyboard.h"

#include <cstring>
#include <stdexcept>

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace vesk::testing {

namespace {

constexpr const char *masterName = "vesk-test";

} // namespace

X11TestKeyboard::X11TestKeyboard(bool addMaster)
{
    display_ = XOpenDisplay(nullptr);
    if (!display_)
        throw std::runtime_error("no X display");
    // The call takes the version this client supports, 2.2, and overwrites it with the server's.
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(display_, &major, &minor) != Success)
        throw std::runtime_error("no XInput 2");
    if (!addMaster)
        return;
    XIAddMasterInfo add{XIAddMaster, const_cast<char *>(masterName), True, True};
    XIChangeHierarchy(display_, reinterpret_cast<XIAnyHierarchyChangeInfo *>(&add), 1);
    // The server must have handled the request before the new devices are looked up.
    XSync(display_, False);

    // The server names the devices of a new master after it, here "vesk-test keyboard" and
    // "vesk-test XTEST keyboard".
    const std::string xtestName = std::string(masterName) + " XTEST keyboard";
    const std::string keyboardName = std::string(masterName) + " keyboard";
    int count = 0;
    int xtest = -1;
    XIDeviceInfo *devices = XIQueryDevice(display_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        if (xtestName == devices[i].name)
            xtest = devices[i].deviceid;
        if (keyboardName == devices[i].name)
            master_ = devices[i].deviceid;
    }
    XIFreeDeviceInfo(devices);
    if (xtest < 0 || master_ < 0)
        throw std::runtime_error("the test keyboard was not added");
    device_ = XOpenDevice(display_, static_cast<XID>(xtest));
    if (!device_)
        throw std::runtime_error("the test keyboard cannot be opened");
}

X11TestKeyboard::~X11TestKeyboard()
{
    if (device_)
        XCloseDevice(display_, static_cast<XDevice *>(device_));
    if (master_ >= 0) {
        // Removing the master keyboard takes its paired pointer along; devices still attached to
        // them are left floating, so the two return ids stay 0.
        XIRemoveMasterInfo remove{XIRemoveMaster, master_, XIFloating, 0, 0};
        XIChangeHierarchy(display_, reinterpret_cast<XIAnyHierarchyChangeInfo *>(&remove), 1);
    }
    XCloseDisplay(display_);
}

unsigned X11TestKeyboard::keycode(const std::string &keysym) const
{
    // An unknown name becomes NoSymbol, for which the result is 0.
    return XKeysymToKeycode(display_, XStringToKeysym(keysym.c_str()));
}

void X11TestKeyboard::key(unsigned keycode, bool down)
{
    if (!device_) {
        coreKey(keycode, down);
        return;
    }
    XTestFakeDeviceKeyEvent(display_, static_cast<XDevice *>(device_), keycode, down, nullptr, 0, CurrentTime);
    XSync(display_, False);
}

void X11TestKeyboard::coreKey(unsigned keycode, bool down)
{
    XTestFakeKeyEvent(display_, keycode, down, CurrentTime);
    XSync(display_, False);
}

} // namespace vesk::testing

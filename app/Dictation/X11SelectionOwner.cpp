/*
 * Answers other X clients' requests for selection content from a table keyed by selection name.
 * own() and release() change both the server's idea of the owner and that table, and then drain
 * pending events, which reach serve() through handleEvent(). serve() writes the requested form
 * into a property of the requestor's window, notifies it, and reports the fetch with the tag
 * stored by own(). The two free functions identify the requesting client and its process for that
 * report.
 */
#include "Dictation/X11SelectionOwner.h"

#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <xcb/xcb.h>

namespace vesk {

unsigned long x11ClientOf(Display *display, unsigned long window)
{
    // The server gives every client the same resource-ID mask, named in the connection's
    // setup, and a base of its own.
    const std::uint32_t mask = xcb_get_setup(XGetXCBConnection(display))->resource_id_mask;
    // Clearing the mask bits leaves the client's base: with mask 0x1fffff, window 0x2a00007 gives
    // 0x2a00000.
    return window & ~static_cast<unsigned long>(mask);
}

std::int64_t x11ProcessOf(Display *display, unsigned long window)
{
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    // Client ID queries came with version 1.2 of the extension, so 1.0 and 1.1 end here with 0.
    if (!XResQueryExtension(display, &event, &error) || !XResQueryVersion(display, &major, &minor) ||
        (major == 1 && minor < 2))
        return 0;
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue *values = nullptr;
    if (XResQueryClientIds(display, 1, &spec, &count, &values) != Success)
        return 0;
    std::int64_t process = 0;
    // The first positive process ID ends the loop; an empty list leaves 0.
    for (long i = 0; i < count && process <= 0; ++i) {
        if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID)
            process = XResGetClientPid(&values[i]);
    }
    XResClientIdsDestroy(count, values);
    return process > 0 ? process : 0;
}

X11SelectionOwner::X11SelectionOwner(QObject *parent)
    : QObject(parent)
    , connection_(x11::X11Connection::open())
{
    if (!connection_)
        return;
    Display *display = connection_->display();
    // The window is never mapped: it exists to be named as selection owner and to receive the
    // events that come with that.
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    XSync(display, False);
    connection_->watchEvents([this](XEvent &event) { handleEvent(event); });
}

X11SelectionOwner::~X11SelectionOwner()
{
    // The server drops the ownership of any selection whose owner window is destroyed, so nothing
    // has to be released one by one.
    if (connection_)
        XDestroyWindow(connection_->display(), window_);
}

unsigned long X11SelectionOwner::atom(const QByteArray &name) const
{
    // False creates an atom the server does not know yet. Callers make sure there is a connection
    // first.
    return XInternAtom(connection_->display(), name.constData(), False);
}

QByteArray X11SelectionOwner::atomName(unsigned long atom) const
{
    if (atom == None)
        return {};
    // Xlib allocates the name, so it is copied before XFree.
    char *name = XGetAtomName(connection_->display(), atom);
    const QByteArray result(name ? name : "");
    if (name)
        XFree(name);
    return result;
}

bool X11SelectionOwner::own(const QByteArray &selection, SelectionContent content, std::uint64_t tag)
{
    if (!connection_)
        return false;
    Display *display = connection_->display();
    XSetSelectionOwner(display, atom(selection), window_, CurrentTime);
    // XSetSelectionOwner does not report a refusal; only asking the server back shows who holds
    // the selection.
    const bool taken = XGetSelectionOwner(display, atom(selection)) == window_;
    // The content is stored before the events are drained, so a request handled there already
    // finds the new content and tag.
    if (taken)
        owned_[selection] = Owned{std::move(content), tag};
    else
        owned_.erase(selection);
    // A requestor that saw the new owner may already have asked.
    connection_->drainEvents();
    return taken;
}

void X11SelectionOwner::release(const QByteArray &selection, std::uint64_t tag)
{
    const auto found = owned_.find(selection);
    // The tag protects newer content: after own() with tag 8, a late release with tag 7 changes
    // nothing.
    if (!connection_ || found == owned_.end() || found->second.tag != tag)
        return;
    owned_.erase(found);
    Display *display = connection_->display();
    // Another client may have become the owner meanwhile; setting None unasked would take the
    // selection from it.
    if (XGetSelectionOwner(display, atom(selection)) == window_)
        XSetSelectionOwner(display, atom(selection), None, CurrentTime);
    XFlush(display);
    connection_->drainEvents();
}

std::optional<std::uint64_t> X11SelectionOwner::ownedTag(const QByteArray &selection) const
{
    // This reads the table without asking the server, so a loss shows only once its SelectionClear
    // has been handled.
    const auto found = owned_.find(selection);
    if (found == owned_.end())
        return std::nullopt;
    return found->second.tag;
}

void X11SelectionOwner::handleEvent(XEvent &event)
{
    if (event.type == SelectionClear && event.xselectionclear.window == window_) {
        // A clear that arrives after the selection was taken again is stale.
        const Atom selection = event.xselectionclear.selection;
        if (XGetSelectionOwner(connection_->display(), selection) != window_)
            owned_.erase(atomName(selection));
    } else if (event.type == SelectionRequest) {
        serve(&event.xselectionrequest);
    }
}

void X11SelectionOwner::serve(const void *requestEvent)
{
    const auto &request = *static_cast<const XSelectionRequestEvent *>(requestEvent);
    Display *display = connection_->display();
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // None tells the requestor that it was refused; it stays unless a branch below has written the
    // property.
    reply.property = None;

    // Obsolete requestors name no property: the target is the property then.
    const Atom property = request.property == None ? request.target : request.property;
    const QByteArray selection = atomName(request.selection);
    const QByteArray target = atomName(request.target);
    const auto owned = owned_.find(selection);
    bool served = false;
    if (owned != owned_.end() && request.owner == window_) {
        if (target == "TARGETS") {
            // Xlib takes format 32 data as an array of long, even where long has 64 bits.
            std::vector<long> targets{long(atom("TARGETS"))};
            for (const SelectionData &data : owned->second.content)
                targets.push_back(long(atom(data.target)));
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(targets.data()), int(targets.size()));
            reply.property = property;
            served = true;
        } else {
            for (const SelectionData &data : owned->second.content) {
                if (data.target != target)
                    continue;
                // XChangeProperty counts items, not bytes: with an 8-byte long, 24 bytes of format
                // 32 are 3 items, while in format 8 they are 24.
                const int itemSize = data.format == 32 ? int(sizeof(long)) : data.format / 8;
                XChangeProperty(display, request.requestor, property, atom(data.type), data.format, PropModeReplace,
                                reinterpret_cast<const unsigned char *>(data.bytes.constData()),
                                int(data.bytes.size() / itemSize));
                reply.property = property;
                served = true;
                break;
            }
        }
    }
    // The requestor is looked up while it still exists: one that has its answer may go at once.
    const std::int64_t process = served && onFetched ? x11ProcessOf(display, request.requestor) : 0;
    // The notice follows the property write on the same connection, so the requestor finds the
    // data in place when it arrives.
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
    if (!served || !onFetched) {
        XFlush(display);
        return;
    }
    // The server takes the answer before anyone hears of it: what they send then is ordered
    // after it.
    XSync(display, False);
    onFetched({selection, target, owned->second.tag, x11ClientOf(display, request.requestor), process});
}

} // namespace vesk

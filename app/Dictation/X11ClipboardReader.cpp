/*
 * Copies what the owner of an X11 selection offers, form by form, within limits of size and time.
 * readSelection opens a connection and hands it to a Reader, which asks the owner for its list of
 * targets and then requests each target that stands for content. An answer arrives as a property
 * on the Reader's own window, either whole or in chunks by the INCR protocol. Forms that are too
 * large or too slow are left out and named in the result's note, while the others are kept.
 */
#include "Dictation/X11ClipboardReader.h"

#include <poll.h>

#include <algorithm>
#include <functional>
#include <optional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "Platform/X11/X11Connection.h"

namespace vesk {

namespace {

using Clock = std::chrono::steady_clock;

/// The largest list of targets read.
constexpr std::size_t targetListBytes = 64 * 1024;

/// Targets that name no content of their own.
bool isMetaTarget(const QByteArray &target)
{
    static const QByteArray meta[] = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
                                      "INSERT_SELECTION", "INSERT_PROPERTY"};
    return std::find(std::begin(meta), std::end(meta), target) != std::end(meta);
}

// Performs one reading over a display it does not own; the display must outlive it, as the
// destructor still uses it. All requests share one window and one property, so they have to run
// one after another.
class Reader {
public:
    Reader(Display *display, const QByteArray &selection, const ClipboardReadLimits &limits,
           Clock::time_point deadline)
        : display_(display)
        , limits_(limits)
        , deadline_(deadline)
        , selection_(XInternAtom(display, selection.constData(), False))
        , property_(XInternAtom(display, "VESK_CLIPBOARD_COPY", False))
    {
        // The window is never mapped and only receives properties. PropertyChangeMask is needed
        // for the chunks of an INCR transfer, which are announced by PropertyNotify alone.
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        window_ = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                CopyFromParent, CWEventMask, &attributes);
    }
    ~Reader() { XDestroyWindow(display_, window_); }

    // Asks for TARGETS first, then for each listed form in the owner's order, so under a tight
    // deadline the forms listed first are the ones that get read.
    ClipboardReadResult read()
    {
        ClipboardReadResult result;
        if (XGetSelectionOwner(display_, selection_) == None)
            return result;
        result.owned = true;
        const Clock::time_point start = Clock::now();
        if (start >= deadline_) {
            result.note = QStringLiteral("nothing read: no time was left for it");
            return result;
        }
        const auto elapsedMs = [start] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        };
        const auto leaveOut = [&result](const QString &what) {
            if (!result.note.isEmpty())
                result.note += QStringLiteral("; ");
            result.note += what;
        };
        // The list of targets is no content: bounded by its own, generous size.
        bool tooManyTargets = false;
        const auto targets = fetch(XInternAtom(display_, "TARGETS", False), &tooManyTargets, targetListBytes);
        if (timedOut_)
            leaveOut(QStringLiteral("the owner did not list its targets within %1 ms").arg(elapsedMs()));
        // Without a usable list the result still says that the selection is owned, only with no
        // content.
        if (!targets || targets->format != 32)
            return result;
        // Xlib hands out format 32 items as longs, which take 8 bytes each on 64-bit Linux: 24
        // bytes there are 3 atoms, not 6.
        const auto *atoms = reinterpret_cast<const long *>(targets->bytes.constData());
        const qsizetype count = targets->bytes.size() / qsizetype(sizeof(long));
        for (qsizetype i = 0; i < count; ++i) {
            const QByteArray target = name(Atom(atoms[i]));
            if (target.isEmpty() || isMetaTarget(target))
                continue;
            // Checked before each request, so that forms already read are kept when the time runs
            // out.
            if (Clock::now() >= deadline_) {
                leaveOut(QStringLiteral("%1 and the forms after it left out: the reading took %2 ms")
                             .arg(QString::fromLatin1(target))
                             .arg(elapsedMs()));
                break;
            }
            bool tooLarge = false;
            // fetch only ever sets this flag, so without the reset one slow form would make later
            // ones look late too.
            timedOut_ = false;
            const auto data = fetch(Atom(atoms[i]), &tooLarge, limits_.maximumBytes);
            // A form that the owner refused or that came back empty falls through all the branches
            // and leaves no note.
            if (tooLarge)
                leaveOut(QStringLiteral("%1 left out: larger than %2 bytes")
                             .arg(QString::fromLatin1(target))
                             .arg(limits_.maximumBytes));
            else if (timedOut_)
                leaveOut(QStringLiteral("%1 left out: not handed over in time").arg(QString::fromLatin1(target)));
            else if (data && !data->bytes.isEmpty())
                result.content.append(*data);
        }
        return result;
    }

private:
    // Gives an empty name for None, which read() skips; the text belongs to Xlib and is copied
    // before it is freed.
    QByteArray name(Atom atom) const
    {
        char *text = atom == None ? nullptr : XGetAtomName(display_, atom);
        const QByteArray result(text ? text : "");
        if (text)
            XFree(text);
        return result;
    }

    /// Waits for an event that `matches`, until `deadline`.
    bool waitFor(const std::function<bool(const XEvent &)> &matches, Clock::time_point deadline, XEvent &event)
    {
        for (;;) {
            // The queue is emptied before polling because Xlib may already have read events from
            // the socket, and poll would not wake for those. Events that do not match are dropped.
            while (XPending(display_)) {
                XNextEvent(display_, &event);
                if (matches(event))
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
            // The remaining time was cut to whole milliseconds, so one is added: with 1.7 ms left
            // it waits up to 2 instead of waking early. The result of poll does not matter, as the
            // loop checks both the queue and the clock again.
            poll(&descriptor, 1, int(left.count()) + 1);
        }
    }

    /// One property read whole and deleted; nothing when it is not there.
    std::optional<SelectionData> takeProperty(bool &tooLarge, std::size_t maximumBytes)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long bytesLeft = 0;
        unsigned char *data = nullptr;
        // A read of length zero copies no content but reports the type and, in bytesLeft, the full
        // size, so an oversized property is turned down before it is transferred.
        if (XGetWindowProperty(display_, window_, property_, 0, 0, False, AnyPropertyType, &type, &format, &items,
                               &bytesLeft, &data) != Success)
            return std::nullopt;
        if (data)
            XFree(data);
        if (type == None)
            return std::nullopt;
        if (bytesLeft > maximumBytes) {
            tooLarge = true;
            XDeleteProperty(display_, window_, property_);
            return std::nullopt;
        }
        // The length counts 32-bit units, hence the rounding up: 10 bytes ask for 3 units. The
        // property is deleted with the read, which in an INCR transfer tells the owner to write
        // the next chunk.
        if (XGetWindowProperty(display_, window_, property_, 0, long((bytesLeft + 3) / 4), True, AnyPropertyType,
                               &type, &format, &items, &bytesLeft, &data) != Success)
            return std::nullopt;
        // The size of an item in memory: 1 byte for format 8, 2 for format 16, and a long for
        // format 32.
        const int itemSize = format == 32 ? int(sizeof(long)) : format / 8;
        SelectionData result{{}, name(type), format,
                             QByteArray(reinterpret_cast<const char *>(data), qsizetype(items) * itemSize)};
        if (data)
            XFree(data);
        return result;
    }

    // Requests one form and waits for the answer. A null result means a refusal, a timeout or too
    // much data; timedOut_ and tooLargeOut tell the last two apart from a refusal.
    std::optional<SelectionData> fetch(Atom target, bool *tooLargeOut, std::size_t maximumBytes)
    {
        bool tooLarge = false;
        // Whichever ends first: with a form timeout of 500 ms and 200 ms left overall, the form
        // gets 200 ms. An INCR transfer has to finish within the same deadline.
        const Clock::time_point deadline = std::min(Clock::now() + limits_.formTimeout, deadline_);
        // Clears what a late answer to an earlier request may have left, since the property is
        // reused.
        XDeleteProperty(display_, window_, property_);
        XConvertSelection(display_, selection_, target, property_, window_, CurrentTime);
        XFlush(display_);
        XEvent event;
        const bool answered = waitFor(
            [&](const XEvent &e) {
                // An answer to an earlier request that timed out is not this one's.
                return e.type == SelectionNotify && e.xselection.requestor == window_ &&
                       e.xselection.selection == selection_ && e.xselection.target == target;
            },
            deadline, event);
        if (!answered) {
            timedOut_ = true;
            return std::nullopt;
        }
        // The owner cannot deliver this form; that is no timeout, so timedOut_ stays as it was.
        if (event.xselection.property == None)
            return std::nullopt;
        auto data = takeProperty(tooLarge, maximumBytes);
        // takeProperty has just deleted the INCR announcement, and that deletion is what starts
        // the transfer.
        if (data && data->type == "INCR")
            data = takeIncrementally(deadline, tooLarge, maximumBytes);
        if (tooLargeOut)
            *tooLargeOut = tooLarge;
        if (data)
            data->target = name(target);
        return tooLarge ? std::nullopt : data;
    }

    /// The INCR transfer: the owner writes one chunk after each deletion, an empty one last.
    std::optional<SelectionData> takeIncrementally(Clock::time_point deadline, bool &tooLarge,
                                                   std::size_t maximumBytes)
    {
        std::optional<SelectionData> whole;
        for (;;) {
            XEvent event;
            const bool written = waitFor(
                [&](const XEvent &e) {
                    // Deletions raise PropertyNotify as well, including those made by
                    // takeProperty, so only new values count as chunks.
                    return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property_ &&
                           e.xproperty.state == PropertyNewValue;
                },
                deadline, event);
            if (!written) {
                // Chunks gathered so far are dropped: a form is handed on complete or not at all.
                timedOut_ = true;
                return std::nullopt;
            }
            bool chunkTooLarge = false;
            const auto chunk = takeProperty(chunkTooLarge, maximumBytes);
            if (!chunk || chunk->bytes.isEmpty())
                return whole;
            // The first chunk also supplies the type and format of the whole.
            if (!whole)
                whole = *chunk;
            else
                whole->bytes.append(chunk->bytes);
            // The limit holds for the sum: with 100 bytes allowed, two chunks of 60 stop the
            // transfer at 120.
            if (chunkTooLarge || std::size_t(whole->bytes.size()) > maximumBytes) {
                // The rest is not fetched; the owner gives up once nobody deletes the property.
                tooLarge = true;
                return std::nullopt;
            }
        }
    }

    Display *display_;
    ClipboardReadLimits limits_;
    Clock::time_point deadline_;
    Atom selection_;
    Atom property_;
    Window window_ = None;
    // Set when a wait reaches its deadline; read() clears it before each form.
    bool timedOut_ = false;
};

} // namespace

ClipboardReadResult readSelection(const QByteArray &selection, const ClipboardReadLimits &limits,
                                  std::chrono::steady_clock::time_point deadline)
{
    const auto connection = x11::X11Connection::open();
    if (!connection)
        return {};
    // Declared after the connection and so destroyed before it, while the display its window lives
    // on is still open.
    Reader reader(connection->display(), selection, limits, deadline);
    return reader.read();
}

} // namespace vesk

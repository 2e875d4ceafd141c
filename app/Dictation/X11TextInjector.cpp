#include "Dictation/X11TextInjector.h"

#include <vector>

#include <QPointer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "Dictation/X11ClipboardReader.h"
#include "Dictation/X11FocusedWindow.h"
#include "Log/Log.h"

namespace vesk {

namespace {

/// From the last fetched paste to the restore of the saved clipboard.
constexpr std::chrono::milliseconds restoreDelay{150};
/// How often a held modifier key is looked at again.
constexpr std::chrono::milliseconds modifierPoll{20};

/// The forms a phrase is offered in: UTF-8 under every text target, and the hint that asks
/// clipboard managers to keep it out of their history.
SelectionContent phraseContent(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return {{"UTF8_STRING", "UTF8_STRING", 8, utf8},
            {"text/plain;charset=utf-8", "text/plain;charset=utf-8", 8, utf8},
            {"text/plain", "text/plain", 8, utf8},
            {"TEXT", "UTF8_STRING", 8, utf8},
            {"STRING", "STRING", 8, text.toLatin1()},
            {"x-kde-passwordManagerHint", "x-kde-passwordManagerHint", 8, "secret"}};
}

} // namespace

X11TextInjector::X11TextInjector(std::shared_ptr<SyntheticKeyLog> ownKeys, QObject *parent)
    : QObject(parent)
    , connection_(x11::X11Connection::open())
    , ownKeys_(std::move(ownKeys))
    , log_(log::logger("com.getvesk.dictation", "TextInjector"))
{
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (connection_ && !XTestQueryExtension(connection_->display(), &event, &error, &major, &minor))
        connection_.reset();
    if (!connection_ || !owner_.isAvailable())
        log_->warn("paste unavailable: no X11 display with the XTEST extension");
    // Every client hears of keymap changes; the keycodes of the paste follow them.
    if (connection_)
        connection_->watchEvents([](XEvent &event) {
            if (event.type == MappingNotify)
                XRefreshKeyboardMapping(&event.xmapping);
        });

    owner_.onFetched = [this](const X11SelectionOwner::Fetch &fetch) {
        // Only the target application's requests move the stream on.
        if (fetch.tag == 0 || fetch.target == "x-kde-passwordManagerHint" || !fromTarget(fetch))
            return;
        if (fetch.tag != pasteOffered_ && fetch.tag != pasteInFlight_)
            return;
        QMetaObject::invokeMethod(
            this, [self = QPointer(this), paste = fetch.tag, formats = fetch.formats()] {
                if (!self)
                    return;
                if (!formats) {
                    self->fetched(paste);
                } else if (paste == self->pasteOffered_) {
                    // Asked before any key stroke: at the change of owner. (A paste asks too.)
                    self->asksForFormats_.learn(self->targetKey(), true);
                    self->sendOffered(paste);
                }
            },
            Qt::QueuedConnection);
    };
    for (QTimer *timer : {&modifierTimer_, &formatsTimer_, &fetchTimer_, &quietTimer_, &restoreTimer_})
        timer->setSingleShot(true);
    modifierTimer_.setInterval(modifierPoll);
    fetchTimer_.setInterval(fetchTimeout);
    quietTimer_.setInterval(fetchQuiet);
    restoreTimer_.setInterval(restoreDelay);
    connect(&modifierTimer_, &QTimer::timeout, this, &X11TextInjector::pasteNext);
    connect(&formatsTimer_, &QTimer::timeout, this, [this] {
        // An application that has not asked by now is taken for one that does not.
        asksForFormats_.learnSilentUnlessKnown(targetKey());
        sendOffered(pasteOffered_);
    });
    connect(&fetchTimer_, &QTimer::timeout, this, [this] {
        log_->info("paste not fetched by the target within {} ms", fetchTimeout.count());
        pasteFinished(pasteInFlight_);
    });
    connect(&quietTimer_, &QTimer::timeout, this, [this] { pasteFinished(pasteInFlight_); });
    connect(&restoreTimer_, &QTimer::timeout, this, &X11TextInjector::restoreSnapshot);
}

X11TextInjector::~X11TextInjector() = default;

void X11TextInjector::beginStream()
{
    restoreDue_ = false;
    restoreTimer_.stop();
    streamActive_ = true;
    // The phrases of the previous stream that were not pasted yet belong to its run and its
    // application: they go, the one offered but not yet keyed too. A paste of it in flight
    // still waits for its fetch, so that its target never fetches a phrase of this stream.
    queue_.clear();
    pasteOffered_ = 0;
    formatsTimer_.stop();
    PasteGesture gesture = PasteGesture::controlV;
    streamClient_ = focusedClient(&gesture);
    hotkeyKeys_.clear();
    for (const auto &[key, modifier] : heldModifierKeys())
        hotkeyKeys_.insert(key);
    modifierWaitStart_.reset();
    if (!connection_)
        return;
    // While a phrase is in a selection, the content saved before it is still the user's, also
    // when the previous dictation's restore has not run yet: it is restored at the end of this
    // one instead.
    std::vector<QByteArray> selections;
    for (const QByteArray &selection : {QByteArray("CLIPBOARD"), QByteArray("PRIMARY")}) {
        if (holdsPhrase(selection))
            continue;
        snapshot_.erase(selection);
        if (selection == "CLIPBOARD" || gesture == PasteGesture::shiftInsert)
            selections.push_back(selection);
    }
    if (selections.empty())
        return;
    snapshotPending_ = true;
    const std::uint64_t reading = ++snapshotReading_;
    // On threads of its own: behind the long jobs of the application's shared pool the reading
    // would start late, and run out of time before it read anything. One deadline for all the
    // selections, from when the reading starts: the first paste never waits longer for them.
    readers_.start([self = QPointer(this), reading, selections] {
        const auto deadline = std::chrono::steady_clock::now() + snapshotTimeout;
        std::map<QByteArray, ClipboardReadResult> results;
        for (const QByteArray &selection : selections)
            results[selection] = readSelection(selection, {}, deadline);
        QMetaObject::invokeMethod(
            self, [self, reading, results] {
                if (self)
                    self->snapshotRead(reading, results);
            },
            Qt::QueuedConnection);
    });
}

void X11TextInjector::snapshotRead(std::uint64_t reading, const std::map<QByteArray, ClipboardReadResult> &results)
{
    // A later stream started a reading of its own.
    if (reading != snapshotReading_)
        return;
    for (const auto &[selection, result] : results) {
        if (!result.note.isEmpty())
            log_->warn("{} saved in part: {}", selection.toStdString(), result.note.toStdString());
        snapshot_[selection] = result;
    }
    snapshotPending_ = false;
    settle();
}

void X11TextInjector::streamAppend(const QString &text)
{
    if (!streamActive_ || text.isEmpty())
        return;
    queue_.push_back(text);
    pasteNext();
}

void X11TextInjector::endStream()
{
    if (!streamActive_)
        return;
    streamActive_ = false;
    restoreDue_ = true;
    settle();
}

void X11TextInjector::restoreSnapshot()
{
    restoreDue_ = false;
    std::map<QByteArray, ClipboardReadResult> snapshot;
    snapshot.swap(snapshot_);
    for (const QByteArray &selection : {QByteArray("CLIPBOARD"), QByteArray("PRIMARY")}) {
        // What the user copied or selected during the dictation is newer than the saved
        // content and stays.
        if (!holdsPhrase(selection))
            continue;
        const ClipboardReadResult &saved = snapshot[selection];
        if (!saved.content.isEmpty()) {
            if (!owner_.own(selection, saved.content, ++lastTag_))
                log_->warn("restore failed: the {} selection could not be taken", selection.toStdString());
        }
        // The phrase offered to a terminal as the PRIMARY selection goes: it was never
        // selected; so does a phrase in place of content that could not be read. An empty
        // clipboard at the beginning is not written back: the last phrase stays.
        else if (selection == "PRIMARY" || saved.owned)
            owner_.release(selection, lastPhrase_[selection]);
    }
}

bool X11TextInjector::holdsPhrase(const QByteArray &selection) const
{
    const auto phrase = lastPhrase_.find(selection);
    return phrase != lastPhrase_.end() && owner_.ownedTag(selection) == phrase->second;
}

void X11TextInjector::pasteNext()
{
    if (pasteOffered_ || pasteInFlight_ || queue_.empty() || snapshotPending_ || modifierTimer_.isActive())
        return;
    if (!connection_) {
        queue_.clear();
        settle();
        return;
    }
    const std::map<unsigned, int> held = heldModifierKeys();
    if (!held.empty()) {
        bool hotkeyHeld = false;
        for (const auto &[key, modifier] : held)
            hotkeyHeld = hotkeyHeld || hotkeyKeys_.count(key) != 0;
        const auto now = std::chrono::steady_clock::now();
        if (hotkeyHeld || !modifierWaitStart_)
            modifierWaitStart_ = now;
        if (hotkeyHeld || now - *modifierWaitStart_ < modifierWait) {
            modifierTimer_.start();
            return;
        }
    }
    PasteGesture gesture = PasteGesture::controlV;
    std::int64_t process = 0;
    bool asksFirst = false;
    const unsigned long client = focusedClient(&gesture, &process, &asksFirst);
    // A key held on a keyboard stays down whatever XTest sends: past the wait, the key stroke
    // goes only when the held modifiers are part of it anyway, never as another chord.
    if (!gestureHolds(gesture, held)) {
        log_->info("phrase not pasted: modifiers held for {} ms would change the paste", modifierWait.count());
        queue_.pop_front();
        withhold(PasteWithheld::modifiersHeld);
        return;
    }
    modifierWaitStart_.reset();
    hotkeyKeys_.clear();
    if (client != streamClient_) {
        log_->info("phrase not pasted: the focus moved to another application");
        queue_.pop_front();
        withhold(PasteWithheld::focusMoved);
        return;
    }

    const QString text = queue_.front();
    queue_.pop_front();
    const std::uint64_t paste = ++lastTag_;
    const SelectionContent content = phraseContent(text);
    std::vector<QByteArray> selections{"CLIPBOARD"};
    if (gesture == PasteGesture::shiftInsert)
        selections.push_back("PRIMARY");
    // The target may ask for the forms while the selection is taken.
    pasteOffered_ = paste;
    offeredGesture_ = gesture;
    targetClient_ = client;
    targetProcess_ = process;
    if (asksFirst)
        asksForFormats_.learn(targetKey(), true);
    for (const QByteArray &selection : selections) {
        // A selection not taken holds another client's content: the key stroke would paste that.
        if (!owner_.own(selection, content, paste)) {
            log_->warn("paste failed: the {} selection could not be taken", selection.toStdString());
            pasteOffered_ = 0;
            settle();
            return;
        }
        lastPhrase_[selection] = paste;
    }
    const std::optional<bool> asks = asksForFormats_.asks(targetKey());
    if (!asks)
        formatsTimer_.start(formatsWait);
    else if (*asks)
        formatsTimer_.start(askerWait);
    else
        sendOffered(paste);
}

void X11TextInjector::sendOffered(std::uint64_t paste)
{
    if (paste == 0 || paste != pasteOffered_)
        return;
    pasteOffered_ = 0;
    formatsTimer_.stop();
    // The focus may have moved while the key stroke waited for the target's question.
    if (focusedClient() != targetClient_) {
        log_->info("phrase not pasted: the focus moved to another application");
        withhold(PasteWithheld::focusMoved);
        return;
    }
    if (!sendPasteKeys(offeredGesture_)) {
        settle();
        return;
    }
    pasteInFlight_ = paste;
    fetchTimer_.start();
}

void X11TextInjector::fetched(std::uint64_t paste)
{
    if (paste == 0 || paste != pasteInFlight_)
        return;
    fetchTimer_.stop();
    quietTimer_.start();
}

FormatAskers::Application X11TextInjector::targetKey() const
{
    return targetProcess_ != 0 ? FormatAskers::Application(targetProcess_, 0)
                               : FormatAskers::Application(0, targetClient_);
}

bool X11TextInjector::fromTarget(const X11SelectionOwner::Fetch &fetch) const
{
    return fetch.client == targetClient_ || (targetProcess_ != 0 && fetch.process == targetProcess_);
}

void X11TextInjector::withhold(PasteWithheld reason)
{
    if (onWithheld)
        onWithheld(reason);
    settle();
}

void X11TextInjector::pasteFinished(std::uint64_t paste)
{
    if (paste == 0 || paste != pasteInFlight_)
        return;
    pasteInFlight_ = 0;
    fetchTimer_.stop();
    quietTimer_.stop();
    settle();
}

void X11TextInjector::settle()
{
    if (!queue_.empty())
        pasteNext();
    else if (restoreDue_ && !pasteOffered_ && !pasteInFlight_ && !snapshotPending_)
        restoreTimer_.start();
}

std::map<unsigned, int> X11TextInjector::heldModifierKeys() const
{
    std::map<unsigned, int> held;
    if (!connection_)
        return held;
    Display *display = connection_->display();
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XModifierKeymap *map = XGetModifierMapping(display);
    // Shift, Control, Mod1 (Alt), Mod3, Mod4 (Super), Mod5 (AltGr): the modifiers that change
    // what a key stroke means; not Lock and not Mod2 (Num Lock).
    for (int modifier : {ShiftMapIndex, ControlMapIndex, Mod1MapIndex, Mod3MapIndex, Mod4MapIndex, Mod5MapIndex}) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode key = map->modifiermap[modifier * map->max_keypermod + i];
            if (key != 0 && (keys[key / 8] & (1 << (key % 8))))
                held.emplace(key, modifier);
        }
    }
    XFreeModifiermap(map);
    return held;
}

bool X11TextInjector::gestureHolds(PasteGesture gesture, const std::map<unsigned, int> &held)
{
    for (const auto &[key, modifier] : held) {
        const bool partOfIt = (modifier == ControlMapIndex && gesture != PasteGesture::shiftInsert) ||
                              (modifier == ShiftMapIndex && gesture != PasteGesture::controlV);
        if (!partOfIt)
            return false;
    }
    return true;
}

unsigned long X11TextInjector::focusedClient(PasteGesture *gesture, std::int64_t *process, bool *asksFirst) const
{
    if (!connection_)
        return 0;
    Display *display = connection_->display();
    const std::optional<X11FocusedWindow> focus = focusedX11Window(display);
    if (!focus)
        return 0;
    if (gesture)
        *gesture = pasteGestureFor(focus->windowClass, focus->instance);
    if (asksFirst)
        *asksFirst = asksForFormatsFirst(focus->windowClass, focus->instance);
    const unsigned long window = focus->classedWindow ? focus->classedWindow : focus->window;
    if (process)
        *process = x11ProcessOf(display, window);
    return x11ClientOf(display, window);
}

void X11TextInjector::sendKey(unsigned keycode, bool down)
{
    if (ownKeys_)
        ownKeys_->sent(keycode, down);
    XTestFakeKeyEvent(connection_->display(), keycode, down, CurrentTime);
}

bool X11TextInjector::sendPasteKeys(PasteGesture gesture)
{
    Display *display = connection_->display();
    std::vector<KeySym> symbols;
    switch (gesture) {
    case PasteGesture::controlV:
        symbols = {XK_Control_L, XK_v};
        break;
    case PasteGesture::controlShiftV:
        symbols = {XK_Control_L, XK_Shift_L, XK_v};
        break;
    case PasteGesture::shiftInsert:
        symbols = {XK_Shift_L, XK_Insert};
        break;
    }
    std::vector<unsigned> keys;
    for (KeySym symbol : symbols) {
        const KeyCode key = XKeysymToKeycode(display, symbol);
        if (key == 0) {
            log_->warn("paste failed: the keymap has no {} key", XKeysymToString(symbol));
            return false;
        }
        keys.push_back(key);
    }
    for (unsigned key : keys)
        sendKey(key, true);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
        sendKey(*key, false);
    XFlush(display);
    return true;
}

} // namespace vesk

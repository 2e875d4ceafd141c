#pragma once

#include <functional>
#include <memory>

#include <QObject>

#include "Dictation/DictationThread.h"
#include "Dictation/TextInjector.h"

namespace vesk {

/// A paste stream whose pastes are made on the dictation thread: an injector made there
/// (`X11TextInjector`, with its selection owner) gets the calls, from whichever thread they come
/// (one at a time), in the order they were made and without the caller waiting. Its withheld phrases come
/// back as queued calls to the thread this object was made on (the UI thread).
/// So the selections it owns are answered whatever the UI thread does, Qt's own clipboard
/// included, which asks the new owner for its formats each time a phrase is offered.
class ThreadedTextInjector final : public QObject, public TextInjector {
    Q_OBJECT

public:
    using Factory = std::function<std::unique_ptr<TextInjector>()>;

    /// Makes the pasting injector with `make` on `thread`.
    ThreadedTextInjector(std::shared_ptr<DictationThread> thread, const Factory &make, QObject *parent = nullptr);
    /// Destroys the pasting injector on its thread, after the calls made before.
    ~ThreadedTextInjector() override;

    void beginStream() override;
    void streamAppend(const QString &text) override;
    void endStream() override;

private:
    std::shared_ptr<DictationThread> thread_;
    /// Lives on the thread: touched there only.
    std::unique_ptr<TextInjector> paste_;
};

} // namespace vesk

#pragma once

// The receiving side of a core stream as the caller sees it.
//
// Items that arrive before anyone listens are buffered and delivered, in order, once the
// caller listens. A stream ends either normally (close-stream: onDone) or with exactly one
// error event (onError, then nothing more). Cancelling the subscription, or the stream ending,
// closes the underlying reply port so later posts from the core answer false.

#include <QMetaObject>
#include <QPointer>
#include <QCoreApplication>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tallybird {

class CoreLibSubscription
{
public:
    struct Control
    {
        virtual ~Control() = default;
        virtual void pause() = 0;
        virtual void resume() = 0;
        virtual void cancel() = 0;
        virtual bool isActive() const = 0;
    };
    CoreLibSubscription() = default;
    explicit CoreLibSubscription(std::shared_ptr<Control> c) : m_control(std::move(c)) {}
    void pause() { if (m_control) m_control->pause(); }
    void resume() { if (m_control) m_control->resume(); }
    void cancel() { if (m_control) m_control->cancel(); }
    bool isActive() const { return m_control && m_control->isActive(); }

private:
    std::shared_ptr<Control> m_control;
};

template <class T>
class CoreLibStreamState : public CoreLibSubscription::Control,
                           public std::enable_shared_from_this<CoreLibStreamState<T>>
{
public:
    using ItemFn = std::function<void(T)>;
    using ErrorFn = std::function<void(std::exception_ptr)>;
    using DoneFn = std::function<void()>;

    // Called when the stream ends or is cancelled (closes the reply port).
    std::function<void()> onClose;

    // Producer side (the sink, or a test double).
    void addItem(T item)
    {
        if (m_ended)
            return;
        m_events.push_back(Event{std::move(item), nullptr, false});
        deliver();
    }
    void addError(std::exception_ptr e)
    {
        if (m_ended)
            return;
        m_ended = true;
        m_events.push_back(Event{std::nullopt, e, false});
        closePort();
        deliver();
    }
    void close()
    {
        if (m_ended)
            return;
        m_ended = true;
        m_events.push_back(Event{std::nullopt, nullptr, true});
        closePort();
        deliver();
    }

    // Consumer side.
    void listen(ItemFn onItem, ErrorFn onError, DoneFn onDone)
    {
        if (m_listening)
            return; // single subscription
        m_listening = true;
        m_onItem = std::move(onItem);
        m_onError = std::move(onError);
        m_onDone = std::move(onDone);
        // Buffered events are delivered from the event loop, never inside listen().
        std::weak_ptr<CoreLibStreamState> weak = this->shared_from_this();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [weak] { if (auto s = weak.lock()) s->deliver(); },
            Qt::QueuedConnection);
    }
    void pause() override { m_paused = true; }
    void resume() override
    {
        m_paused = false;
        deliver();
    }
    void cancel() override
    {
        m_cancelled = true;
        m_events.clear();
        m_ended = true;
        closePort();
    }
    bool isActive() const override { return m_listening && !m_cancelled && !m_finished; }
    bool isListening() const { return m_listening; }
    std::size_t bufferedCount() const { return m_events.size(); }

private:
    struct Event
    {
        std::optional<T> item;
        std::exception_ptr error;
        bool done;
    };

    void closePort()
    {
        if (auto f = std::move(onClose)) {
            onClose = nullptr;
            f();
        }
    }

    void deliver()
    {
        if (!m_listening || m_paused || m_cancelled || m_delivering)
            return;
        // Callbacks may cancel or pause the stream, or drop the last reference to it.
        auto keep = this->shared_from_this();
        m_delivering = true;
        while (!m_events.empty() && !m_paused && !m_cancelled) {
            Event e = std::move(m_events.front());
            m_events.pop_front();
            if (e.item) {
                if (m_onItem)
                    m_onItem(std::move(*e.item));
            } else {
                m_finished = true;
                m_events.clear();
                if (e.error) {
                    if (m_onError)
                        m_onError(e.error);
                } else if (m_onDone) {
                    m_onDone();
                }
            }
        }
        m_delivering = false;
    }

    std::deque<Event> m_events;
    ItemFn m_onItem;
    ErrorFn m_onError;
    DoneFn m_onDone;
    bool m_listening = false;
    bool m_paused = false;
    bool m_cancelled = false;
    bool m_ended = false;
    bool m_finished = false;
    bool m_delivering = false;
};

// What a stream call returns: a handle to listen on, once.
template <class T>
class CoreLibStream
{
public:
    using State = CoreLibStreamState<T>;
    CoreLibStream() : m_state(std::make_shared<State>()) {}
    explicit CoreLibStream(std::shared_ptr<State> s) : m_state(std::move(s)) {}

    CoreLibSubscription listen(typename State::ItemFn onItem, typename State::ErrorFn onError = {},
                               typename State::DoneFn onDone = {})
    {
        m_state->listen(std::move(onItem), std::move(onError), std::move(onDone));
        return CoreLibSubscription(m_state);
    }
    // The producer side, for the bridge and for test doubles.
    State &controller() { return *m_state; }
    const std::shared_ptr<State> &state() const { return m_state; }

private:
    std::shared_ptr<State> m_state;
};

} // namespace tallybird

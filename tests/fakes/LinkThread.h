#pragma once

#include "Drivers/RouterDriver.h"
#include "Platform/TcpConnection.h"

#include <chrono>
#include <memory>

// The thread a driver's link runs on, reached through the sockets it makes: plug factory()
// into the link's makeSocket (around another factory, if there is one). A test that checks
// that something does not happen waits for passed() instead of sleeping: a timer started on
// the link's thread now fires after every timer the link started there before with no longer
// a delay, since the timers of one thread fire in the order they fall due. However slow the
// machine, the link's own delayed work has then had its turn.
class LinkThread final
{
public:
    LinkThread();
    ~LinkThread();

    TcpConnection::SocketFactory factory(TcpConnection::SocketFactory inner = {}) const;
    // Sockets made so far: one per connection attempt.
    int sockets() const;
    // Whether the link's thread has ended: nothing the link scheduled there can run any more.
    bool ended() const;

    // Waits until a timer of `delay` started on the link's thread now has fired, or the thread
    // has ended (nothing of the link can run any more), and then until the reader of `events`
    // has everything yielded by then. False when the link never made a socket, or on time-out.
    bool passed(std::chrono::milliseconds delay,
                const std::shared_ptr<RouterEventStream> &events = {}, int timeoutMs = 30000) const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

// A driver rig (TestSupport::DriverRig) whose link's thread the test reaches through `thread`.
template<typename Rig> struct Probed : Rig
{
    Probed(const RouterConnection &connection, typename Rig::Timing timing, LinkThread probe = {})
        : Rig(connection, withProbe(std::move(timing), probe))
        , thread(probe)
    { }
    // Past `delay` on the link's clock, with every event of the link up to then read.
    bool passed(std::chrono::milliseconds delay) const
    {
        return thread.passed(delay, this->driver->events());
    }

    LinkThread thread;

private:
    static typename Rig::Timing withProbe(typename Rig::Timing timing, const LinkThread &probe)
    {
        timing.link.makeSocket = probe.factory(timing.link.makeSocket);
        return timing;
    }
};

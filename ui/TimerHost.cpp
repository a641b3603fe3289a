/*
 * Runs repeating timers under caller-chosen ids, either on Qt's event loop or on a clock moved by
 * hand. Both hosts keep a map from id to entry and report a due timer through fire(). A fake host
 * registers with its clock, which searches the hosts for the next due entry; whichever of the two
 * dies first unlinks itself from the other. makeTimerHost() picks the kind through one replaceable
 * factory.
 */
#include "ui/TimerHost.h"

#include <algorithm>
#include <limits>

#include <QTimerEvent>

namespace ui {

// --- QtTimerHost --------------------------------------------------------------

QtTimerHost::~QtTimerHost()
{
    for (const auto& [id, entry] : timers_)
        QObject::killTimer(entry.qtId);
}

void QtTimerHost::setTimer(int id, int milliseconds)
{
    // Without this the old Qt timer would run on, with its Qt id no longer in the map to stop it
    // by.
    killTimer(id);
    const int qtId = startTimer(std::max(0, milliseconds), Qt::PreciseTimer);
    // Qt returns 0 when it cannot start a timer; the id then stays inactive and period() gives -1.
    if (qtId != 0)
        timers_[id] = {qtId, milliseconds};
}

bool QtTimerHost::killTimer(int id)
{
    auto it = timers_.find(id);
    if (it == timers_.end())
        return false;
    // Qualified because this class's own killTimer() takes the caller's id, not Qt's.
    QObject::killTimer(it->second.qtId);
    timers_.erase(it);
    return true;
}

bool QtTimerHost::isActive(int id) const { return timers_.count(id) != 0; }

int QtTimerHost::period(int id) const
{
    auto it = timers_.find(id);
    return it == timers_.end() ? -1 : it->second.period;
}

void QtTimerHost::timerEvent(QTimerEvent* event)
{
    for (const auto& [id, entry] : timers_) {
        if (entry.qtId == event->timerId()) {
            const int which = id; // the handler may change the map
            fire(which);
            return;
        }
    }
}

// --- Fake timers ---------------------------------------------------------------

FakeTimerClock::~FakeTimerClock()
{
    for (FakeTimerHost* host : hosts_)
        host->clock_ = nullptr;
}

// Fires one timer per round and searches again, since a handler may arm or kill timers. With
// periods of 40 and 100 armed at time 0, advance(100) fires at 40, 80 and 100, and leaves the
// first due at 120.
void FakeTimerClock::advance(long long milliseconds)
{
    const long long target = now_ + std::max(0LL, milliseconds);
    for (;;) {
        FakeTimerHost* host = nullptr;
        int id = 0;
        long long due = std::numeric_limits<long long>::max();
        long long seq = 0;
        for (FakeTimerHost* h : hosts_) {
            for (const auto& [tid, e] : h->timers_) {
                if (e.due < due || (e.due == due && e.sequence < seq)) {
                    host = h;
                    id = tid;
                    due = e.due;
                    seq = e.sequence;
                }
            }
        }
        if (!host || due > target)
            break;
        // Time stands at the due moment during the handler, so a timer armed there counts from
        // then.
        now_ = due;
        auto& entry = host->timers_[id];
        // Re-armed before the handler runs, so a kill or a new period set inside it is not
        // overwritten. The minimum of 1 keeps a zero period from firing forever at the same
        // instant.
        entry.due = now_ + std::max(1, entry.period);
        // A fresh number puts the timer behind others due at the same time. With periods 10 and 20
        // armed in that order, the second fires first at time 20.
        entry.sequence = ++sequence_;
        ++host->fired_[id];
        host->fire(id);
    }
    now_ = target;
}

FakeTimerHost::FakeTimerHost(FakeTimerClock& clock) : clock_(&clock) { clock.hosts_.push_back(this); }

FakeTimerHost::~FakeTimerHost()
{
    if (clock_) {
        auto& hosts = clock_->hosts_;
        hosts.erase(std::remove(hosts.begin(), hosts.end(), this), hosts.end());
    }
}

void FakeTimerHost::setTimer(int id, int milliseconds)
{
    // With its clock gone the host still records timers, but nothing fires them.
    const long long now = clock_ ? clock_->now_ : 0;
    const long long seq = clock_ ? ++clock_->sequence_ : 0;
    timers_[id] = {milliseconds, now + std::max(1, milliseconds), seq};
}

bool FakeTimerHost::killTimer(int id) { return timers_.erase(id) != 0; }

bool FakeTimerHost::isActive(int id) const { return timers_.count(id) != 0; }

int FakeTimerHost::period(int id) const
{
    auto it = timers_.find(id);
    return it == timers_.end() ? -1 : it->second.period;
}

int FakeTimerHost::fireCount(int id) const
{
    // Counts live apart from timers_, so they survive killing and re-arming.
    auto it = fired_.find(id);
    return it == fired_.end() ? 0 : it->second;
}

// --- Factory -------------------------------------------------------------------

namespace {
TimerHostFactory& factory()
{
    static TimerHostFactory f;
    return f;
}
} // namespace

std::unique_ptr<TimerHost> makeTimerHost()
{
    if (factory())
        return factory()();
    return std::make_unique<QtTimerHost>();
}

TimerHostFactory setTimerHostFactory(TimerHostFactory f)
{
    TimerHostFactory old = std::move(factory());
    factory() = std::move(f);
    // Handing back the old factory lets replacements nest, provided they are undone in reverse
    // order.
    return old;
}

ScopedFakeTimers::ScopedFakeTimers()
{
    previous_ = setTimerHostFactory([this] { return std::make_unique<FakeTimerHost>(clock_); });
}

// The factory captures this object, so it is replaced before clock_ is destroyed.
ScopedFakeTimers::~ScopedFakeTimers() { setTimerHostFactory(std::move(previous_)); }

} // namespace ui

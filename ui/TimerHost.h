#pragma once
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QObject>

// Window timers by fixed id, as the windows use them: setting an id that runs
// re-arms it with the new period, a timer fires every period until killed,
// and the handler runs on the window's thread. The real host uses Qt timers;
// tests install a factory that makes fake hosts driven by a FakeTimerClock.
namespace ui {

class TimerHost {
public:
    using Handler = std::function<void(int id)>;
    virtual ~TimerHost() = default;

    virtual void setTimer(int id, int milliseconds) = 0;
    // False when the id was not running.
    virtual bool killTimer(int id) = 0;
    virtual bool isActive(int id) const = 0;
    // The period the id runs with, or -1.
    virtual int period(int id) const = 0;

    void setHandler(Handler handler) { handler_ = std::move(handler); }

protected:
    void fire(int id)
    {
        if (handler_)
            handler_(id);
    }

private:
    Handler handler_;
};

// A host on Qt timers; must live on the GUI thread.
class QtTimerHost final : public QObject, public TimerHost {
public:
    QtTimerHost() = default;
    ~QtTimerHost() override;
    void setTimer(int id, int milliseconds) override;
    bool killTimer(int id) override;
    bool isActive(int id) const override;
    int period(int id) const override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    struct Entry {
        int qtId;
        int period;
    };
    std::map<int, Entry> timers_;
};

class FakeTimerHost;

// Virtual time for fake hosts: advance() fires every timer that falls due, in
// time order (ties in the order they were armed), each as often as its period
// allows.
class FakeTimerClock {
public:
    FakeTimerClock() = default;
    ~FakeTimerClock();
    FakeTimerClock(const FakeTimerClock&) = delete;
    FakeTimerClock& operator=(const FakeTimerClock&) = delete;

    long long now() const { return now_; }
    void advance(long long milliseconds);

private:
    friend class FakeTimerHost;
    std::vector<FakeTimerHost*> hosts_;
    long long now_ = 0;
    long long sequence_ = 0;
};

class FakeTimerHost final : public TimerHost {
public:
    explicit FakeTimerHost(FakeTimerClock& clock);
    ~FakeTimerHost() override;
    void setTimer(int id, int milliseconds) override;
    bool killTimer(int id) override;
    bool isActive(int id) const override;
    int period(int id) const override;
    // How often the id has fired.
    int fireCount(int id) const;

private:
    friend class FakeTimerClock;
    struct Entry {
        int period;
        long long due;
        long long sequence;
    };
    FakeTimerClock* clock_;
    std::map<int, Entry> timers_;
    std::map<int, int> fired_;
};

// Every window makes its host through this factory (a QtTimerHost by default).
using TimerHostFactory = std::function<std::unique_ptr<TimerHost>()>;
std::unique_ptr<TimerHost> makeTimerHost();
// Installs a factory (an empty one restores the default); returns the old one.
TimerHostFactory setTimerHostFactory(TimerHostFactory factory);

// Installs, for its life, a factory that makes fake hosts on its own clock.
class ScopedFakeTimers {
public:
    ScopedFakeTimers();
    ~ScopedFakeTimers();
    FakeTimerClock& clock() { return clock_; }
    void advance(long long milliseconds) { clock_.advance(milliseconds); }

private:
    FakeTimerClock clock_;
    TimerHostFactory previous_;
};

} // namespace ui

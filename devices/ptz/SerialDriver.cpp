/*
 * Drives a real terminal device through termios. Open turns a port name into a device path, claims
 * the device and hands a non-blocking descriptor to a TermiosLine, which closes it when destroyed.
 * Because the descriptor does not block, waiting is done in poll: Write waits up to a deadline
 * taken from the stored timeouts, WaitForInput until input arrives or Wake signals an eventfd.
 * EnableReceiveEvents creates that eventfd, so it has to succeed before a wait can be released.
 * CurrentDriver picks between this driver and one set for tests.
 */
#include "SerialDriver.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "ComPortMap.h"

namespace serial {
namespace {

// B0 marks a rate outside the list. SetSettings refuses it, because to termios B0 means hanging up
// the line.
speed_t SpeedFor(std::uint32_t baud)
{
    switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
    }
}

// A speed outside the list reads back as 0, which SetSettings refuses if the settings are handed
// back unchanged.
std::uint32_t BaudFor(speed_t speed)
{
    switch (speed) {
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
    }
}

class TermiosLine final : public Line {
public:
    explicit TermiosLine(int fd) : m_fd(fd) {}

    // Exclusive mode belongs to the terminal, not to this descriptor, so it is lifted before the
    // close; otherwise it could outlast the line while another descriptor keeps the terminal open.
    ~TermiosLine() override
    {
        ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd); // also drops the flock
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
    }

    bool EnableReceiveEvents() override
    {
        // Received characters are seen by poll; what needs arming is the way
        // Close releases the watcher from that poll.
        if (m_wakeFd < 0)
            m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        return m_wakeFd >= 0;
    }

    // The tty layer sizes its own queues; the request is only recorded.
    bool SetQueueSizes(int, int) override { return true; }

    // Drops both received bytes not yet read and written bytes not yet sent.
    bool Purge() override { return ::tcflush(m_fd, TCIOFLUSH) == 0; }

    bool SetTimeouts(const Timeouts& timeouts) override
    {
        // Kept for Write, which works out its time limit from them on each call; nothing is passed
        // to the device.
        m_timeouts = timeouts;
        return true;
    }

    bool GetSettings(Settings& settings) override
    {
        termios tio{};
        if (::tcgetattr(m_fd, &tio) != 0)
            return false;
        settings.baudRate = BaudFor(::cfgetospeed(&tio));
        switch (tio.c_cflag & CSIZE) {
        case CS5: settings.dataBits = 5; break;
        case CS6: settings.dataBits = 6; break;
        case CS7: settings.dataBits = 7; break;
        default: settings.dataBits = 8; break;
        }
        // PARENB is tested first because the other two parity flags have no effect without it.
        // With CMSPAR the parity bit is constant, and PARODD then selects mark instead of space.
        if (!(tio.c_cflag & PARENB))
            settings.parity = kParityNone;
        else if (tio.c_cflag & CMSPAR)
            settings.parity = (tio.c_cflag & PARODD) ? kParityMark : kParitySpace;
        else
            settings.parity = (tio.c_cflag & PARODD) ? kParityOdd : kParityEven;
        settings.stopBits = (tio.c_cflag & CSTOPB) ? kTwoStopBits : kOneStopBit;
        return true;
    }

    bool SetSettings(const Settings& settings) override
    {
        const speed_t speed = SpeedFor(settings.baudRate);
        // Checked before the device is touched, so a refused request changes nothing. The data-bit
        // range also keeps the index into kSizes within 0 to 3.
        if (speed == B0 || settings.dataBits < 5 || settings.dataBits > 8 || settings.parity > kParitySpace ||
            settings.stopBits > kTwoStopBits)
            return false;
        termios tio{};
        if (::tcgetattr(m_fd, &tio) != 0)
            return false;
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
        // The fields are cleared before new bits are OR-ed in. cfmakeraw leaves CS8 set, and on
        // Linux CS7 OR-ed into CS8 is still CS8.
        tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        tio.c_cflag |= CLOCAL | CREAD;
        static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
        tio.c_cflag |= kSizes[settings.dataBits - 5];
        switch (settings.parity) {
        case kParityOdd: tio.c_cflag |= PARENB | PARODD; break;
        case kParityEven: tio.c_cflag |= PARENB; break;
        case kParityMark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case kParitySpace: tio.c_cflag |= PARENB | CMSPAR; break;
        default: break;
        }
        // One and a half stop bits exist only for 5-bit characters on the old
        // UARTs; termios knows one or two, and two is the nearer safe choice.
        if (settings.stopBits != kOneStopBit)
            tio.c_cflag |= CSTOPB;
        // With software flow control on, the XON and XOFF characters, 0x11 and 0x13 by default,
        // would be taken out of binary data.
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        // A parity change between two bytes must not reorder them, so the
        // bytes already queued go out before the new setting applies.
        return ::tcsetattr(m_fd, TCSADRAIN, &tio) == 0;
    }

    int Write(const std::uint8_t* data, int length) override
    {
        if (length <= 0)
            return 0;
        using Clock = std::chrono::steady_clock;
        // With a multiplier of 2, a constant of 50 and 7 bytes the limit is 64 ms. If both are 0
        // there is no deadline and the poll below waits without limit.
        const std::uint64_t limitMs = std::uint64_t{m_timeouts.writeTotalMultiplier} * static_cast<unsigned>(length) +
                                      m_timeouts.writeTotalConstant;
        const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
        int written = 0;
        while (written < length) {
            const ssize_t n = ::write(m_fd, data + written, static_cast<std::size_t>(length - written));
            if (n > 0) {
                written += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // A full output queue (EAGAIN) goes on to the poll below; other errors end the call
            // with the count accepted so far, which may be less than length.
            if (n < 0 && errno != EAGAIN)
                return written;
            int waitMs = -1;
            if (limitMs != 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0)
                    return written;
                waitMs = static_cast<int>(left.count());
            }
            pollfd pfd{m_fd, POLLOUT, 0};
            if (::poll(&pfd, 1, waitMs) < 0 && errno != EINTR)
                return written;
            if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))
                return written;
        }
        return written;
    }

    int BytesWaiting() override
    {
        int count = 0;
        if (::ioctl(m_fd, FIONREAD, &count) != 0 || count < 0)
            return 0;
        return count;
    }

    int Read(std::uint8_t* buffer, int max) override
    {
        if (max <= 0)
            return 0;
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, static_cast<std::size_t>(max));
            if (n >= 0)
                return static_cast<int>(n);
            // An error gives 0, the same result as no data waiting.
            if (errno != EINTR)
                return 0;
        }
    }

    WaitResult WaitForInput() override
    {
        bool deviceGone = false;
        for (;;) {
            pollfd pfds[2] = {{m_wakeFd, POLLIN, 0}, {m_fd, POLLIN, 0}};
            const int count = deviceGone ? 1 : 2;
            const int ready = ::poll(pfds, static_cast<nfds_t>(count), -1);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                // Nothing sensible is left to wait for; behave as if closing.
                return WaitResult::Woken;
            }
            // Tested before the device, so a wake wins over pending input. The eventfd is not read
            // back, so it stays signalled and later waits also return Woken.
            if (pfds[0].revents != 0)
                return WaitResult::Woken;
            if (deviceGone)
                continue;
            // A device that hung up stays ready for ever and would make poll
            // spin: wait for the wake alone from then on.
            if (pfds[1].revents & (POLLHUP | POLLERR | POLLNVAL))
                deviceGone = true;
            else if (pfds[1].revents & POLLIN)
                return WaitResult::Input;
        }
    }

    void Wake() override
    {
        if (m_wakeFd >= 0) {
            const std::uint64_t one = 1;
            // The descriptor is non-blocking, so this cannot stall the caller. A wake sent before
            // the wait begins still counts, because the eventfd keeps its value.
            [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
        }
    }

private:
    const int m_fd;
    int m_wakeFd = -1;
    Timeouts m_timeouts;
};

class TermiosDriverImpl final : public Driver {
public:
    std::unique_ptr<Line> Open(const std::string& portName) override
    {
        const auto path = ResolveComPort(portName);
        if (!path)
            return nullptr;
        // O_NOCTTY keeps the port from becoming the controlling terminal, and O_NONBLOCK keeps the
        // open from waiting for carrier and lets Write enforce its deadline.
        const int fd = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        // The port is not shared: a second opener, in this process or
        // another, finds it busy.
        if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return nullptr;
        }
        ::ioctl(fd, TIOCEXCL);
        return std::make_unique<TermiosLine>(fd);
    }

    void Pause(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// Not owned; null selects the termios driver.
std::atomic<Driver*> g_driver{nullptr};

} // namespace

Driver& TermiosDriver()
{
    static TermiosDriverImpl driver;
    return driver;
}

Driver& CurrentDriver()
{
    if (Driver* driver = g_driver.load(std::memory_order_acquire))
        return *driver;
    return TermiosDriver();
}

// The release store pairs with the acquire load in CurrentDriver, so a thread that sees the
// pointer also sees the driver fully built. The driver must outlive its use, and null restores the
// default.
void SetDriverForTesting(Driver* driver) { g_driver.store(driver, std::memory_order_release); }

} // namespace serial

/*
 * Sends snapshot mails over SMTP and runs the thread that decides when to. StartMailThread starts
 * MailThread, which sleeps until PostSensorMail queues a channel or SignalInterval asks for a
 * motion pass, then calls the window's MailSnapshot with no thread lock held. The dialogue itself
 * is Connect, SendMessage and Disconnect in that order, with subject, body and attachment set
 * before SendMessage. m_threadLock covers the mail queue and the thread's flags, m_addressLock the
 * address fields and recipient lists, and the socket's own lock keeps Interrupt from shutting down
 * a descriptor that is just being closed.
 */
#include "recorder/core/CSMTPConnector.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <netinet/in.h>
#include <unistd.h>

#include "platform/Sinks.h"
#include "platform/Socket.h"
#include "media/ThreadError.h"

namespace {

// The error numbers the mail texts report.
constexpr int kErrorInvalidArgument = 10022;
constexpr int kErrorTimedOut = 10060;
constexpr int kErrorConnectionReset = 10054;
constexpr int kErrorMessageTooLong = 10040;
constexpr int kErrorWrongReply = 10043;
constexpr int kErrorUnexpectedReply = 22;

int SystemError()
{
    // A failed call may leave errno at 0; EIO stands in, so that a failure is not reported as
    // error 0.
    return errno != 0 ? errno : EIO;
}

bool HasControlCharacter(const std::string& text)
{
    // Read as unsigned char: with a signed char, bytes from 0x80 up would be negative, fall below
    // 0x20 and make every accented name count as a control character.
    for (const unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

std::string Trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

} // namespace

// ---- MailSocket

bool MailSocket::Create()
{
    // Close takes m_lock itself, so it has to run before the guard below.
    Close();
    std::lock_guard lock(m_lock);
    // An Interrupt that came before the socket existed still counts: no new socket is made until
    // Resume.
    if (m_bInterrupted) {
        SetThreadError(EINTR);
        return false;
    }
    m_fd = platform::CreateTcpSocket();
    if (m_fd < 0) {
        SetThreadError(SystemError());
        return false;
    }
    return true;
}

void MailSocket::Interrupt()
{
    std::lock_guard lock(m_lock);
    m_bInterrupted = true;
    // Shut down but not closed: a blocked send or receive on the mail thread ends, while the
    // descriptor number stays taken until that thread calls Close. Closing it here could let the
    // number be reused under the mail thread.
    if (m_fd >= 0)
        platform::ShutdownSocket(m_fd);
}

void MailSocket::Resume()
{
    std::lock_guard lock(m_lock);
    m_bInterrupted = false;
}

bool MailSocket::Connect(const std::string& server, std::uint16_t port, std::uint32_t timeoutMs)
{
    sockaddr_in address{};
    if (!platform::ResolveIPv4(server, port, &address)) {
        SetThreadError(kErrorInvalidArgument);
        return false;
    }
    if (!platform::ConnectSocket(m_fd, address, timeoutMs)) {
        // Time-outs get the mail texts' own number, 10060; other failures pass on the system's
        // errno.
        SetThreadError(errno == ETIMEDOUT ? kErrorTimedOut : SystemError());
        return false;
    }
    return true;
}

bool MailSocket::Send(const void* data, std::size_t size, std::uint32_t timeoutMs)
{
    // An empty text, such as a mail without a body, sends nothing and succeeds as long as the
    // socket is open.
    if (size == 0)
        return m_fd >= 0;
    if (!platform::SendAll(m_fd, data, size, timeoutMs)) {
        SetThreadError(errno == ETIMEDOUT ? kErrorTimedOut : SystemError());
        return false;
    }
    return true;
}

bool MailSocket::ReceiveByte(char* byte, std::uint32_t timeoutMs)
{
    switch (platform::RecvAll(m_fd, byte, 1, timeoutMs)) {
    case platform::SocketResult::Ok: return true;
    case platform::SocketResult::TimedOut: SetThreadError(kErrorTimedOut); return false;
    // The server closing the connection in the middle of a reply is reported as a reset, 10054.
    case platform::SocketResult::Closed: SetThreadError(kErrorConnectionReset); return false;
    case platform::SocketResult::Failed: break;
    }
    SetThreadError(SystemError());
    return false;
}

void MailSocket::Close()
{
    std::lock_guard lock(m_lock);
    if (m_fd >= 0) {
        platform::CloseSocket(m_fd);
        m_fd = -1;
    }
}

// ---- CSMTPConnector: settings

using Key = SettingKey<CSMTPConnector>;

std::span<const SettingKey<CSMTPConnector>> CSMTPConnector::Keys()
{
    // One entry per setting ties a section and key to a member. Interval is the only one with a
    // rule of its own: it defaults to 60 and must be above 0.
    static const Key keys[] = {
        ZeroKey<&CSMTPConnector::m_dwEnableIOMail>("SMTP", "EnableIOMail"),
        ZeroKey<&CSMTPConnector::m_dwEnableMotionMail>("SMTP", "EnableMotionMail"),
        TextKey<&CSMTPConnector::m_szUserName>("SMTP", "UserName"),
        TextKey<&CSMTPConnector::m_szUserAddress>("SMTP", "UserAddress"),
        TextKey<&CSMTPConnector::m_szServerAddress>("SMTP", "ServerAddress"),
        TextKey<&CSMTPConnector::m_szTo>("SMTP", "To"),
        TextKey<&CSMTPConnector::m_szCc>("SMTP", "Cc"),
        TextKey<&CSMTPConnector::m_szBcc>("SMTP", "Bcc"),
        {"SMTP", "Interval", FieldBytes<&CSMTPConnector::m_nInterval>, [](CSMTPConnector& s) { s.m_nInterval = 60; },
         [](CSMTPConnector& s) { return s.m_nInterval > 0; }},
    };
    return keys;
}

bool CSMTPConnector::Load(const platform::ProfileFile& file)
{
    std::lock_guard lock(m_addressLock);
    // The base class fills the text fields first; the recipient lists are then rebuilt from them,
    // replacing what they held. The array order must match the list numbers kTo to kBcc.
    SettingsOwner::Load(file);
    const char* fields[3] = {m_szTo, m_szCc, m_szBcc};
    for (int list = kTo; list <= kBcc; ++list)
        m_recipients[list] = SplitRecipients(fields[list]);
    return true;
}

bool CSMTPConnector::Save(platform::ProfileFile& file)
{
    {
        // The lists are what the program edits; the three text fields are brought up to date only
        // here, just before they are written.
        std::lock_guard lock(m_addressLock);
        JoinList(m_recipients[kTo], m_szTo);
        JoinList(m_recipients[kCc], m_szCc);
        JoinList(m_recipients[kBcc], m_szBcc);
    }
    return SettingsOwner::Save(file);
}

// A field holds 254 characters: the addresses that would cross that are left
// out whole (and reported), so that no address is stored cut.
void CSMTPConnector::JoinList(const std::vector<std::string>& list, char (&field)[255])
{
    std::string joined;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Counts the comma that joins the address to the ones before it. With 240 characters
        // joined, an address of 13 makes 254 and fits; one of 14 makes 255 and does not.
        const std::size_t grown = joined.size() + (joined.empty() ? 0 : 1) + list[i].size();
        if (grown > sizeof(field) - 1) {
            platform::Trace("Mail recipients from \"%s\" on do not fit the settings and are not saved\n",
                            list[i].c_str());
            // Stops at the first address that does not fit, so later ones are left out even if
            // they are shorter.
            break;
        }
        if (!joined.empty())
            joined += ',';
        joined += list[i];
    }
    // Clearing the whole field leaves the terminating zero in place and no remains of a longer
    // earlier list. The length check above keeps the copy within 254 characters.
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, joined.data(), joined.size());
}

// ---- CSMTPConnector: life

CSMTPConnector::CSMTPConnector() = default;

CSMTPConnector::~CSMTPConnector()
{
    // The thread has to end first, since a mail in progress uses the same socket and connection
    // state.
    StartMailThread(false);
    if (m_bConnected)
        Disconnect();
}

bool CSMTPConnector::Start(CDisplayEngine* display)
{
    // Only remembers the display; the mail thread is started by StartMailThread.
    m_pDisplay = display;
    return true;
}

bool CSMTPConnector::StartMailThread(bool on, IMailWindow* window, CDisplayEngine* display)
{
    if (!on) {
        StartMailThread(false);
        return true;
    }
    if (!window || !display) {
        m_strLastError = "Wrong driver or display pointer.";
        return false;
    }
    // Ends an earlier thread before its pointers and flags are replaced. This also sets m_pWindow
    // to null, so the new pointers are stored only after it.
    StartMailThread(false);
    m_pWindow = window;
    m_pDisplay = display;
    {
        // A new thread starts clean: stop requests, interval ticks and queued channels of the last
        // run are dropped.
        std::lock_guard lock(m_threadLock);
        m_bStop = false;
        m_bInterval = false;
        m_sensorMails.clear();
    }
    m_thread = std::thread([this] { MailThread(); });
    m_bMailThread = true;
    return true;
}

void CSMTPConnector::StartMailThread(bool on)
{
    // Turning on here restarts the thread with the window it already has. After a stop m_pWindow
    // is null, and the call does nothing until the longer form supplies a window again.
    if (on) {
        if (m_pWindow)
            StartMailThread(true, m_pWindow, m_pDisplay);
        return;
    }
    if (m_thread.joinable()) {
        {
            // The flag changes under the lock, so MailThread cannot test its wait condition, miss
            // the change and then sleep through the notify.
            std::lock_guard lock(m_threadLock);
            m_bStop = true;
        }
        m_wake.notify_all();
        // A mail in progress ends at once instead of waiting for its server.
        m_socket.Interrupt();
        m_thread.join();
        // Only after the join: an earlier Resume would let the ending mail open a new socket.
        // Without it every later Create would fail with EINTR.
        m_socket.Resume();
    }
    m_bMailThread = false;
    // Cleared after the join, because the thread uses m_pWindow without a null check.
    m_pWindow = nullptr;
}

void CSMTPConnector::SignalInterval()
{
    {
        std::lock_guard lock(m_threadLock);
        // A flag and not a count: several ticks before the thread wakes make one motion pass.
        m_bInterval = true;
    }
    m_wake.notify_all();
}

bool CSMTPConnector::PostSensorMail(int channel)
{
    if (channel < 0 || channel >= kChannelCount)
        return false;
    {
        std::lock_guard lock(m_threadLock);
        // Without a running thread nothing would empty the queue, so the mail is refused instead
        // of kept.
        if (!m_thread.joinable() || m_bStop)
            return false;
        // The queue has an upper limit, so a slow mail server cannot make it grow without end; the
        // newest request is the one dropped. The trace shows channels counted from 1.
        if (m_sensorMails.size() >= kMaxQueuedMails) {
            platform::Trace("Sensor mail of channel %d dropped: %zu mails wait already\n", channel + 1,
                            m_sensorMails.size());
            return false;
        }
        m_sensorMails.push_back(channel);
    }
    m_wake.notify_all();
    return true;
}

void CSMTPConnector::MailThread()
{
    std::unique_lock lock(m_threadLock);
    for (;;) {
        // The condition is tested under the lock before sleeping, so a request posted while a mail
        // was being sent is seen at once even though its notify found nobody waiting.
        m_wake.wait(lock, [this] { return m_bStop || m_bInterval || !m_sensorMails.empty(); });
        // Stop is tested first: channels still queued are not mailed.
        if (m_bStop)
            break;
        // Sensor mails go before motion mails. One is taken per turn, and continue goes back to
        // the wait, so the queue is emptied before a motion pass begins.
        if (!m_sensorMails.empty()) {
            const int channel = m_sensorMails.front();
            m_sensorMails.pop_front();
            // Mailing can take long; with the lock released, PostSensorMail, SignalInterval and a
            // stop need not wait for the server.
            lock.unlock();
            SetMailing(channel, true);
            m_pWindow->RedrawBoardScreen();
            m_pWindow->MailSnapshot(channel, kSensorMail);
            SetMailing(channel, false);
            m_pWindow->RedrawBoardScreen();
            lock.lock();
            continue;
        }
        lock.unlock();
        MailMotion();
        lock.lock();
        // Ticks that came while mailing are taken by this pass.
        m_bInterval = false;
    }
}

void CSMTPConnector::MailMotion()
{
    // The same values as kReqMotion, kReqMotionDisplay and kReqScheduleMotion, together 0x46. A
    // request byte of 0x41 passes through its 0x40 bit; 0x21 has none of the three and is skipped.
    constexpr std::uint8_t kMotionRequests = 0x02 | 0x04 | 0x40;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        {
            // Tested before each channel, so a stop during a pass costs at most the mail in
            // progress.
            std::lock_guard lock(m_threadLock);
            if (m_bStop)
                return;
        }
        // All three must hold: motion mail is switched on for the channel, motion is flagged now,
        // and some motion request is active.
        if (!std::atomic_ref(m_dwEnableMotionMail[channel]).load() || !m_pWindow->IsMotionFlagged(channel) ||
            !(m_pWindow->GetRecordRequest(channel) & kMotionRequests))
            continue;
        SetMailing(channel, true);
        m_pWindow->RedrawBoardScreen();
        m_pWindow->MailSnapshot(channel, kMotionMail);
        std::unique_lock lock(m_threadLock);
        // Keeps the mailing mark on the screen for another 200 ms. A stop ends the wait early; a
        // notify for a new sensor mail does not, because the condition looks only at m_bStop.
        m_wake.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_bStop; });
        lock.unlock();
        SetMailing(channel, false);
        m_pWindow->RedrawBoardScreen();
    }
}

// ---- CSMTPConnector: the dialogue

bool CSMTPConnector::Fail(const char* format, int error)
{
    char text[512];
    // The format must take exactly one int. Text beyond 511 characters is cut. The false result
    // lets callers fail and return in one statement.
    std::snprintf(text, sizeof(text), format, error);
    m_strLastError = text;
    return false;
}

bool CSMTPConnector::SendCommand(const std::string& text, const char* sendFailure)
{
    if (m_socket.Send(text, kSendTimeoutMs))
        return true;
    return Fail(sendFailure, GetThreadError());
}

bool CSMTPConnector::ReadResponse(int expectedCode)
{
    using Clock = std::chrono::steady_clock;
    // One deadline for the whole reply, with its continuation lines: a server that sends a byte
    // now and then cannot hold the thread beyond kMaxReplyMs.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kMaxReplyMs);
    std::string line;
    for (;;) {
        line.clear();
        // Read byte by byte up to CR LF, so nothing after the reply's last line is taken from the
        // socket.
        while (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) {
            // The limit is per line, since line is cleared for each one. What was read so far is
            // kept as the last reply.
            if (line.size() >= kMaxReplyBytes) {
                m_strLastReply = line;
                SetThreadError(kErrorMessageTooLong);
                return false;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) {
                SetThreadError(kErrorTimedOut);
                return false;
            }
            char byte = 0;
            // Each byte waits for the shorter of the time left and the normal reply time-out. The
            // time left is at least 1 ms here, as 0 or less has returned above.
            if (!m_socket.ReceiveByte(&byte,
                                      static_cast<std::uint32_t>(std::min<long long>(left, m_nReplyTimeoutMs))))
                return false;
            line.push_back(byte);
        }
        line.resize(line.size() - 2);
        // "250-..." lines continue the reply; "250 ..." or a bare code ends it.
        if (line.size() < 4 || line[3] != '-')
            break;
    }
    int code = 0;
    // Builds the code from the first three characters: "250" goes 2, 25, 250. Any other character
    // or a missing one gives -1000, and later digits cannot bring that back above 0: "2x0" goes 2,
    // -1000, -10000, and is stored as code 0.
    for (std::size_t i = 0; i < 3; ++i)
        code = (i < line.size() && line[i] >= '0' && line[i] <= '9') ? code * 10 + (line[i] - '0') : -1000;
    m_nLastReplyCode = code < 0 ? 0 : code;
    m_strLastReply = line;
    if (m_nLastReplyCode == expectedCode)
        return true;
    // Marks a reply that came with the wrong code, which callers tell apart from one that did not
    // come at all.
    SetThreadError(kErrorWrongReply);
    return false;
}

bool CSMTPConnector::Connect(std::uint16_t port)
{
    std::string server;
    std::string sender;
    {
        // Copied under the lock, which is then released, so that changing the settings does not
        // wait for the network.
        std::lock_guard lock(m_addressLock);
        server = m_szServerAddress;
        sender = m_szUserAddress;
    }
    if (server.empty() || sender.empty()) {
        platform::TraceText("Empty the Mail Server Address!");
        m_strLastError = "Empty the Mail Server Address!";
        return false;
    }
    // A CR or LF here would break the line-based dialogue, where each command ends at its CR LF.
    if (HasControlCharacter(server) || HasControlCharacter(sender)) {
        m_strLastError = "A control character in the mail server or sender address: the mail is not sent\n";
        return false;
    }
    m_bConnected = false;
    if (!m_socket.Create())
        return Fail("Failed to create client socket, GetLastError returns: %d\n", GetThreadError());
    if (!m_socket.Connect(server, port, kConnectTimeoutMs)) {
        char text[512];
        std::snprintf(text, sizeof(text), "Could not connect to the SMTP server %s on port %d, GetLastError returns: %d\n",
                      server.c_str(), port, GetThreadError());
        m_strLastError = text;
        m_socket.Close();
        return false;
    }
    // Set before the greeting is read, because Disconnect sends QUIT only when this is true.
    m_bConnected = true;
    // The first failure's text is the one kept: the QUIT that follows may fail too.
    const auto failAndQuit = [this](const char* text) {
        // Saved first, as the QUIT inside Disconnect can set another error number and another
        // text.
        const int error = GetThreadError();
        Disconnect();
        m_strLastError = text;
        SetThreadError(error);
        return false;
    };
    if (!ReadResponse(220))
        return failAndQuit("An unexpected SMTP login response was received\n");
    // One byte less is offered to gethostname, so the zeroed array keeps its terminator even if
    // the name is cut. A name that cannot be had or used becomes "localhost".
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) != 0 || HasControlCharacter(host))
        std::snprintf(host, sizeof(host), "localhost");
    if (!m_socket.Send(std::string("HELO ") + host + "\r\n", kSendTimeoutMs))
        return failAndQuit("An unexpected error occurred while sending the HELO command\n");
    if (!ReadResponse(250))
        return failAndQuit("An unexpected HELO response was received\n");
    return true;
}

bool CSMTPConnector::Disconnect()
{
    if (!m_bConnected) {
        m_strLastError = "Already disconnected from SMTP server, doing nothing\n";
        // Also closes a socket left open by an attempt that never became a connection.
        m_socket.Close();
        return false;
    }
    bool ok = SendCommand("QUIT\r\n", "Failed in call to send QUIT command, GetLastError returns: %d\n");
    if (ok && !ReadResponse(221)) {
        // A wrong reply code is reported as 22; a time-out or a lost connection keeps its own
        // number.
        if (GetThreadError() == kErrorWrongReply)
            SetThreadError(kErrorUnexpectedReply);
        m_strLastError = "An unexpected QUIT response was received\n";
        ok = false;
    }
    // Done whether or not the server answered QUIT properly, so the next Connect starts from a
    // closed socket.
    m_bConnected = false;
    m_socket.Close();
    return ok;
}

bool CSMTPConnector::RefuseControlCharacters()
{
    // These texts are placed inside single command or header lines, where a line break would start
    // a new one. The body is not in the list, since it may have several lines. With several bad
    // fields the last one found is named.
    const struct {
        const std::string& text;
        const char* what;
    } fields[] = {{m_message.userName, "sender name"},
                  {m_message.userAddress, "sender address"},
                  {m_strSubject, "subject"},
                  {m_strAttachmentName, "attachment name"}};
    std::string what;
    for (const auto& field : fields)
        if (HasControlCharacter(field.text))
            what = field.what;
    for (const auto& list : m_message.recipients)
        for (const std::string& address : list)
            if (HasControlCharacter(address))
                what = "recipients";
    if (what.empty())
        return false;
    m_strLastError = "A control character in the " + what + ": the mail is not sent\n";
    return true;
}

bool CSMTPConnector::SendMessage()
{
    // Needs a successful Connect. The connection stays open on success and on failure alike; the
    // caller ends it with Disconnect.
    if (!m_bConnected)
        return false;
    // The whole message is made from one set of addresses, whatever the
    // settings do meanwhile.
    m_message = GetAddresses();
    if (RefuseControlCharacters())
        return false;
    const auto expect = [this](int code, const char* text) {
        if (ReadResponse(code))
            return true;
        // A reply that did not come keeps its reason (a time-out above all).
        if (GetThreadError() == kErrorWrongReply)
            SetThreadError(kErrorUnexpectedReply);
        // Set after ReadResponse, so the step's own text is the one that remains.
        m_strLastError = text;
        return false;
    };
    if (!SendCommand("MAIL FROM:<" + m_message.userAddress + ">\r\n",
                     "Failed in call to send MAIL command, GetLastError returns: %d\n") ||
        !expect(250, "An unexpected MAIL response was received\n"))
        return false;
    // To, Cc and Bcc addresses all become RCPT commands here, while BuildHeader writes only To and
    // Cc; that is how Bcc recipients stay unseen. One refused address ends the whole message.
    for (const auto& list : m_message.recipients)
        for (const std::string& address : list) {
            // SplitRecipients drops empty addresses, but SetAddresses takes lists as they are, so
            // one can still arrive here.
            if (address.empty())
                return false;
            if (!SendCommand("RCPT TO:<" + address + ">\r\n",
                             "Failed in call to send RCPT command, GetLastError returns: %d\n") ||
                !expect(250, "An unexpected RCPT response was received\n"))
                return false;
        }
    // Up to the 354 reply the server reads commands; after it, everything is message text until a
    // line with a lone dot. The sends below therefore wait for no reply until that dot has gone
    // out.
    if (!SendCommand("DATA\r\n", "Failed in call to send MAIL command, GetLastError returns: %d\n") ||
        !expect(354, "An unexpected DATA response was received\n"))
        return false;
    if (!SendCommand(BuildHeader(), "Failed in call to send the header, GetLastError returns: %d\n"))
        return false;
    // Each part begins with the boundary on a line of its own after two dashes, then its headers,
    // then an empty line before the content.
    if (!SendCommand(std::string("\r\n--") + kBoundary +
                         "\r\nContent-Type: text/plain; charset=us-ascii\r\n"
                         "Content-Transfer-Encoding: quoted-printable\r\n\r\n",
                     "Failed in call to send the body header, GetLastError returns: %d\n") ||
        !SendCommand(DoubleLeadingDots(m_strBody), "Failed in call to send the header, GetLastError returns: %d\n"))
        return false;
    const char* attachmentHeader = "Failed in call to send Mime attachment header, GetLastError returns: %d\n";
    // The base64 text needs no dot doubling, as its alphabet has no dot. The boundary with two
    // more dashes at its end closes the last part.
    if (!SendCommand(std::string("\r\n\r\n--") + kBoundary + "\r\nContent-Type: application/octet-stream; name=" +
                         m_strAttachmentName +
                         "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=" +
                         m_strAttachmentFileName + "\r\n\r\n",
                     attachmentHeader) ||
        !SendCommand(m_strAttachment, "Failed in call to send the attachment, GetLastError returns: %d\n") ||
        !SendCommand(std::string("\r\n--") + kBoundary + "--", attachmentHeader) ||
        !SendCommand("\r\n.\r\n", "Failed in call to send end of message indicator, GetLastError returns: %d\n"))
        return false;
    // Only this 250 means that the server has accepted the message.
    return expect(250, "An unexpected end of message response was received\n");
}

// ---- CSMTPConnector: the message

namespace {
// Indexed by tm_wday and tm_mon, both of which count from 0, with Sunday and January first.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
} // namespace

// The names are the mail standard's English ones whatever the locale.
std::string CSMTPConnector::FormatDate(std::int64_t unixSeconds)
{
    const std::time_t when = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    localtime_r(&when, &local);
    const long offset = local.tm_gmtoff;
    // The sign is printed apart, so the division works on a positive number: an offset of -12600
    // seconds gives 3 hours and 1800 / 60 = 30 minutes, printed as -0330.
    const long magnitude = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday % 7],
                  local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, offset < 0 ? '-' : '+', magnitude / 3600, (magnitude % 3600) / 60);
    return text;
}

std::string CSMTPConnector::BuildHeader() const
{
    const std::string date = FormatDate(static_cast<std::int64_t>(std::time(nullptr)));
    const Addresses& a = m_message;
    std::string header =
        "From: " + a.userName + " <" + a.userAddress + ">\r\nTo: " + JoinRecipients(a.recipients[kTo]) + "\r\n";
    // An empty Cc list leaves the line out altogether.
    if (!a.recipients[kCc].empty())
        header += "Cc: " + JoinRecipients(a.recipients[kCc]) + "\r\n";
    header += "Subject: " + m_strSubject + "\r\nDate: " + date + "\r\nX-Mailer: " + m_strMailer + "\r\n";
    if (!a.userAddress.empty())
        header += "Reply-To: " + a.userAddress + "\r\n";
    // The boundary named here must be the one SendMessage puts between the parts. The empty line
    // at the end closes the headers.
    header += std::string("MIME-Version: 1.0\r\nContent-type: multipart/mixed; boundary=\"") + kBoundary + "\"\r\n\r\n";
    return header;
}

// The text follows an empty line, so its first character starts a line too;
// a line that starts with a dot gets a second one, or a lone dot would end
// the message early.
std::string CSMTPConnector::DoubleLeadingDots(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Looks back in the input, not in the output, so an added dot is not itself taken into
        // account: ".." at a line start becomes "...". Testing for the line feed covers CR LF
        // endings as well.
        if (text[i] == '.' && (i == 0 || text[i - 1] == '\n'))
            out += '.';
        out += text[i];
    }
    return out;
}

std::string CSMTPConnector::Base64Lines(const std::uint8_t* data, std::size_t length)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    if (length == 0 || !data)
        return out;
    // Every started group of three bytes makes four characters: 5 bytes give 4 * (7 / 3) = 8. For
    // 57 bytes the text is 76 characters, a break for the full line and the final break, 80 in
    // all, within the 81 reserved.
    const std::size_t characters = 4 * ((length + 2) / 3);
    out.reserve(characters + 2 * (characters / 76) + 3);
    std::size_t lineLength = 0;
    for (std::size_t i = 0; i < length; i += 3) {
        // Three bytes form one 24-bit number, read out as four 6-bit indexes; missing bytes count
        // as 0 and their characters become '='. The single byte 0x4D gives 0x4D0000, indexes 19
        // and 16, and so "TQ==".
        const std::uint32_t group = (static_cast<std::uint32_t>(data[i]) << 16) |
                                    (i + 1 < length ? static_cast<std::uint32_t>(data[i + 1]) << 8 : 0) |
                                    (i + 2 < length ? data[i + 2] : 0);
        const char quad[4] = {kAlphabet[(group >> 18) & 63], kAlphabet[(group >> 12) & 63],
                              i + 1 < length ? kAlphabet[(group >> 6) & 63] : '=',
                              i + 2 < length ? kAlphabet[group & 63] : '='};
        for (const char c : quad) {
            out += c;
            if (++lineLength == 76) {
                out += "\r\n";
                lineLength = 0;
            }
        }
    }
    out += "\r\n";
    return out;
}

bool CSMTPConnector::AddAttachment(const std::string& name, const std::uint8_t* data, std::size_t length)
{
    // A message has one attachment: a second call replaces the first. The data is encoded at once,
    // so the caller's bytes are not needed afterwards. Null or empty data leaves an attachment
    // without content.
    m_strAttachmentName = name;
    m_strAttachmentFileName = name;
    m_strAttachment = Base64Lines(data, length);
    return true;
}

// ---- CSMTPConnector: recipients and switches

void CSMTPConnector::ClearRecipients(int list)
{
    if (list < kTo || list > kBcc)
        return;
    std::lock_guard lock(m_addressLock);
    m_recipients[list].clear();
}

// Empty pieces (a trailing comma, ",,") are skipped: an empty address would
// stop every mail at its RCPT.
std::vector<std::string> CSMTPConnector::SplitRecipients(const std::string& text)
{
    std::vector<std::string> addresses;
    std::size_t start = 0;
    // The test includes start == size, where the piece is empty and gets skipped. For "a; b," the
    // pieces are "a", " b" trimmed to "b", and an empty one at 5; start then becomes 6 and the
    // loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(",;", start);
        if (end == std::string::npos)
            end = text.size();
        std::string address = Trim(text.substr(start, end - start));
        if (!address.empty())
            addresses.push_back(std::move(address));
        start = end + 1;
    }
    return addresses;
}

std::string CSMTPConnector::JoinRecipients(const std::vector<std::string>& list)
{
    // For the header lines, so without the 254-character limit that JoinList keeps for the
    // settings.
    std::string joined;
    for (const std::string& address : list) {
        if (!joined.empty())
            joined += ',';
        joined += address;
    }
    return joined;
}

void CSMTPConnector::ParseRecipients(const std::string& text, int list)
{
    if (list < kTo || list > kBcc)
        return;
    // Splitting needs no shared state and is done before the lock. The result is added to the
    // list; call ClearRecipients first to replace it.
    std::vector<std::string> addresses = SplitRecipients(text);
    std::lock_guard lock(m_addressLock);
    m_recipients[list].insert(m_recipients[list].end(), std::make_move_iterator(addresses.begin()),
                              std::make_move_iterator(addresses.end()));
}

std::string CSMTPConnector::GetRecipient(int index, int list) const
{
    std::lock_guard lock(m_addressLock);
    // The size is tested under the same lock as the read, so an index taken from an earlier
    // GetRecipientCount may be out of date and still gives just an empty text.
    if (list < kTo || list > kBcc || index < 0 || static_cast<std::size_t>(index) >= m_recipients[list].size())
        return {};
    return m_recipients[list][static_cast<std::size_t>(index)];
}

int CSMTPConnector::GetRecipientCount(int list) const
{
    if (list < kTo || list > kBcc)
        return 0;
    std::lock_guard lock(m_addressLock);
    return static_cast<int>(m_recipients[list].size());
}

namespace {
// A text into one of the fixed fields, cut to fit.
template <std::size_t N>
void CopyField(char (&field)[N], const std::string& text)
{
    // At most N - 1 characters, so the fill below writes at least one zero and the field stays
    // terminated.
    const std::size_t length = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, N - length);
}
} // namespace

void CSMTPConnector::SetAddresses(const Addresses& addresses)
{
    // One lock for all fields, so GetAddresses cannot return a mix of old and new ones. The lists
    // are set here; their text fields follow at the next Save.
    std::lock_guard lock(m_addressLock);
    CopyField(m_szUserName, addresses.userName);
    CopyField(m_szUserAddress, addresses.userAddress);
    CopyField(m_szServerAddress, addresses.serverAddress);
    for (int list = kTo; list <= kBcc; ++list)
        m_recipients[list] = addresses.recipients[list];
}

CSMTPConnector::Addresses CSMTPConnector::GetAddresses() const
{
    std::lock_guard lock(m_addressLock);
    // Returns copies, which SendMessage can use for a whole mail without holding the lock.
    Addresses a;
    a.userName = m_szUserName;
    a.userAddress = m_szUserAddress;
    a.serverAddress = m_szServerAddress;
    for (int list = kTo; list <= kBcc; ++list)
        a.recipients[list] = m_recipients[list];
    return a;
}

std::uint32_t CSMTPConnector::GetEnableIOMail(int channel)
{
    if (channel < 0 || channel >= kChannelCount) {
        m_strLastError = "Invalid channel.";
        return 0;
    }
    // The switches are plain integers that the settings table also refers to, so atomic access is
    // added at each use; MailMotion reads the motion switches from the mail thread.
    return std::atomic_ref(m_dwEnableIOMail[channel]).load();
}

std::uint32_t CSMTPConnector::GetEnableMotionMail(int channel)
{
    if (channel < 0 || channel >= kChannelCount) {
        m_strLastError = "Invalid channel.";
        return 0;
    }
    return std::atomic_ref(m_dwEnableMotionMail[channel]).load();
}

void CSMTPConnector::SetEnableIOMail(int channel, std::uint32_t on)
{
    if (channel >= 0 && channel < kChannelCount)
        std::atomic_ref(m_dwEnableIOMail[channel]).store(on);
}

void CSMTPConnector::SetEnableMotionMail(int channel, std::uint32_t on)
{
    // Takes effect at the next test in MailMotion: a pass already under way sees the new value for
    // channels it has not reached yet.
    if (channel >= 0 && channel < kChannelCount)
        std::atomic_ref(m_dwEnableMotionMail[channel]).store(on);
}

#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Channels.h"
#include "recorder/core/SettingsFile.h"

class CDisplayEngine;

// One TCP connection to a mail server, on the platform's sockets: a name is
// looked up, the connect and every send have a time-out, and a receive waits
// for one byte at most as long as it is told.
class MailSocket {
public:
    MailSocket() = default;
    ~MailSocket() { Close(); }
    MailSocket(const MailSocket&) = delete;
    MailSocket& operator=(const MailSocket&) = delete;

    // Closes an open socket first. False with the thread error.
    bool Create();
    // A dotted address or a host name; a name that does not resolve fails
    // with thread error 10022.
    bool Connect(const std::string& server, std::uint16_t port, std::uint32_t timeoutMs);
    // The whole buffer; false with the thread error.
    bool Send(const void* data, std::size_t size, std::uint32_t timeoutMs);
    bool Send(const std::string& text, std::uint32_t timeoutMs) { return Send(text.data(), text.size(), timeoutMs); }
    // One byte, waiting at most `timeoutMs` for it: false with thread error
    // 10060 after the time-out, 10054 when the peer closed.
    bool ReceiveByte(char* byte, std::uint32_t timeoutMs);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // From another thread: ends a connect, send or receive in progress, and
    // every later Create fails until Resume.
    void Interrupt();
    void Resume();

private:
    int m_fd = -1;
    std::mutex m_lock; // m_fd's changes against Interrupt
    bool m_bInterrupted = false;
};

// The window side of the timed motion mail: the mail thread asks it which
// channels saw motion and has it compose and send each channel's mail
// (MailSnapshot). Called on the mail thread.
class IMailWindow {
public:
    virtual ~IMailWindow() = default;
    // The channel's motion flag (set by its encode thread).
    virtual bool IsMotionFlagged(int channel) const = 0;
    // The channel's recording-request byte.
    virtual std::uint8_t GetRecordRequest(int channel) const = 0;
    // kind 0 sensor, 1 motion.
    virtual void MailSnapshot(int channel, int kind) = 0;
    // The captions show "Transmission" while a channel's mail is sent.
    virtual void RedrawBoardScreen() {}
};

// The alarm mail: a small SMTP client without authentication, a MIME
// message of one text part and one base64 attachment, the mail settings and
// the mail thread. Every mail exchange runs on the mail thread, one at a
// time: the timed motion mails, and the sensor mails handed over by
// PostSensorMail, so that the sensor thread never waits for a mail server.
//
// Operations answer false and leave a text in GetLastErrorText and a number
// in GetThreadError (10060 time-out, 10043 unexpected reply code, 22 a reply
// other than the one wanted, else the system's errno).
//
// Keys, in save order: [SMTP] EnableIOMail, EnableMotionMail uint32[16] 0;
// UserName, UserAddress, ServerAddress, To, Cc, Bcc char[255] empty (the
// lists joined with ","); Interval int32 (seconds between timed mails) 60.
//
// The addresses (sender, server, recipients) belong to the thread that owns
// the settings (the GUI thread); while the mail thread runs, they change only
// through SetAddresses, ParseRecipients and ClearRecipients, which take a
// short lock, and each exchange works on a copy taken under that lock
// (Connect for the server and sender, SendMessage for the whole message).
// No lock is held across an exchange. The per-channel mail switches are
// read and written atomically (SetEnableIOMail, SetEnableMotionMail).
class CSMTPConnector : public SettingsOwner<CSMTPConnector> {
public:
    enum RecipientList { kTo = 0, kCc = 1, kBcc = 2 };
    // One complete set of addresses, as the E-Mail page hands it over.
    struct Addresses {
        std::string userName;
        std::string userAddress;
        std::string serverAddress;
        std::vector<std::string> recipients[3];
    };
    enum MailKind { kSensorMail = 0, kMotionMail = 1 };
    static constexpr std::uint16_t kSmtpPort = 25;
    static constexpr const char* kBoundary = "#BOUNDARY#";
    // Longest reply line taken, and longest time for a whole reply.
    static constexpr std::size_t kMaxReplyBytes = 4096;
    static constexpr std::uint32_t kMaxReplyMs = 30'000;
    static constexpr std::uint32_t kConnectTimeoutMs = 10'000;
    static constexpr std::uint32_t kSendTimeoutMs = 10'000;

    CSMTPConnector();
    virtual ~CSMTPConnector();
    CSMTPConnector(const CSMTPConnector&) = delete;
    CSMTPConnector& operator=(const CSMTPConnector&) = delete;

    static std::span<const SettingKey<CSMTPConnector>> Keys();
    // The lists are parsed from the texts at load and joined into them at save.
    bool Load(const platform::ProfileFile& file);
    bool Save(platform::ProfileFile& file);

    virtual bool Start(CDisplayEngine* display);
    // On needs the window and the display engine ("Wrong driver or display
    // pointer."); a running thread is stopped first. Off stops and joins it.
    bool StartMailThread(bool on, IMailWindow* window, CDisplayEngine* display);
    virtual void StartMailThread(bool on);
    bool IsMailThreadRunning() const { return m_bMailThread; }
    // The window's mail timer: the mail thread looks for motion.
    void SignalInterval();
    // A sensor event's mail, sent by the mail thread after what is queued
    // before it. A full queue drops the mail (logged); false then.
    bool PostSensorMail(int channel);
    static constexpr std::size_t kMaxQueuedMails = 32;

    bool Connect(std::uint16_t port);
    bool Disconnect();
    bool SendMessage();
    bool AddAttachment(const std::string& name, const std::uint8_t* data, std::size_t length);

    void ClearRecipients(int list);
    void ParseRecipients(const std::string& text, int list);
    std::string GetRecipient(int index, int list) const;
    int GetRecipientCount(int list) const;
    // The addresses of a list text: split at "," and ";", trimmed, empty
    // pieces skipped.
    static std::vector<std::string> SplitRecipients(const std::string& text);
    // The addresses joined with ",".
    static std::string JoinRecipients(const std::vector<std::string>& list);
    // Replaces every address at once (texts cut to the fields' 254
    // characters); a mail under way keeps the copy it took.
    void SetAddresses(const Addresses& addresses);
    Addresses GetAddresses() const;

    const std::string& GetLastErrorText() const { return m_strLastError; }
    int GetLastReplyCode() const { return m_nLastReplyCode; }
    const std::string& GetLastReplyText() const { return m_strLastReply; }
    std::uint32_t GetEnableIOMail(int channel);
    std::uint32_t GetEnableMotionMail(int channel);
    void SetEnableIOMail(int channel, std::uint32_t on);
    void SetEnableMotionMail(int channel, std::uint32_t on);
    bool IsMailing(int channel) const
    {
        return channel >= 0 && channel < kChannelCount && m_bMailing[channel].load();
    }
    void SetMailing(int channel, bool on)
    {
        if (channel >= 0 && channel < kChannelCount)
            m_bMailing[channel] = on;
    }

    // The message parts as sent, for their callers and tests.
    static std::string Base64Lines(const std::uint8_t* data, std::size_t length);
    static std::string DoubleLeadingDots(const std::string& text);
    // The Date header value of a local time, with the zone's offset.
    static std::string FormatDate(std::int64_t unixSeconds);

    std::uint32_t m_dwEnableIOMail[kChannelCount] = {};
    std::uint32_t m_dwEnableMotionMail[kChannelCount] = {};
    char m_szUserName[255] = {};
    char m_szUserAddress[255] = {};
    char m_szServerAddress[255] = {};
    char m_szTo[255] = {};
    char m_szCc[255] = {};
    char m_szBcc[255] = {};
    std::int32_t m_nInterval = 60;

    std::string m_strSubject = "[Sentry Notification]";
    std::string m_strBody = "[Sentry Notification]";
    std::string m_strMailer = "CSMTPConnector v1.0";
    // Longest pause between reply bytes.
    std::uint32_t m_nReplyTimeoutMs = 2000;

protected:
    // Reads a reply to its last line and compares its code.
    virtual bool ReadResponse(int expectedCode);
    // The header of the message under way (the addresses SendMessage took).
    virtual std::string BuildHeader() const;

    bool m_bMailThread = false;

private:
    bool Fail(const char* format, int error);
    bool SendCommand(const std::string& text, const char* sendFailure);
    bool RefuseControlCharacters();
    void MailThread();
    void MailMotion();
    static void JoinList(const std::vector<std::string>& list, char (&field)[255]);

    MailSocket m_socket;
    bool m_bConnected = false;
    int m_nLastReplyCode = 0;
    std::string m_strLastReply;
    std::string m_strLastError;
    std::vector<std::string> m_recipients[3];
    // Guards the address fields and m_recipients against the mail thread's copies.
    mutable std::mutex m_addressLock;
    // The mail thread's copy for the message under way.
    Addresses m_message;
    std::string m_strAttachmentName;
    std::string m_strAttachmentFileName;
    std::string m_strAttachment;
    std::atomic<bool> m_bMailing[kChannelCount] = {};

    IMailWindow* m_pWindow = nullptr;
    CDisplayEngine* m_pDisplay = nullptr;
    std::thread m_thread;
    std::mutex m_threadLock;
    std::condition_variable m_wake;
    bool m_bStop = false;
    bool m_bInterval = false;
    std::deque<int> m_sensorMails;
};

/*
 * Runs the SMTP connector against a scripted mail server on loopback and checks the bytes sent,
 * the error texts and the behaviour of the mail thread. SmtpSink serves a single connection on its
 * own thread and records commands and message data under a lock, which the tests read back once
 * the exchange has gone far enough. MailRig bundles a connector with the users, display and
 * picture source that MailSnapshot needs, while the fake windows stand where the mail thread calls
 * back. Windows and displays handed to a running mail thread must outlive it, so tests either
 * scope the connector inside them or stop the thread first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <poll.h>

#include "platform/Socket.h"
#include "platform/testing/TestSupport.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/CSMTPConnector.h"
#include "recorder/core/CUserManager.h"
#include "recorder/core/EngineHost.h"
#include "recorder/core/MailSnapshot.h"
#include "media/ThreadError.h"

namespace {

using namespace std::chrono_literals;

// A scripted mail server on loopback: one connection, a greeting, then a
// reply per command line ("DATA" takes the message up to its end mark).
// Every wait has a deadline; the destructor shuts the sockets and joins.
class SmtpSink {
public:
    // The defaults describe a willing server, so a test sets only the fields that make its server
    // misbehave.
    struct Script {
        // Two lines on purpose: "220-" says more follows and "220 " ends the reply. A client that
        // stopped at the first line would take the second for the answer to its HELO.
        std::string greeting = "220-sink.test ready\r\n220 go ahead\r\n";
        std::string heloReply = "250 hello\r\n";
        // Sent instead of the normal reply to MAIL, then a pause, then the rest.
        std::string mailReplyFirst;
        std::chrono::milliseconds mailPause{0};
        bool closeAfterGreeting = false;
    };

    // The thread starts in the body, not in the initializer list, because the lock and flags that
    // Serve uses are declared after m_thread and must be constructed first. The listening socket
    // is open before the constructor returns, so a client may connect at once.
    explicit SmtpSink(Script script) : m_script(std::move(script))
    {
        m_listen = platform::ListenTcp(0, 1, &m_port, true);
        m_thread = std::thread([this] { Serve(); });
    }
    ~SmtpSink()
    {
        // Set before the shutdown, so that Serve finds the flag when its poll returns and leaves
        // without accepting.
        m_stop = true;
        platform::ShutdownSocket(m_listen);
        {
            // The lock pairs with the end of Serve, which sets m_peer to -1 before it closes the
            // descriptor. Without it the shutdown could hit a number that is already closed and
            // reused.
            std::lock_guard lock(m_lock);
            if (m_peer >= 0)
                platform::ShutdownSocket(m_peer);
        }
        // The listening socket is closed only after the join, since Serve polls and accepts on it.
        m_thread.join();
        platform::CloseSocket(m_listen);
    }

    std::uint16_t Port() const { return m_port; }
    bool Accepted() const { return m_accepted; }
    std::vector<std::string> Commands() const
    {
        std::lock_guard lock(m_lock);
        return m_commands;
    }
    std::string Data() const
    {
        std::lock_guard lock(m_lock);
        return m_data;
    }
    // m_done is set as the last step of Serve, so after a true result the recorded commands and
    // data no longer change.
    bool WaitDone() { return platform::testing::WaitUntil([this] { return m_done.load(); }); }
    bool HasData() const
    {
        std::lock_guard lock(m_lock);
        return !m_data.empty();
    }

private:
    // Returns one line without its CR LF, or false when a byte does not come within 10 s or the
    // connection ends. Reading byte by byte keeps it from swallowing what follows the line, which
    // the DATA branch of Serve reads for itself.
    bool ReadLine(int fd, std::string* line)
    {
        line->clear();
        // The size test comes first because size() - 2 would wrap around on a line shorter than
        // two characters.
        while (line->size() < 2 || line->compare(line->size() - 2, 2, "\r\n") != 0) {
            char c;
            if (platform::RecvAll(fd, &c, 1, 10'000) != platform::SocketResult::Ok)
                return false;
            line->push_back(c);
        }
        line->resize(line->size() - 2);
        return true;
    }
    void Send(int fd, const std::string& text) { platform::SendAll(fd, text.data(), text.size(), 10'000); }

    void Serve()
    {
        pollfd wait{m_listen, POLLIN, 0};
        // A client that never connects ends the thread here, after 10 s or at the destructor's
        // stop. m_done is set on this path too, so WaitDone does not hang on it.
        if (::poll(&wait, 1, 10'000) <= 0 || m_stop) {
            m_done = true;
            return;
        }
        const int fd = platform::AcceptTcp(m_listen);
        if (fd < 0) {
            m_done = true;
            return;
        }
        {
            // Published before the greeting goes out, so the destructor can break off any later
            // wait on this connection.
            std::lock_guard lock(m_lock);
            m_peer = fd;
        }
        m_accepted = true;
        Send(fd, m_script.greeting);
        std::string line;
        // With closeAfterGreeting the loop is skipped and the connection closes right behind the
        // greeting. Otherwise it runs until QUIT, a lost connection or a silent client.
        while (!m_script.closeAfterGreeting && ReadLine(fd, &line)) {
            {
                // Recorded before the reply is sent, so a client that has its reply can rely on
                // the command being in the list.
                std::lock_guard lock(m_lock);
                m_commands.push_back(line);
            }
            if (line.starts_with("HELO")) {
                Send(fd, m_script.heloReply);
            } else if (line.starts_with("MAIL") && !m_script.mailReplyFirst.empty()) {
                // The reply arrives in two pieces: "25", the pause, then "0 ok", which together
                // read "250 ok".
                Send(fd, m_script.mailReplyFirst);
                std::this_thread::sleep_for(m_script.mailPause);
                Send(fd, "0 ok\r\n");
            } else if (line == "DATA") {
                Send(fd, "354 send it\r\n");
                std::string data;
                char c;
                // The end mark stays in the data, and dots doubled by the client stay doubled, so
                // tests compare the raw bytes. If the connection breaks first, the part received
                // so far is kept.
                while (!data.ends_with("\r\n.\r\n") &&
                       platform::RecvAll(fd, &c, 1, 10'000) == platform::SocketResult::Ok)
                    data.push_back(c);
                {
                    // Stored before "250 queued" goes out: once the client reports success, Data()
                    // already holds the whole message.
                    std::lock_guard lock(m_lock);
                    m_data = data;
                }
                Send(fd, "250 queued\r\n");
            } else if (line == "QUIT") {
                Send(fd, "221 bye\r\n");
                break;
            } else {
                Send(fd, "250 ok\r\n");
            }
        }
        {
            // Cleared before the close, under the lock, for the sake of the destructor's shutdown.
            std::lock_guard lock(m_lock);
            m_peer = -1;
        }
        platform::CloseSocket(fd);
        m_done = true;
    }

    Script m_script;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_lock;
    int m_peer = -1;
    std::vector<std::string> m_commands;
    std::string m_data;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_accepted{false};
    std::atomic<bool> m_done{false};
};

// Sets the server and the sender but no recipients. An empty server name is the case that Connect
// must refuse.
void Configure(CSMTPConnector& mail, const char* server = "127.0.0.1")
{
    std::strcpy(mail.m_szServerAddress, server);
    std::strcpy(mail.m_szUserAddress, "s@x.test");
    std::strcpy(mail.m_szUserName, "Sentry");
}

// Collects six bits per character and emits a byte whenever eight are there. "TQ==" gives 19 and
// 16, that is 1232 in twelve bits; shifted right by 4 this is 77, "M", and the four bits left over
// are dropped.
std::string Base64Decode(const std::string& text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        // Padding and line ends are not in the alphabet and are skipped, so a whole attachment can
        // be passed without joining its lines first.
        const std::size_t value = alphabet.find(c);
        if (value == std::string::npos)
            continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// Reads only the JPEG header, which is enough for the size; no pixels are decoded. libjpeg reads
// straight from the string's memory, so data must stay alive until the decompressor is destroyed.
bool JpegSize(const std::string& data, int* width, int* height)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
    const bool ok = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
    *width = static_cast<int>(info.image_width);
    *height = static_cast<int>(info.image_height);
    jpeg_destroy_decompress(&info);
    return ok;
}

// "YYYY_MM_DD_hh_mm_ss-CCChannel.jpg" of the channel number.
bool IsSnapshotName(const std::string& name, int channel)
{
    // A "d" stands for one digit, other characters for themselves. The form has 20 characters and
    // the tail 13, such as "01Channel.jpg", so a full name has 33.
    const std::string form = "dddd_dd_dd_dd_dd_dd-";
    if (name.size() != form.size() + 13)
        return false;
    for (std::size_t i = 0; i < form.size(); ++i)
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(name[i])) : name[i] != form[i])
            return false;
    char tail[16];
    std::snprintf(tail, sizeof(tail), "%02dChannel.jpg", channel);
    return name.substr(form.size()) == tail;
}

// The parts hold pointers to the sibling members, so a rig must stay where it was built: a copy
// would still point into the first one.
struct MailRig {
    CSMTPConnector mail;
    CUserManager users{nullptr};
    CDisplayEngine display;
    EnglishEngineTexts texts;
    MailSnapshotParts parts;

    explicit MailRig(std::uint16_t port)
    {
        Configure(mail);
        // Channel 0 has video, and resolution code 2 leads to the 320 by 240 picture that the
        // first test expects.
        display.m_nVideoValid[0] = 1;
        display.m_byResolution[0] = 2;
        parts = {&mail, &users, &display, &texts,
                 [](int, int width, int height, std::uint8_t* picture) {
                     // The picture buffer takes two bytes per pixel, hence the factor 2; a uniform
                     // value is enough because only the size of the JPEG is checked.
                     std::memset(picture, 0x80, static_cast<std::size_t>(width) * height * 2);
                     return true;
                 },
                 port};
    }
};

TEST(SmtpConnectorTest, MotionMailCarriesThePictureToEveryRecipient)
{
    SmtpSink sink({});
    MailRig rig(sink.Port());
    // The log-in gives the right that MailSnapshot asks for; the sensor test without it is
    // refused.
    ASSERT_TRUE(rig.users.LogIn("morel", "morel"));
    // The comma at the end must not yield an empty third recipient, which would show up as an
    // extra RCPT command below.
    rig.mail.ParseRecipients("a@x.test, b@x.test,", CSMTPConnector::kTo);
    rig.mail.ParseRecipients(" c@x.test ", CSMTPConnector::kBcc);
    // Two lines begin with a dot. Each must go out with a second dot, since a lone dot on a line
    // ends an SMTP message and the receiver strips one leading dot.
    rig.mail.m_strBody = ".first\n.second line\nthird";

    ASSERT_TRUE(MailSnapshot(rig.parts, 0, CSMTPConnector::kMotionMail)) << rig.mail.GetLastErrorText();

    const std::vector<std::string> commands = sink.Commands();
    // HELO, MAIL, three RCPT and DATA make six.
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_TRUE(commands[0].starts_with("HELO "));
    EXPECT_EQ(commands[1], "MAIL FROM:<s@x.test>");
    EXPECT_EQ(commands[2], "RCPT TO:<a@x.test>");
    EXPECT_EQ(commands[3], "RCPT TO:<b@x.test>");
    EXPECT_EQ(commands[4], "RCPT TO:<c@x.test>");
    EXPECT_EQ(commands[5], "DATA");

    const std::string data = sink.Data();
    // Matched as one run, which also fixes the order of the headers and shows that an empty Cc
    // list produces no Cc line between To and Subject.
    EXPECT_NE(data.find("From: Sentry <s@x.test>\r\nTo: a@x.test,b@x.test\r\nSubject: "
                        "[Sentry Notification] - Motion Dectected.\r\nDate: "),
              std::string::npos);
    // The Bcc recipient got its RCPT command above but must appear nowhere in the message itself,
    // where the others could read it.
    EXPECT_EQ(data.find("c@x.test"), std::string::npos);
    EXPECT_NE(data.find("Reply-To: s@x.test\r\nMIME-Version: 1.0\r\n"
                        "Content-type: multipart/mixed; boundary=\"#BOUNDARY#\"\r\n\r\n"
                        "\r\n--#BOUNDARY#\r\nContent-Type: text/plain; charset=us-ascii\r\n"
                        "Content-Transfer-Encoding: quoted-printable\r\n\r\n..first\n..second line\nthird"
                        "\r\n\r\n--#BOUNDARY#\r\nContent-Type: application/octet-stream; name="),
              std::string::npos);
    const std::string typeLine = "Content-Type: application/octet-stream; name=";
    const std::size_t nameAt = data.find(typeLine);
    ASSERT_NE(nameAt, std::string::npos);
    // 33 is the full length that IsSnapshotName demands. The name counts channels from 1, so
    // channel 0 of the call appears as 01.
    const std::string name = data.substr(nameAt + typeLine.size(), 33);
    EXPECT_TRUE(IsSnapshotName(name, 1)) << name;
    const std::string partHeader = typeLine + name +
                                   "\r\nContent-Transfer-Encoding: base64\r\n"
                                   "Content-Disposition: attachment; filename=" +
                                   name + "\r\n\r\n";
    // Stops the test on a mismatch, because the start of the base64 text is computed from the
    // length of this header.
    ASSERT_EQ(data.compare(nameAt, partHeader.size(), partHeader), 0);
    ASSERT_TRUE(data.ends_with("\r\n--#BOUNDARY#--\r\n.\r\n"));

    // The base64 lines: 76 characters each but the last.
    const std::size_t start = nameAt + partHeader.size();
    const std::size_t end = data.size() - std::strlen("\r\n--#BOUNDARY#--\r\n.\r\n");
    const std::string base64 = data.substr(start, end - start);
    ASSERT_TRUE(base64.ends_with("\r\n"));
    std::vector<std::string> lines;
    // The bound leaves out a bare CR LF at the very end, which Base64Lines adds when the last line
    // is full; it would otherwise count as an empty line.
    for (std::size_t at = 0; at + 2 < base64.size();) {
        const std::size_t eol = base64.find("\r\n", at);
        lines.push_back(base64.substr(at, eol - at));
        at = eol + 2;
    }
    ASSERT_GT(lines.size(), 2u);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        ASSERT_EQ(lines[i].size(), 76u) << i;
    EXPECT_LE(lines.back().size(), 76u);
    int width = 0, height = 0;
    ASSERT_TRUE(JpegSize(Base64Decode(base64), &width, &height));
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
}

// A line holds 57 bytes as 19 groups of four characters, 76 in all. Each full line gets its CR LF
// and so does the end of the text, so 57 bytes end with two of them, 58 bytes give a second line
// "TQ==" with one, and empty input gives nothing.
TEST(SmtpConnectorTest, Base64LinesEndWithOneMoreLineEnd)
{
    const std::string m57(57, 'M');
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"M", "TQ==\r\n"},
        {"Ma", "TWE=\r\n"},
        {"Man", "TWFu\r\n"},
        {m57, std::string(19 * 4, 'x') + "\r\n\r\n"},
        {m57 + "M", std::string(19 * 4, 'x') + "\r\nTQ==\r\n"},
    };
    for (const auto& c : cases) {
        std::string got = CSMTPConnector::Base64Lines(reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size());
        if (c.in.size() >= 57) {
            // "MMM" is "TU1N": the full line is that group 19 times.
            std::string full;
            for (int i = 0; i < 19; ++i)
                full += "TU1N";
            EXPECT_EQ(got.substr(0, 76), full);
            // Once checked, the full line is replaced by the x filler used in the table, so one
            // comparison covers the line ends and the rest.
            got.replace(0, 76, std::string(76, 'x'));
        }
        EXPECT_EQ(got, c.out) << c.in.size();
    }
}

TEST(SmtpConnectorTest, DateNamesTheZoneOffset)
{
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv. The pointer itself is still
    // tested at the end, to tell an unset TZ from an empty one.
    const std::string saved = old ? old : "";
    // POSIX zone strings count westward, so their sign is the reverse of the one in the date:
    // "XST-5:30" lies east and prints +0530. "YST+3:30" moves second 0 back three and a half
    // hours, to 20:30 on the day before.
    const struct {
        const char* zone;
        const char* date;
    } cases[] = {
        {"XST-5:30", "Thu, 01 Jan 1970 05:30:00 +0530"},
        {"YST+3:30", "Wed, 31 Dec 1969 20:30:00 -0330"},
        {"UTC0", "Thu, 01 Jan 1970 00:00:00 +0000"},
    };
    for (const auto& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        EXPECT_EQ(CSMTPConnector::FormatDate(0), c.date);
    }
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// Commas and semicolons both separate, blanks around an address go, and empty pieces are dropped.
// An index past the end reads as an empty string.
TEST(SmtpConnectorTest, RecipientsParseAndSaveWhole)
{
    CSMTPConnector mail;
    mail.ParseRecipients(" a@x ; b@y,c@z ", CSMTPConnector::kTo);
    mail.ParseRecipients(",, ;", CSMTPConnector::kCc);
    // 3 is no recipient list: the call must store nothing, and the count for it stays 0.
    mail.ParseRecipients("d@w", 3);
    EXPECT_EQ(mail.GetRecipientCount(CSMTPConnector::kTo), 3);
    EXPECT_EQ(mail.GetRecipient(0, CSMTPConnector::kTo), "a@x");
    EXPECT_EQ(mail.GetRecipient(1, CSMTPConnector::kTo), "b@y");
    EXPECT_EQ(mail.GetRecipient(2, CSMTPConnector::kTo), "c@z");
    EXPECT_EQ(mail.GetRecipient(3, CSMTPConnector::kTo), "");
    EXPECT_EQ(mail.GetRecipientCount(CSMTPConnector::kCc), 0);
    EXPECT_EQ(mail.GetRecipientCount(3), 0);

    // Three addresses of 100 characters do not fit 254: the third is left out whole.
    platform::testing::TempFolder folder;
    const std::string path = folder.path() + "/Config.ini";
    // With "@x" and the like each address has 100 characters. Two and their comma take 201, while
    // a third would bring it to 302.
    const std::string a(98, 'a'), b(98, 'b'), c(98, 'c');
    CSMTPConnector writer;
    writer.ParseRecipients(a + "@x," + b + "@y;" + c + "@z", CSMTPConnector::kBcc);
    ASSERT_TRUE(writer.SaveConfig(path));
    EXPECT_EQ(std::string(writer.m_szBcc), a + "@x," + b + "@y");
    // A second connector reads the file, so the result comes from what was written and not from
    // the writer's memory.
    CSMTPConnector reader;
    ASSERT_TRUE(reader.LoadConfig(path));
    ASSERT_EQ(reader.GetRecipientCount(CSMTPConnector::kBcc), 2);
    EXPECT_EQ(reader.GetRecipient(1, CSMTPConnector::kBcc), b + "@y");
}

TEST(SmtpConnectorTest, RefusalsAndBrokenServersEndTheExchange)
{
    // Counted before the first sink exists and compared after the last is gone. Each case sits in
    // its own scope so that sockets and threads are released by then.
    const int threads = platform::testing::CountThreads();
    const int descriptors = platform::testing::CountOpenDescriptors();
    {
        // No server address: nothing is connected.
        SmtpSink sink({});
        CSMTPConnector mail;
        Configure(mail, "");
        EXPECT_FALSE(mail.Connect(sink.Port()));
        EXPECT_EQ(mail.GetLastErrorText(), "Empty the Mail Server Address!");
        EXPECT_FALSE(sink.Accepted());
    }
    {
        SmtpSink::Script script;
        script.greeting = "554 go away\r\n";
        SmtpSink sink(script);
        CSMTPConnector mail;
        Configure(mail);
        EXPECT_FALSE(mail.Connect(sink.Port()));
        EXPECT_EQ(mail.GetLastErrorText(), "An unexpected SMTP login response was received\n");
        // Connect may return before the server thread has recorded the QUIT, so the list is read
        // only after the sink has finished. No HELO may have been sent after the refusal.
        ASSERT_TRUE(sink.WaitDone());
        EXPECT_EQ(sink.Commands(), std::vector<std::string>{"QUIT"});
    }
    {
        // A pause over 2 s in the middle of the MAIL reply.
        SmtpSink::Script script;
        script.mailReplyFirst = "25";
        script.mailPause = 2500ms;
        SmtpSink sink(script);
        CSMTPConnector mail;
        Configure(mail);
        mail.ParseRecipients("a@x", CSMTPConnector::kTo);
        ASSERT_TRUE(mail.Connect(sink.Port())) << mail.GetLastErrorText();
        EXPECT_FALSE(mail.SendMessage());
        // The pause must surface as a time-out, unlike the 10054 that a stopped exchange leaves in
        // a later test.
        EXPECT_EQ(GetThreadError(), 10060);
        EXPECT_EQ(mail.GetLastErrorText(), "An unexpected MAIL response was received\n");
    }
    {
        // Control characters refuse the mail before any command.
        SmtpSink sink({});
        CSMTPConnector mail;
        Configure(mail);
        // Sent as it stands, the line break inside the address would end the RCPT command and
        // start another one.
        mail.ParseRecipients("a@x\r\nRCPT TO:<evil@y>", CSMTPConnector::kTo);
        ASSERT_TRUE(mail.Connect(sink.Port()));
        EXPECT_FALSE(mail.SendMessage());
        EXPECT_EQ(mail.GetLastErrorText(), "A control character in the recipients: the mail is not sent\n");
        // The bad address is removed first, so that the second refusal can only come from the
        // subject. A line break there would add a header of its own.
        mail.ClearRecipients(CSMTPConnector::kTo);
        mail.ParseRecipients("a@x", CSMTPConnector::kTo);
        mail.m_strSubject = "alarm\r\nBcc: evil@y";
        EXPECT_FALSE(mail.SendMessage());
        // Neither refusal breaks the session: the same connection still takes a regular QUIT.
        EXPECT_TRUE(mail.Disconnect());
        ASSERT_TRUE(sink.WaitDone());
        EXPECT_EQ(sink.Commands().size(), 2u); // HELO and QUIT
    }
    // A greeting of 64 KB without any line end, to check that reading a reply ends even if the
    // line never does.
    const std::string longLine(64 * 1024, 'x');
    // The other two are a complete line without a reply code and a code cut off after two digits.
    // All three must give the same error text.
    for (const std::string& greeting : {std::string("garbage without a code\r\n"), std::string("22"), longLine}) {
        SmtpSink::Script script;
        script.greeting = greeting;
        script.closeAfterGreeting = true;
        SmtpSink sink(script);
        CSMTPConnector mail;
        Configure(mail);
        EXPECT_FALSE(mail.Connect(sink.Port()));
        EXPECT_EQ(mail.GetLastErrorText(), "An unexpected SMTP login response was received\n");
    }
    EXPECT_EQ(platform::testing::CountThreads(), threads);
    EXPECT_EQ(platform::testing::CountOpenDescriptors(), descriptors);
}

TEST(SmtpConnectorTest, SensorAlarmWithoutTheSearchRightSendsNothing)
{
    platform::testing::RecordingMessageSink boxes;
    SmtpSink sink({});
    MailRig rig(sink.Port());
    rig.mail.ParseRecipients("a@x", CSMTPConnector::kTo);
    // Nobody is logged in, so the refusal has to come before any connection; the sink confirms
    // that no client arrived.
    EXPECT_FALSE(MailSnapshot(rig.parts, 0, CSMTPConnector::kSensorMail));
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Access denied."});
    EXPECT_FALSE(sink.Accepted());
}

TEST(SmtpConnectorTest, PictureSizeUnknownSendsTheMailWithoutPicture)
{
    SmtpSink sink({});
    MailRig rig(sink.Port());
    ASSERT_TRUE(rig.users.LogIn("morel", "morel"));
    // Code 3 gives no known picture size. The rig's picture source would still return true, so the
    // missing picture is due to the size alone.
    rig.display.m_byResolution[0] = 3;
    rig.mail.ParseRecipients("a@x", CSMTPConnector::kTo);
    ASSERT_TRUE(MailSnapshot(rig.parts, 0, CSMTPConnector::kSensorMail)) << rig.mail.GetLastErrorText();
    const std::string data = sink.Data();
    EXPECT_NE(data.find("Subject: [Sentry Notification] - Sensor Dectected.\r\n"), std::string::npos);
    // The attachment part stays in the message with an empty file name and no base64 lines, and
    // the mail still counts as sent.
    EXPECT_TRUE(data.ends_with("filename=\r\n\r\n\r\n--#BOUNDARY#--\r\n.\r\n"));
}

// Channels 5 and 6 are both flagged for motion but differ in their record request, so only 5
// should get a motion mail. The lock is needed because mails are noted on the mail thread and read
// by the test.
class FakeMailWindow : public IMailWindow {
public:
    bool IsMotionFlagged(int channel) const override { return channel == 5 || channel == 6; }
    std::uint8_t GetRecordRequest(int channel) const override { return channel == 5 ? 0x02 : 0x01; }
    void MailSnapshot(int channel, int kind) override
    {
        std::lock_guard lock(m_lock);
        m_mails.emplace_back(channel, kind);
    }
    std::vector<std::pair<int, int>> Mails() const
    {
        std::lock_guard lock(m_lock);
        return m_mails;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<int, int>> m_mails;
};

TEST(SmtpConnectorTest, MailThreadSendsSensorAndMotionMailsInTurn)
{
    const int threads = platform::testing::CountThreads();
    FakeMailWindow window;
    CDisplayEngine display;
    {
        CSMTPConnector mail;
        // A missing window must be refused without starting a thread, which is why the post right
        // after it has to fail as well.
        EXPECT_FALSE(mail.StartMailThread(true, nullptr, &display));
        EXPECT_EQ(mail.GetLastErrorText(), "Wrong driver or display pointer.");
        EXPECT_FALSE(mail.PostSensorMail(3));
        mail.m_dwEnableMotionMail[5] = 1;
        // Channel 6 is enabled too, so its absence from the mails below comes from its record
        // request and not from this switch.
        mail.m_dwEnableMotionMail[6] = 1;
        ASSERT_TRUE(mail.StartMailThread(true, &window, &display));
        EXPECT_TRUE(mail.PostSensorMail(3));
        ASSERT_TRUE(platform::testing::WaitUntil([&] { return window.Mails().size() == 1; }));
        // Motion mails wait for this signal. It is given only after the sensor mail has arrived,
        // so the order of the two is certain.
        mail.SignalInterval();
        ASSERT_TRUE(platform::testing::WaitUntil([&] { return window.Mails().size() == 2; }));
        EXPECT_EQ(window.Mails(), (std::vector<std::pair<int, int>>{{3, 0}, {5, 1}}));
        // The window notes a mail while it is being handled, so the mailing mark can outlast the
        // entry in the list for a moment.
        ASSERT_TRUE(platform::testing::WaitUntil([&] { return !mail.IsMailing(5); }));
        // A flood of sensor words is bounded by the queue.
        int taken = 0;
        for (int i = 0; i < 10'000; ++i)
            taken += mail.PostSensorMail(i % 16) ? 1 : 0;
        // The thread takes words out while the loop puts them in, so more than the queue's limit
        // may be accepted, but not all 10,000.
        EXPECT_GE(taken, static_cast<int>(CSMTPConnector::kMaxQueuedMails));
        EXPECT_LT(taken, 10'000);
    }
    // The connector went out of scope with sensor words possibly still queued; its thread must be
    // gone all the same.
    EXPECT_EQ(platform::testing::CountThreads(), threads);
}

// Notes what the captions would show: the channels mailing at each redraw
// and while each mail is composed.
class MailingWindow : public FakeMailWindow {
public:
    explicit MailingWindow(const CSMTPConnector& mail) : m_mail(mail) {}
    void MailSnapshot(int channel, int kind) override
    {
        Note("mail " + std::to_string(channel) + " " + std::to_string(kind) + Mailing());
        FakeMailWindow::MailSnapshot(channel, kind);
    }
    void RedrawBoardScreen() override { Note("redraw" + Mailing()); }
    std::vector<std::string> Events() const
    {
        std::lock_guard lock(m_eventLock);
        return m_events;
    }

private:
    // Runs before Note takes the event lock, so that lock is never held during a call into the
    // connector. Gives " [3]" while channel 3 is mailing and nothing when no channel is.
    std::string Mailing() const
    {
        std::string text;
        for (int channel = 0; channel < kChannelCount; ++channel)
            if (m_mail.IsMailing(channel))
                text += " [" + std::to_string(channel) + "]";
        return text;
    }
    void Note(const std::string& event)
    {
        std::lock_guard lock(m_eventLock);
        m_events.push_back(event);
    }

    const CSMTPConnector& m_mail;
    mutable std::mutex m_eventLock;
    std::vector<std::string> m_events;
};

TEST(SmtpConnectorTest, AChannelShowsMailingFromTheRedrawBeforeItsMailToTheRedrawAfter)
{
    CDisplayEngine display;
    CSMTPConnector mail;
    MailingWindow window(mail);
    mail.m_dwEnableMotionMail[5] = 1;
    ASSERT_TRUE(mail.StartMailThread(true, &window, &display));
    ASSERT_TRUE(mail.PostSensorMail(3));
    // Each mail makes three events: a redraw, the mail, a redraw. Waiting for all three before the
    // signal keeps the events of the two mails from mixing.
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return window.Events().size() == 3; }));
    mail.SignalInterval();
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return window.Events().size() == 6; }));
    // The window was declared after the connector and is destroyed before it, so the thread that
    // calls the window has to end here.
    mail.StartMailThread(false);
    EXPECT_EQ(window.Events(), (std::vector<std::string>{"redraw [3]", "mail 3 0 [3]", "redraw", "redraw [5]",
                                                         "mail 5 1 [5]", "redraw"}));
}

} // namespace

namespace {

// A window whose motion mail talks to a server that never greets.
class SilentServerWindow : public IMailWindow {
public:
    SilentServerWindow(CSMTPConnector& mail, std::uint16_t port) : m_mail(mail), m_port(port) {}
    bool IsMotionFlagged(int) const override { return false; }
    std::uint8_t GetRecordRequest(int) const override { return 0; }
    void MailSnapshot(int, int) override
    {
        // m_started tells the test that the call has begun. The results follow only when Connect
        // returns, with the error taken on this same thread right after it.
        m_started = true;
        const bool connected = m_mail.Connect(m_port);
        m_error = GetThreadError();
        m_connected = connected;
    }

    std::atomic<bool> m_started{false};
    // Starts as true, so that a false seen by the test proves that Connect did return and failed.
    std::atomic<bool> m_connected{true};
    std::atomic<int> m_error{0};

private:
    // The same connector whose mail thread makes the call, so stopping that thread also concerns
    // the exchange this window has open.
    CSMTPConnector& m_mail;
    std::uint16_t m_port;
};

TEST(SmtpConnectorTest, StoppingTheMailThreadEndsAnExchangeInProgress)
{
    SmtpSink::Script script;
    script.greeting = "";
    SmtpSink sink(script);
    CDisplayEngine display;
    CSMTPConnector mail;
    Configure(mail);
    // A full minute, far longer than the test runs, so the client's own time-out cannot be what
    // ends the wait.
    mail.m_nReplyTimeoutMs = 60'000;
    SilentServerWindow window(mail, sink.Port());
    ASSERT_TRUE(mail.StartMailThread(true, &window, &display));
    ASSERT_TRUE(mail.PostSensorMail(0));
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return sink.Accepted() && window.m_started.load(); }));
    std::this_thread::sleep_for(100ms); // into the wait for the greeting
    mail.StartMailThread(false);
    EXPECT_FALSE(window.m_connected);
    EXPECT_EQ(window.m_error, 10054); // ended by the stop, not by a time-out
    EXPECT_FALSE(mail.IsMailThreadRunning());
}

} // namespace

namespace {

// The window of a running recorder: each sensor mail goes to the mail server
// on `port` through MailSnapshot, on the mail thread.
class SendingWindow : public IMailWindow {
public:
    explicit SendingWindow(const MailSnapshotParts& parts) : m_parts(parts) {}
    bool IsMotionFlagged(int) const override { return false; }
    std::uint8_t GetRecordRequest(int) const override { return 0; }
    void MailSnapshot(int channel, int kind) override
    {
        // Works on a copy, because the port changes with each new sink while the other parts stay
        // the same.
        MailSnapshotParts parts = m_parts;
        parts.port = port.load();
        // The leading colons pick the free function; the member of the same name would hide it.
        if (::MailSnapshot(parts, channel, kind))
            ++sent;
        // Counted after sent, so a test that sees the new value of done also finds sent settled
        // for that mail.
        ++done;
    }

    std::atomic<std::uint16_t> port{0};
    std::atomic<int> done{0};
    std::atomic<int> sent{0};

private:
    MailSnapshotParts m_parts;
};

} // namespace

// The E-Mail page hands over new addresses while the mail thread sends: each
// mail is made from one whole set of them, old or new, never a mix (and runs
// under ThreadSanitizer without a race).
TEST(SmtpConnectorTest, AddressesHandedOverWhileMailsAreSentKeepEachMailWhole)
{
    // Port 0 is only a filler here, since SendingWindow puts in the port of the current sink for
    // each mail.
    MailRig rig(0);
    ASSERT_TRUE(rig.users.LogIn("morel", "morel"));
    CSMTPConnector::Addresses one;
    one.userName = "One";
    one.userAddress = "one@x.test";
    one.serverAddress = "127.0.0.1";
    one.recipients[CSMTPConnector::kTo] = {"to1@x.test"};
    // The sets differ in sender, server name and number of recipients, so a mail mixed from both
    // matches neither expectation. Both server names lead to loopback, where the sink listens.
    CSMTPConnector::Addresses two;
    two.userName = "Two";
    two.userAddress = "two@x.test";
    two.serverAddress = "localhost";
    two.recipients[CSMTPConnector::kTo] = {"to2@x.test", "to2b@x.test"};
    two.recipients[CSMTPConnector::kCc] = {"cc2@x.test"};
    two.recipients[CSMTPConnector::kBcc] = {"bcc2@x.test"};
    // What the server sees of each set.
    const std::vector<std::string> commandsOne = {"MAIL FROM:<one@x.test>", "RCPT TO:<to1@x.test>", "DATA"};
    // The envelope takes To, then Cc, then Bcc. The header expected below names the first two
    // kinds only.
    const std::vector<std::string> commandsTwo = {"MAIL FROM:<two@x.test>", "RCPT TO:<to2@x.test>",
                                                  "RCPT TO:<to2b@x.test>", "RCPT TO:<cc2@x.test>",
                                                  "RCPT TO:<bcc2@x.test>", "DATA"};
    const std::string headerOne = "From: One <one@x.test>\r\nTo: to1@x.test\r\nSubject: ";
    const std::string headerTwo = "From: Two <two@x.test>\r\nTo: to2@x.test,to2b@x.test\r\nCc: cc2@x.test\r\n";

    // Set before the thread starts, so even the first mail finds a complete set.
    rig.mail.SetAddresses(one);
    SendingWindow window(rig.parts);
    ASSERT_TRUE(rig.mail.StartMailThread(true, &window, &rig.display));
    int seenOne = 0;
    int seenTwo = 0;
    // A sink serves one connection, so each round opens a new one and passes on its port before
    // posting the mail.
    for (int round = 0; round < 6; ++round) {
        SmtpSink sink({});
        window.port = sink.Port();
        ASSERT_TRUE(rig.mail.PostSensorMail(0));
        // Apply after Apply on this thread while the mail goes out.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        int applied = 0;
        // Keeps swapping the sets until the window is done and the sink has the message. The 20 s
        // limit ends the loop if the mail fails, and the checks after it then report that.
        while ((window.done.load() <= round || !sink.HasData()) && std::chrono::steady_clock::now() < deadline) {
            // The first swap of a round hands over two, the next one, and so on, with a pause
            // short enough for many swaps during one exchange.
            rig.mail.SetAddresses(++applied % 2 ? two : one);
            std::this_thread::sleep_for(100us);
        }
        ASSERT_TRUE(platform::testing::WaitUntil([&] { return window.done.load() == round + 1; }));
        ASSERT_EQ(window.sent.load(), round + 1) << rig.mail.GetLastErrorText();
        std::vector<std::string> commands = sink.Commands();
        ASSERT_FALSE(commands.empty());
        EXPECT_TRUE(commands[0].starts_with("HELO "));
        // HELO is taken out because it carries none of the addresses, which leaves just the
        // commands that depend on the set.
        commands.erase(commands.begin());
        const std::string data = sink.Data();
        // The commands decide which set the mail claims to be from, and the header must then
        // agree. A mail with the sender of one and the header of two fails here, and a mixed
        // envelope fails against commandsTwo.
        if (commands == commandsOne) {
            ++seenOne;
            EXPECT_NE(data.find(headerOne), std::string::npos) << data.substr(0, 200);
        } else {
            ++seenTwo;
            EXPECT_EQ(commands, commandsTwo);
            EXPECT_NE(data.find(headerTwo), std::string::npos) << data.substr(0, 200);
        }
    }
    // Which set a round gets depends on timing, so only the sum is fixed.
    EXPECT_EQ(seenOne + seenTwo, 6);
    // Stopped while the window still exists, as it is destroyed before the rig that owns the
    // connector.
    rig.mail.StartMailThread(false);
    // The settings hold the last set handed over.
    const CSMTPConnector::Addresses last = rig.mail.GetAddresses();
    EXPECT_TRUE(last.userName == "One" || last.userName == "Two");
    // The server must belong to the same set as the name, so the stored settings are whole as
    // well.
    EXPECT_EQ(last.serverAddress, last.userName == "One" ? "127.0.0.1" : "localhost");
}

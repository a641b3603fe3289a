/*
 * Runs a private database server as a child process and gives tests connections to it. Start
 * creates a temporary folder and then installs, launches, waits for and prepares the server; each
 * step needs what the one before left behind, and a failing step ends in Stop. Halt ends the
 * process but keeps the folder, so Relaunch can launch again over the same data, while Stop
 * removes the folder as well. A positive m_pid marks a child that has not been reaped yet, and it
 * goes back to -1 when the child has been waited for. One shared instance lives between SetUp and
 * TearDown of a test environment.
 */
#include "MariaDbServer.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/Socket.h"

namespace beacon_test {
namespace {

// Nothing is measured against these; they keep a broken server from
// hanging the suite.
constexpr auto kStartGuard = std::chrono::seconds(60);
// How long Halt lets the server shut down after SIGTERM before it turns to SIGKILL.
constexpr auto kStopGuard = std::chrono::seconds(30);

// Returns the first executable match, or an empty string. The given folders come before PATH,
// which often lacks /usr/sbin for ordinary users. For mariadbd the search starts with
// /usr/sbin/mariadbd. Empty PATH entries, which by convention mean the current directory, are
// skipped.
std::string FindProgram(const std::string& name, std::initializer_list<const char*> folders)
{
    std::vector<std::string> candidates;
    for (const char* folder : folders)
        candidates.push_back(std::string(folder) + "/" + name);
    if (const char* path = std::getenv("PATH")) {
        std::stringstream entries(path);
        std::string entry;
        while (std::getline(entries, entry, ':'))
            if (!entry.empty())
                candidates.push_back(entry + "/" + name);
    }
    for (const std::string& candidate : candidates)
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    return {};
}

// The name goes to the server programs as --user, so they run as the account that owns the
// temporary folder. A user id without a passwd entry, as in some containers, falls back to root.
std::string UserName()
{
    if (const passwd* entry = ::getpwuid(::geteuid()))
        return entry->pw_name;
    return "root";
}

// Starts `program` with `arguments`, its output into `log`. The child is
// killed when the thread that started it ends (the test program died).
pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments, const std::string& log)
{
    // The argument strings and the pointer array are built before the fork. In a program with
    // several threads, the child should not allocate memory between fork and exec, because another
    // thread may have held the allocator's lock. The strings must not change once their pointers
    // are taken.
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Taken before the fork, because the death signal covers only a parent that ends after prctl.
    // If the parent died earlier, the child already has another parent, sees a different id below
    // and exits.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127);
    // Appending keeps the output of earlier launches when the server is relaunched. If the log
    // cannot be opened, the program still starts with the inherited output.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

std::string MakePassword()
{
    std::random_device random;
    std::string password;
    const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // The alphabet has 36 characters. sizeof digits would give 37, as it counts the terminating
    // NUL. Letters and digits alone need no escaping in SQL or in a settings file.
    for (int i = 0; i < 24; ++i)
        password.push_back(digits[random() % 36]);
    return password;
}

// Gives at most the last 2,000 bytes, where a failing program usually states its reason. A missing
// file gives an empty string, so error messages can include a log that was never written.
std::string Tail(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    return all.size() > 2'000 ? all.substr(all.size() - 2'000) : all;
}

} // namespace

MariaDbServer::~MariaDbServer() { Stop(); }

// Two logs: error.log is the one the server writes itself, server.log catches what it prints to
// its standard output and error.
std::string MariaDbServer::ErrorLog() const { return Tail(m_folder + "/error.log") + Tail(m_folder + "/server.log"); }

bool MariaDbServer::Start(std::string& why)
{
    const char* temp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the final name into the string, and m_folder
    // takes it only after success, so a failure here leaves Stop nothing to remove.
    std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/beacon-mariadb-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        why = "no temporary folder";
        return false;
    }
    m_folder = pattern;
    m_socket = m_folder + "/mysqld.sock";
    // The server's temporary tables in a folder of its own: in the shared
    // one, other programs running beside the test (another test server, a
    // clean-up of /tmp) have made the table installation fail.
    if (::mkdir((m_folder + "/tmp").c_str(), 0700) != 0) {
        why = "no temporary folder for the server";
        return false;
    }
    m_password = MakePassword();
    // The chain stops at the first failing step, which has put its reason into why. Stop then ends
    // a server that may already be running and removes the half-made folder.
    if (!Install(why) || !Launch(why) || !WaitReady(why) || !Prepare(why)) {
        Stop();
        return false;
    }
    return true;
}

bool MariaDbServer::Install(std::string& why)
{
    const std::string install = FindProgram("mariadb-install-db", {"/usr/bin", "/usr/local/bin"});
    if (install.empty()) {
        why = "mariadb-install-db is not installed (Debian package mariadb-server)";
        return false;
    }
    // The "normal" authentication method gives root an empty password, which WaitReady, Prepare
    // and Admin rely on when they log in through the socket.
    const pid_t pid = Spawn(install,
                            {"--no-defaults", "--datadir=" + m_folder + "/data", "--tmpdir=" + m_folder + "/tmp",
                             "--auth-root-authentication-method=normal",
                             "--skip-test-db", "--skip-name-resolve", "--user=" + UserName()},
                            m_folder + "/install.log");
    int status = 0;
    // The installation has to finish before the server may open the data folder, so this waits
    // without a time limit. An end by a signal counts as a failure just like a non-zero exit code.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "mariadb-install-db failed: " + Tail(m_folder + "/install.log");
        return false;
    }
    return true;
}

bool MariaDbServer::Launch(std::string& why)
{
    const std::string server = FindProgram("mariadbd", {"/usr/sbin", "/usr/bin", "/usr/local/sbin"});
    if (server.empty()) {
        why = "mariadbd is not installed (Debian package mariadb-server)";
        return false;
    }
    // A relaunch keeps the port its clients know.
    if (m_port == 0) {
        // Binding to port 0 lets the system choose a free port and stores it in m_port. The probe
        // closes at the end of this block, before the server is started on that port.
        platform::Socket probe(platform::ListenTcp(0, 1, &m_port, true));
        if (!probe.IsValid()) {
            why = "no free loopback port";
            return false;
        }
    }
    // A non-negative result means only that the fork worked. If the program cannot be executed,
    // the child exits with 127, and WaitReady is the one to notice.
    m_pid = Spawn(server,
                  {"--no-defaults", "--datadir=" + m_folder + "/data", "--tmpdir=" + m_folder + "/tmp",
                   "--socket=" + m_socket,
                   "--port=" + std::to_string(m_port), "--bind-address=127.0.0.1", "--user=" + UserName(),
                   "--pid-file=" + m_folder + "/mysqld.pid", "--log-error=" + m_folder + "/error.log",
                   "--skip-name-resolve", "--skip-log-bin", "--innodb-buffer-pool-size=16M",
                   "--innodb-log-file-size=8M", "--max-connections=64"},
                  m_folder + "/server.log");
    if (m_pid < 0) {
        why = "mariadbd cannot be started";
        return false;
    }
    return true;
}

bool MariaDbServer::WaitReady(std::string& why)
{
    const auto deadline = std::chrono::steady_clock::now() + kStartGuard;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The child has been reaped by this waitpid, so its id may be reused by the system.
            // Clearing it keeps Halt from signalling an unrelated process.
            m_pid = -1;
            why = "mariadbd ended: " + ErrorLog();
            return false;
        }
        struct stat info {};
        // The socket file can exist before the server accepts log-ins, so readiness means a
        // successful connection. The false argument makes a refused connection return false
        // instead of throwing, and the loop tries again after 50 ms.
        if (::stat(m_socket.c_str(), &info) == 0) {
            mysqlpp::Connection probe(false);
            if (probe.connect(nullptr, m_socket.c_str(), "root", ""))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why = "mariadbd did not answer: " + ErrorLog();
    return false;
}

bool MariaDbServer::Prepare(std::string& why)
{
    try {
        mysqlpp::Connection root(nullptr, m_socket.c_str(), "root", "");
        mysqlpp::Query query = root.query();
        query.exec("CREATE DATABASE dvrdb");
        for (const char* host : {"localhost", "127.0.0.1"}) {
            query.reset();
            query << "CREATE USER " << mysqlpp::quote << m_account << "@" << mysqlpp::quote << host
                  << " IDENTIFIED BY " << mysqlpp::quote << m_password;
            query.exec();
            query.reset();
            // The account can read, insert and update but not create, drop or delete. Changing the
            // tables goes through the root connection of Admin.
            query << "GRANT SELECT, INSERT, UPDATE ON dvrdb.* TO " << mysqlpp::quote << m_account << "@"
                  << mysqlpp::quote << host;
            query.exec();
        }
    } catch (const mysqlpp::Exception& error) {
        why = std::string("preparing the database failed: ") + error.what();
        return false;
    }
    ResetTables(false);
    return true;
}

// Opens a new connection on each call, owned by the caller. It uses root over the socket and so
// does not depend on the port or on the test account.
std::unique_ptr<mysqlpp::Connection> MariaDbServer::Admin() const
{
    return std::make_unique<mysqlpp::Connection>("dvrdb", m_socket.c_str(), "root", "");
}

void MariaDbServer::ResetTables(bool countersDefaultZero) const
{
    // In SQL, NULL + 1 is NULL, so code that increments a counter behaves differently under the
    // two definitions. The text comes from these two literals and can go into the statement
    // unquoted.
    const char* counter = countersDefaultZero ? "INT NOT NULL DEFAULT 0" : "INT NULL";
    auto admin = Admin();
    mysqlpp::Query query = admin->query();
    query.exec("DROP TABLE IF EXISTS user_info, server_info");
    query.exec("CREATE TABLE user_info (id VARCHAR(64) NOT NULL, mac VARCHAR(32) NULL)");
    query.reset();
    query << "CREATE TABLE server_info (mac VARCHAR(32) NOT NULL PRIMARY KEY, ip VARCHAR(64) NULL, server_access "
          << counter << ", client_access " << counter << ", s_date DATETIME NULL, c_date DATETIME NULL)";
    query.exec();
}

// user_info has no key, so adding the same id twice makes two rows.
void MariaDbServer::AddUser(const std::string& id, const std::string& mac) const
{
    auto admin = Admin();
    mysqlpp::Query query = admin->query();
    query << "INSERT INTO user_info (id, mac) VALUES (" << mysqlpp::quote << id << ", " << mysqlpp::quote << mac
          << ")";
    query.exec();
}

// Meaningful once Start has succeeded; before that the port is 0 and the password empty. The
// database name is left at the default of DirectorySettings.
DirectorySettings MariaDbServer::Settings() const
{
    DirectorySettings settings;
    settings.host = "127.0.0.1";
    settings.port = m_port;
    settings.account = m_account;
    settings.password = m_password;
    settings.connectTimeoutSeconds = 2;
    settings.readTimeoutSeconds = 2;
    settings.writeTimeoutSeconds = 2;
    return settings;
}

bool MariaDbServer::Relaunch(std::string& why)
{
    if (m_pid > 0)
        return true;
    if (m_folder.empty()) {
        why = "the server was never installed";
        return false;
    }
    // A failed relaunch ends the process but keeps the folder, so the caller can try again with
    // the same data.
    if (!Launch(why) || !WaitReady(why)) {
        Halt();
        return false;
    }
    return true;
}

// Halt comes first, because a running server would still write into the folder being removed. A
// second call finds no process and no folder and does nothing, so the destructor can follow an
// explicit Stop. The error code variant keeps a failed removal from throwing out of the
// destructor.
void MariaDbServer::Stop()
{
    Halt();
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        m_folder.clear();
    }
}

void MariaDbServer::Halt()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + kStopGuard;
        int status = 0;
        // waitpid gives 0 while the server is still shutting down. The loop polls every 20 ms, and
        // after SIGKILL it waits once more, so that no zombie process is left.
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_pid = -1;
    }
}

namespace {

MariaDbServer* g_shared = nullptr;
std::string g_sharedFailure;

} // namespace

void SharedServer::SetUp()
{
    // The object stays in place even if Start fails, so Get is then non-null. Running tells
    // whether there is a server, and StartFailure gives the reason.
    g_shared = new MariaDbServer();
    if (!g_shared->Start(g_sharedFailure))
        FAIL() << "the test database did not start: " << g_sharedFailure;
}

void SharedServer::TearDown()
{
    delete g_shared;
    g_shared = nullptr;
}

MariaDbServer* SharedServer::Get() { return g_shared; }

const std::string& SharedServer::StartFailure() { return g_sharedFailure; }

} // namespace beacon_test

#pragma once
// A private MariaDB server for the tests: its own data folder in a temporary
// directory, its own socket there and a free loopback port, the directory
// database "dvrdb" with the tables user_info and server_info, and an account
// with a password made up for this run. It is stopped (and its folder
// removed) when the object goes, and killed by the system if the test
// program dies first.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <mysql++/mysql++.h>

#include "net/address/DirectorySettings.h"

namespace beacon_test {

class MariaDbServer {
public:
    MariaDbServer() = default;
    ~MariaDbServer();
    MariaDbServer(const MariaDbServer&) = delete;
    MariaDbServer& operator=(const MariaDbServer&) = delete;

    // Installs, starts and prepares the server. False with the reason.
    bool Start(std::string& why);
    void Stop();
    bool Running() const { return m_pid > 0; }
    // Stops the server program and keeps its data; Relaunch starts it again
    // on the same port, with the same tables and account.
    void Halt();
    bool Relaunch(std::string& why);

    std::uint16_t Port() const { return m_port; }
    const std::string& SocketPath() const { return m_socket; }
    const std::string& Account() const { return m_account; }
    const std::string& Password() const { return m_password; }

    // A root connection through the socket, to "dvrdb", throwing on errors.
    std::unique_ptr<mysqlpp::Connection> Admin() const;
    // Creates the two tables afresh: the counters either NULL by default or
    // NOT NULL DEFAULT 0.
    void ResetTables(bool countersDefaultZero) const;
    // A user row as the directory's owner would add it (values quoted by MySQL++).
    void AddUser(const std::string& id, const std::string& mac) const;
    // How a client reaches the server: loopback, its port, the account, and
    // time-outs of 2 s.
    DirectorySettings Settings() const;

private:
    bool Install(std::string& why);
    bool Launch(std::string& why);
    bool WaitReady(std::string& why);
    bool Prepare(std::string& why);
    std::string ErrorLog() const;

    std::string m_folder;
    std::string m_socket;
    std::string m_account = "beacon";
    std::string m_password;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
};

// One server for a whole test program, started before its first test and
// stopped after its last:
//   ::testing::AddGlobalTestEnvironment(new beacon_test::SharedServer);
class SharedServer : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    // The program's server (null before SetUp and after TearDown).
    static MariaDbServer* Get();
    // Why the server did not start (empty when it did).
    static const std::string& StartFailure();
};

} // namespace beacon_test

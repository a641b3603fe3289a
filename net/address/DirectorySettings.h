#pragma once
#include <cstdint>
#include <string>

// Where the directory database and the echo service are, and how to reach
// them. Nothing here is built in but the database's name and the two ports:
// a recorder without a directory host, account and password registers nothing.
struct DirectorySettings {
    std::string host;               // directory host; the echo service runs there too
    std::uint16_t port = 3306;      // database port
    std::string socket;             // a local socket of the database instead of host and port
    std::string database = "dvrdb";
    std::string account;
    std::string password;           // never logged or shown
    bool tls = false;               // refuse a database connection without TLS
    std::string tlsCa;              // the authority that signs the database's certificate
    std::uint16_t echoPort = 20412;
    std::uint32_t connectTimeoutSeconds = 5;
    std::uint32_t readTimeoutSeconds = 10;
    std::uint32_t writeTimeoutSeconds = 10;
    std::uint32_t echoTimeoutMs = 5'000;
};

// The settings file: install folder + "Config/Directory.ini".
std::string DirectorySettingsPath();

// Reads section [Directory] of the settings file: "Host", "Port", "Socket",
// "Database", "Account", "Password", "Tls", "TlsCa", "EchoPort",
// "ConnectTimeout", "ReadTimeout", "WriteTimeout" (seconds) and
// "EchoTimeout" (milliseconds). Missing or unreadable values keep their
// defaults. The password is taken only from a file that nobody but its
// owner can read (mode 0600 or stricter); otherwise it is ignored.
DirectorySettings LoadDirectorySettings(const std::string& path = DirectorySettingsPath());

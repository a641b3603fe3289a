#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "SerialDriver.h"
#include "platform/Sinks.h"
#include "platform/testing/TestSupport.h"

// A pseudo-terminal pair: the library opens the slave by its path, the test
// reads and writes the master.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& SlavePath() const { return m_slavePath; }
    // An fd of the slave the test holds itself (to read its termios).
    int SlaveFd() const { return m_slaveFd; }
    int MasterFd() const { return m_masterFd; }

    // Reads exactly `count` bytes from the master; fails the test (and returns
    // what came) when they do not arrive within a generous guard time.
    std::vector<std::uint8_t> Read(std::size_t count);
    // Reads whatever arrives until the line has been quiet for `quietMs`.
    std::vector<std::uint8_t> ReadAvailable(int quietMs = 50);
    void Send(const std::vector<std::uint8_t>& bytes);
    // Hangs the line up, as a device that is unplugged.
    void CloseMaster();

private:
    int m_masterFd = -1;
    int m_slaveFd = -1;
    std::string m_slavePath;
};

// A COM map file in a fresh temporary folder, installed for the test's life.
class TempComMap {
public:
    TempComMap();
    ~TempComMap();
    void Map(const std::string& portName, const std::string& path);

private:
    platform::testing::TempFolder m_folder;
    std::filesystem::path m_file;
};

// Installs a serial driver for the test's life.
class ScopedSerialDriver {
public:
    explicit ScopedSerialDriver(serial::Driver& driver) { serial::SetDriverForTesting(&driver); }
    ~ScopedSerialDriver() { serial::SetDriverForTesting(nullptr); }
};

// Collects the message boxes the library shows.
using platform::testing::RecordingMessageSink;

std::string Hex(const std::vector<std::uint8_t>& bytes);

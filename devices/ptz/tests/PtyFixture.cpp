/*
 * Provides the pseudo-terminal, the port map file and the hex text that the terminal tests share.
 * Pty keeps the master side, where frames sent by the library are read and replies are written,
 * and also holds a slave descriptor open. TempComMap writes lines that tie port names to device
 * paths into a temporary file and registers that file, so mappings have to be added before a port
 * is opened.
 */
#include "PtyFixture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ComPortMap.h"

Pty::Pty()
{
    m_masterFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave can be opened only after access has been granted and the pair unlocked, so both
    // calls come before its name is used.
    if (m_masterFd < 0 || ::grantpt(m_masterFd) != 0 || ::unlockpt(m_masterFd) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return;
    }
    char name[128];
    if (::ptsname_r(m_masterFd, name, sizeof name) != 0) {
        ADD_FAILURE() << "ptsname failed";
        return;
    }
    m_slavePath = name;
    // Holding a slave keeps the pair alive while the library closes and
    // reopens its own.
    m_slaveFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    EXPECT_GE(m_slaveFd, 0);
}

Pty::~Pty()
{
    if (m_slaveFd >= 0)
        ::close(m_slaveFd);
    CloseMaster();
}

void Pty::CloseMaster()
{
    if (m_masterFd >= 0)
        ::close(m_masterFd);
    // Marks the master as closed, so the destructor does not close the descriptor again after a
    // test has called this itself.
    m_masterFd = -1;
}

std::vector<std::uint8_t> Pty::Read(std::size_t count)
{
    std::vector<std::uint8_t> bytes;
    // Bounds the wait to about ten seconds. The poll below returns at least every 100 ms, so the
    // limit is checked even when nothing arrives.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (bytes.size() < count) {
        pollfd pfd{m_masterFd, POLLIN, 0};
        if (::poll(&pfd, 1, 100) > 0) {
            std::uint8_t buffer[4096];
            // Asks for no more than is still missing, so bytes of a following frame stay queued
            // for the next call.
            const std::size_t want = std::min(sizeof buffer, count - bytes.size());
            const ssize_t n = ::read(m_masterFd, buffer, want);
            if (n > 0)
                bytes.insert(bytes.end(), buffer, buffer + n);
        }
        if (std::chrono::steady_clock::now() > guard) {
            ADD_FAILURE() << "only " << bytes.size() << " of " << count << " bytes arrived";
            break;
        }
    }
    return bytes;
}

std::vector<std::uint8_t> Pty::ReadAvailable(int quietMs)
{
    std::vector<std::uint8_t> bytes;
    for (;;) {
        pollfd pfd{m_masterFd, POLLIN, 0};
        // Ends after quietMs without new bytes; each arrival starts the wait afresh.
        if (::poll(&pfd, 1, quietMs) <= 0)
            return bytes;
        std::uint8_t buffer[4096];
        const ssize_t n = ::read(m_masterFd, buffer, sizeof buffer);
        if (n <= 0)
            return bytes;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

void Pty::Send(const std::vector<std::uint8_t>& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::write(m_masterFd, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) {
            ADD_FAILURE() << "write to the pseudo-terminal failed";
            return;
        }
        // A write may accept only part of the buffer, so the next one continues behind the bytes
        // already taken.
        sent += static_cast<std::size_t>(n);
    }
}

TempComMap::TempComMap() : m_folder("devices-com"), m_file(m_folder / "ComPorts.txt")
{
    std::ofstream(m_file) << "# test ports\n";
    serial::SetComPortMapFile(m_file);
}

TempComMap::~TempComMap() { serial::SetComPortMapFile({}); }

void TempComMap::Map(const std::string& portName, const std::string& path)
{
    // Appends, so earlier mappings stay. The temporary stream closes at the end of the statement,
    // which puts the line in the file before Map returns.
    std::ofstream(m_file, std::ios::app) << portName << "=" << path << "\n";
}

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    char cell[4];
    for (const std::uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%02X", b);
        if (!text.empty())
            text += ' ';
        text += cell;
    }
    return text;
}

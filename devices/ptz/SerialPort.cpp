/*
 * Opens and prepares a serial port for one receiver model, sends frames through it and drains the
 * replies into a ring. Configure stores the settings, obtains a Line from the current driver,
 * prepares it step by step and starts the watcher thread; a failing step after the opening
 * releases the line again through Fail. m_lineMutex covers the line pointer and settings while
 * writing or applying them. The watcher uses the line without that mutex, so Close has to wake and
 * join it before the line is destroyed.
 */
#include "SerialPort.h"

#include <system_error>

#include "DeviceMessages.h"
#include "platform/Sinks.h"

bool ReceiveRing::AppendChunk(const std::uint8_t* data, int length)
{
    std::lock_guard lock(m_mutex);
    // Adding kSize keeps the remainder from going negative after a wrap: write index 10 and read
    // index 8190 give (10 - 8190 + 8192) % 8192 = 12 bytes.
    const int count = (m_writeIndex - m_readIndex + kSize) % kSize;
    // Equal indices mean empty, so one slot must stay free: an empty ring accepts 8191 bytes but
    // refuses 8192.
    if (kSize - count <= length)
        return false;
    for (int i = 0; i < length; ++i) {
        m_bytes[static_cast<std::size_t>(m_writeIndex)] = data[i];
        m_writeIndex = (m_writeIndex + 1) % kSize;
    }
    return true;
}

int ReceiveRing::Count() const
{
    std::lock_guard lock(m_mutex);
    return (m_writeIndex - m_readIndex + kSize) % kSize;
}

int ReceiveRing::Take(std::uint8_t* buffer, int max)
{
    std::lock_guard lock(m_mutex);
    int taken = 0;
    while (taken < max && m_readIndex != m_writeIndex) {
        buffer[taken++] = m_bytes[static_cast<std::size_t>(m_readIndex)];
        m_readIndex = (m_readIndex + 1) % kSize;
    }
    return taken;
}

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort() { Close(); }

std::uint8_t CSerialPort::ParityForCode(std::uint8_t parityCode)
{
    switch (parityCode) {
    case 1: return serial::kParityMark;
    case 2: return serial::kParityNone;
    case 3: return serial::kParityOdd;
    case 4: return serial::kParityEven;
    // Code 0 lands here along with every code above 4, so an unlisted code gives space parity, not
    // an error.
    default: return serial::kParitySpace;
    }
}

std::uint8_t CSerialPort::StopBitsForCode(std::uint8_t stopCode)
{
    switch (stopCode) {
    case 2: return serial::kTwoStopBits;
    case 15: return serial::kOne5StopBits;
    default: return serial::kOneStopBit;
    }
}

serial::Settings CSerialPort::CurrentSettings() const
{
    std::lock_guard lock(m_lineMutex);
    return serial::Settings{m_baudRate, m_dataBits, m_parity, m_stopBits};
}

bool CSerialPort::Fail(const char* message)
{
    platform::ShowMessage(message, kInitializeErrorCaption, kErrorBoxStyle);
    // A half-prepared port would stay held (and busy for everyone else) until
    // the next SetPort; release it now.
    Close();
    return false;
}

bool CSerialPort::Configure(const std::string& portName, std::int16_t portId, std::uint32_t baudRate,
                            std::uint8_t dataBits, std::uint8_t parityCode, std::uint8_t stopCode)
{
    if (m_open.load())
        Close();
    {
        std::lock_guard lock(m_lineMutex);
        m_portName = portName;
        m_portId = portId;
        m_baudRate = baudRate;
        m_dataBits = dataBits;
        m_parity = ParityForCode(parityCode);
        m_stopBits = StopBitsForCode(stopCode);
    }

    std::unique_ptr<serial::Line> line = serial::CurrentDriver().Open(portName);
    if (!line)
        return Fail("Failed to open serial port.");
    {
        std::lock_guard lock(m_lineMutex);
        m_line = std::move(line);
    }
    // Set before the watcher starts, because its loop ends as soon as the flag is false, and Close
    // only wakes the line if it was set.
    m_open.store(true);

    if (!m_line->EnableReceiveEvents())
        return Fail("Failed to set port state.");
    if (!m_line->SetQueueSizes(m_inputQueueSize, m_outputQueueSize))
        return Fail("Fail to set buffer size.");
    if (!m_line->Purge())
        return Fail("Failed to initialize buffer.");
    // The write limit per byte shrinks as the rate grows: 230400 / 1200 = 192 ms, 230400 / 9600 =
    // 24 ms. The test for 0 prevents a division by zero.
    m_timeouts = serial::Timeouts{0xFFFFFFFF, 0, 0, baudRate == 0 ? 0 : 230400 / baudRate, 0};
    if (!m_line->SetTimeouts(m_timeouts))
        return Fail("Failed to set buffer R/W time.");
    // Takes m_lineMutex itself, so the mutex must not be held here.
    if (!ApplySettings())
        return Fail("Fail to set DCB.");

    m_watcherRunning.store(true);
    try {
        m_watcher = std::thread(&CSerialPort::ThreadWatchComm, this);
    } catch (const std::system_error&) {
        m_watcherRunning.store(false);
        return Fail("Failed to create thread of PortWatcher.");
    }
    return true;
}

void CSerialPort::Close()
{
    // The flag is cleared before Wake, so the woken watcher finds it false and leaves its loop.
    if (m_open.exchange(false)) {
        if (m_line)
            m_line->Wake();
    }
    if (m_watcher.joinable())
        m_watcher.join();
    std::lock_guard lock(m_lineMutex);
    if (m_line) {
        m_line->Purge();
        m_line.reset();
    }
}

int CSerialPort::Write(const void* buffer, int length)
{
    std::lock_guard lock(m_lineMutex);
    if (!m_line || !m_open.load() || length <= 0)
        return 0;
    return m_line->Write(static_cast<const std::uint8_t*>(buffer), length);
}

int CSerialPort::Read(void* buffer, int max)
{
    // Only the watcher reads, and Close joins it before the line goes away.
    if (!m_line || max <= 0)
        return 0;
    if (m_line->BytesWaiting() == 0)
        return 0;
    return m_line->Read(static_cast<std::uint8_t*>(buffer), max);
}

void CSerialPort::SetParityCode(std::uint8_t parityCode)
{
    std::lock_guard lock(m_lineMutex);
    m_parity = ParityForCode(parityCode);
}

bool CSerialPort::ApplySettings()
{
    std::lock_guard lock(m_lineMutex);
    if (!m_line)
        return false;
    serial::Settings settings;
    if (!m_line->GetSettings(settings))
        return false;
    settings.baudRate = m_baudRate;
    settings.dataBits = m_dataBits;
    settings.parity = m_parity;
    settings.stopBits = m_stopBits;
    return m_line->SetSettings(settings);
}

void CSerialPort::ThreadWatchComm()
{
    // The original posted a data-arrived message to a window that was never
    // set, so the ring is only filled: the watcher's job is to keep the
    // driver's input queue drained.
    std::uint8_t chunk[kReadChunk];
    while (m_open.load()) {
        if (m_line->WaitForInput() != serial::WaitResult::Input)
            continue;
        for (;;) {
            const int count = Read(chunk, kReadChunk);
            if (count <= 0)
                break;
            // A refused chunk is lost but draining goes on. With nobody taking bytes, three chunks
            // of 2048 leave 2048 free, and a fourth is refused because the free space must exceed
            // it.
            m_ring.AppendChunk(chunk, count);
        }
    }
    m_watcherRunning.store(false);
}

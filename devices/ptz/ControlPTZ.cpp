/*
 * Sends camera movement commands to a receiver over a serial port. The constructor fills one
 * settings record and one code table per receiver row; SetPort picks the row and configures the
 * port from it. A command is then adjusted for swapped axes, translated to the row's code and
 * turned by BuildFrames into steps that Command carries out in order. The row, address, swap flags
 * and port are shared under m_mutex, which has to be recursive because the public calls lock it
 * and then call each other.
 */
#include "ControlPTZ.h"

#include <cstdio>

#include "DeviceMessages.h"
#include "ReceiverFrames.h"
#include "platform/Sinks.h"

namespace {

struct ReceiverRow {
    const char* maker;
    const char* model;
    std::uint32_t baudRate;
};

// The position in this list is the receiver number, and the parity, code and address rules refer
// to rows by that number, so inserting or reordering rows breaks them. Equal names do not mean
// equal rows: 37 and 40 carry the same maker and model, yet 37 adds one to the camera number and
// 40 does not.
constexpr ReceiverRow kRows[CControlPTZ::kReceiverCount] = {
    {"CHANGHUNG", "CRX-2000", 9600},
    {"CNB-TECH", "CNB-PTZ100N(P)", 9600},
    {"CNB-TECH", "CNB-PTZ101N(P)", 9600},
    {"CNB-TECH", "CNB-PTZ102N(P)", 9600},
    {"CNB-TECH", "CNB-PTZ202N(P)", 9600},
    {"CNB-TECH", "CNB-PTZ302N(P)", 2400},
    {"CS-Lilin", "CS-Lilin 7600S", 9600},
    {"CTNCOM", "HD_0670", 9600},
    {"DONGYANG", "DRX-502A", 9600},
    {"DONGYANG", "DY-255", 9600},
    {"DONGYANG", "DSC_230", 9600},
    {"DONGYANG", "DRX-502A", 9600},
    {"ELMO", "PTC-200C", 9600},
    {"ELLIM", "EPP-5000", 9600},
    {"ESTERN-MASTEC", "EDP-PT1", 9600},
    {"FINE_SYS", "CRR-1600S", 2400},
    {"FINE_SYS", "CRR-1600SPM", 2400},
    {"IDS", "DOME", 9600},
    {"LG", "LPT-A100L", 9600},
    {"LG", "LVC-A700", 9600},
    {"MIKAMI", "PTC-102B", 9600},
    {"PANASONIC", "WV-CS850", 9600},
    {"PELCO", "Type D (2.4Kbps)", 2400},
    {"PELCO", "Type D (4.8Kbps)", 4800},
    {"PELCO", "Type D (9.6Kbps)", 9600},
    {"PELCO", "Type P (4.8Kbps)", 4800},
    {"PELCO", "Type P (9.6Kbps)", 9600},
    {"PHILLIPS", "TC7444A", 9600},
    {"PHILLIPS", "TC700", 9600},
    {"GTECH", "PTRX-1000", 9600},
    {"SAMSUNG", "SCC-641", 9600},
    {"SAMSUNG", "SCC-4201", 9600},
    {"SAMSUNG", "(SPD-1600)", 9600},
    {"SAMSUNG", "SRX-100A", 1200},
    {"SAMSUNG", "SRX-100B", 9600},
    {"SAERIM", "SSR-110", 9600},
    {"SECUPOINTER", "SPPT-101", 9600},
    {"SECUPOINTER", "SPPT_201", 9600},
    {"SECUPOINTER", "SPSBO_201P1", 9600},
    {"SECUPOINTER", "SPSBO_201P2", 9600},
    {"SECUPOINTER", "SPPT_201", 9600},
    {"SINTEC", "SMILECAM", 19200},
    {"SUNGJIN", "CCR-06P", 4800},
    {"SUNKWANG_DOME", "(PT-201, DOME6)", 9600},
    {"SUNKWANG", "SK-2172 22X", 9600},
    {"SUNKWANG", "SK_D106", 9600},
    {"SUNKWANG", "SK-DOME6", 9600},
    {"SUNKWANG", "SK-SPEEDDOME", 9600},
    {"SYSMANIA", "DVRX-1000", 2400},
    {"SYSMANIA", "ORX-1000", 2400},
    {"VIDEOTRONIC", "SPEEDDOME", 9600},
    {"VISTA VISION", "VS-877", 9600},
    {"InterM", "VSD 640 SPEED DOME", 9600},
    {"WONWOO", "PT-101", 9600},
    {"WOOJU", "SPEEDDOME", 9600},
    {"YOKO", "YK-2E00", 9600},
};

constexpr std::uint8_t kParitySpaceCode = 0;
constexpr std::uint8_t kParityNoneCode = 2;
constexpr std::uint8_t kParityOddCode = 3;

// The rows whose protocol address is the camera number itself; row 7 keeps
// its address; every other row adds one.
bool AddressIsCamera(int row)
{
    switch (row) {
    case 0: case 12: case 13: case 22: case 23: case 24: case 25: case 26: case 27: case 28:
    case 30: case 40: case 42: case 44: case 48: case 49: case 54: case 55:
        return true;
    default:
        return false;
    }
}

// SelectChannel leaves the address alone for this row, whatever camera is asked for.
constexpr int kRowKeepsAddress = 7;

} // namespace

CControlPTZ::CControlPTZ() { FillTable(); }

CControlPTZ::~CControlPTZ()
{
    std::lock_guard lock(m_mutex);
    m_port.Close();
}

void CControlPTZ::FillTable()
{
    // Every byte the table does not give stays zero, so a command a row does
    // not list reaches its protocol as code 0.
    for (int row = 0; row < kReceiverCount; ++row) {
        tagRECEIVERINFO& info = m_receivers[static_cast<std::size_t>(row)];
        info.maker = kRows[row].maker;
        info.model = kRows[row].model;
        info.portId = 1;
        info.baudRate = kRows[row].baudRate;
        info.dataBits = 8;
        // Row 33 starts with space parity and row 42 with odd; the others use none.
        info.parityCode = row == 33 ? kParitySpaceCode : row == 42 ? kParityOddCode : kParityNoneCode;
        info.stopCode = 1;

        auto& codes = m_codes[static_cast<std::size_t>(row)].codes;
        // Takes only commands that CodeSlot knows: its -1 for others would become a huge index
        // here.
        auto set = [&](int command, std::uint8_t code) { codes[static_cast<std::size_t>(CodeSlot(command))] = code; };
        switch (row) {
        case 0: {
            // Entry 0 is a filler, so that the index equals the command number; command 19 is set
            // separately.
            static constexpr std::uint8_t kCodes[13] = {0, 4, 8, 1, 2, 5, 9, 6, 10, 16, 32, 64, 128};
            set(19, 0);
            for (int c = 1; c <= 12; ++c)
                set(c, kCodes[c]);
            for (int c = 13; c <= 18; ++c)
                set(c, 0);
            break;
        }
        case 33: {
            static constexpr std::uint8_t kCodes[19] = {0,    0xC1, 0xC2, 0xC4, 0xC8, 0,    0,    0,    0,   0x82,
                                                        0x81, 0x84, 0x88, 0x49, 0x4A, 0x4B, 0x4C, 0x41, 0x44};
            set(19, 0);
            for (int c = 1; c <= 18; ++c)
                set(c, kCodes[c]);
            break;
        }
        case 42: {
            static constexpr std::uint8_t kCodes[19] = {0,    1,    2,    4,    8,    5,    6,    9,    10,  0x30,
                                                        0x40, 0x10, 0x20, 0x21, 0x11, 0x22, 0x12, 0x50, 0x60};
            set(19, 0);
            for (int c = 1; c <= 18; ++c)
                set(c, kCodes[c]);
            break;
        }
        // Commands 17 to 19 are not given for these two rows and so go out as code 0.
        case 25:
        case 26:
            for (int c = 1; c <= 16; ++c)
                set(c, static_cast<std::uint8_t>(c));
            break;
        case 41:
            set(19, 19);
            for (int c = 1; c <= 8; ++c)
                set(c, static_cast<std::uint8_t>(c));
            break;
        default:
            set(19, 19);
            for (int c = 1; c <= 18; ++c)
                set(c, static_cast<std::uint8_t>(c));
            // Only these rows have codes for the extra commands 40 to 42.
            if (row == 16 || row == 30 || row == 45) {
                for (int c = 40; c <= 42; ++c)
                    set(c, static_cast<std::uint8_t>(c));
            }
            break;
        }
    }
}

// Packs the command numbers into one row of codes: 19 goes to slot 0, 1 to 18 keep their number,
// and 40 to 42 become 19 to 21. Other numbers give -1, which callers must check before indexing.
int CControlPTZ::CodeSlot(int command)
{
    if (command == 19)
        return 0;
    if (command >= 1 && command <= 18)
        return command;
    if (command >= 40 && command <= 42)
        return command - 40 + 19;
    return -1;
}

// Gives 0 for an unknown command or a row outside the table, the same value as a command the row
// does not list.
std::uint8_t CControlPTZ::CodeOf(int command) const
{
    const int slot = CodeSlot(command);
    if (slot < 0 || m_row < 0 || m_row >= kTableSize)
        return 0;
    return m_codes[static_cast<std::size_t>(m_row)].codes[static_cast<std::size_t>(slot)];
}

bool CControlPTZ::RowAddsOne(int row) const
{
    return row >= 0 && row < kReceiverCount && row != kRowKeepsAddress && !AddressIsCamera(row);
}

// Null selects COM1 and the default row. An unknown receiver is refused before anything changes,
// so the old port and row stay in use. If the port cannot be configured, the new name and row are
// already stored and the old port is closed.
bool CControlPTZ::SetPort(const tagRECEIVERTYPE* type)
{
    std::lock_guard lock(m_mutex);
    if (type == nullptr) {
        m_portName = "COM1";
        m_row = kDefaultRow;
    } else {
        if (type->receiver < 0 || type->receiver >= m_receiverCount) {
            platform::ShowMessage("Unknown type of receiver.\nPlease device list upgrade.", kInitializeErrorCaption,
                                  kErrorBoxStyle);
            return false;
        }
        char name[24];
        std::snprintf(name, sizeof name, "COM%d", type->port);
        m_portName = name;
        m_row = type->receiver;
    }
    // Closed before the new settings are applied, since the name may now mean another device.
    if (m_port.IsOpen())
        m_port.Close();
    const tagRECEIVERINFO& info = m_receivers[static_cast<std::size_t>(m_row)];
    if (!m_port.Configure(m_portName, info.portId, info.baudRate, info.dataBits, info.parityCode, info.stopCode)) {
        platform::ShowMessage("Failed to connect the port.", kInitializeErrorCaption, kErrorBoxStyle);
        return false;
    }
    return true;
}

void CControlPTZ::SwapCommand(std::int32_t tiltSwap, std::int32_t panSwap)
{
    std::lock_guard lock(m_mutex);
    m_tiltSwap = tiltSwap;
    m_panSwap = panSwap;
}

// Turns a camera number into the address the row's protocol expects: camera 0 becomes 1 on an
// adding row and stays 0 on the rows in AddressIsCamera.
void CControlPTZ::SelectChannel(std::uint8_t camera)
{
    std::lock_guard lock(m_mutex);
    if (RowAddsOne(m_row))
        m_address = static_cast<std::uint8_t>(camera + 1);
    else if (m_row >= 0 && m_row < kReceiverCount && AddressIsCamera(m_row))
        m_address = camera;
}

// Undoes the added one, so callers get back the camera number they selected. On row 7 it is just
// the stored address.
std::int32_t CControlPTZ::GetSelectChannel()
{
    std::lock_guard lock(m_mutex);
    return RowAddsOne(m_row) ? m_address - 1 : m_address;
}

// The swap flags act on the command number before it is translated, so they work the same for all
// rows. Tilt exchanges 1 with 2, and pan exchanges 3 with 4. Command 5 becomes 6 with tilt, 7 with
// pan and 8 with both.
void CControlPTZ::SendPTZCommand(std::uint8_t command, std::int32_t argument)
{
    std::lock_guard lock(m_mutex);
    const bool tilt = m_tiltSwap != 0;
    const bool pan = m_panSwap != 0;
    int mapped = command;
    switch (command) {
    case 1: mapped = tilt ? 2 : 1; break;
    case 2: mapped = tilt ? 1 : 2; break;
    case 3: mapped = pan ? 4 : 3; break;
    case 4: mapped = pan ? 3 : 4; break;
    // The diagonals swap their vertical half with the tilt flag and their
    // horizontal half with the pan flag.
    case 5: mapped = tilt && pan ? 8 : pan ? 7 : tilt ? 6 : 5; break;
    case 6: mapped = tilt && pan ? 7 : pan ? 8 : tilt ? 5 : 6; break;
    case 7: mapped = tilt && pan ? 6 : pan ? 5 : tilt ? 8 : 7; break;
    case 8: mapped = tilt && pan ? 5 : pan ? 6 : tilt ? 7 : 8; break;
    default: break;
    }
    // An unknown command is not dropped: it goes on to the protocol as code 0.
    const std::uint8_t code = CodeSlot(mapped) < 0 ? 0 : CodeOf(mapped);
    Command(m_address, code, argument);
}

// Holds the lock over both calls, so another thread cannot select a different camera between the
// address and the command.
void CControlPTZ::SendPTZCommandTo(std::uint8_t camera, std::uint8_t command, std::int32_t argument)
{
    std::lock_guard lock(m_mutex);
    SelectChannel(camera);
    SendPTZCommand(command, argument);
}

// The pointer leads into this object's own table: the caller must not free it or keep it longer
// than the object.
const tagRECEIVERINFO* CControlPTZ::GetReceiverInfo(std::int32_t index)
{
    if (index < 0 || index >= m_receiverCount)
        return nullptr;
    return &m_receivers[static_cast<std::size_t>(index)];
}

std::int32_t CControlPTZ::GetTotalReceiverCount() { return m_receiverCount > 0 ? m_receiverCount : 0; }

// Runs the steps strictly in order, because waits and parity changes apply between particular
// writes. The lock is held through the waits as well, so another thread's command cannot land in
// the middle of a sequence, but it has to wait for the whole of it.
void CControlPTZ::Command(std::uint8_t address, std::uint8_t code, std::int32_t argument)
{
    std::lock_guard lock(m_mutex);
    // One protocol sends a header byte; the table gives row 36's to all the
    // rows that share that protocol.
    constexpr std::size_t kHeaderRow = 36;
    const FrameSteps steps = BuildFrames(m_row, m_codes[kHeaderRow].header, address, code, argument);
    for (const FrameStep& step : steps) {
        switch (step.kind) {
        case FrameStep::Kind::Write:
            m_port.Write(step.bytes.data(), static_cast<int>(step.bytes.size()));
            break;
        case FrameStep::Kind::Wait:
            serial::CurrentDriver().Pause(step.value);
            break;
        case FrameStep::Kind::Parity:
            // The new parity code is set first and then applied to the port, so the writes after
            // this step go out with it.
            m_port.SetParityCode(static_cast<std::uint8_t>(step.value));
            m_port.ApplySettings();
            break;
        }
    }
}

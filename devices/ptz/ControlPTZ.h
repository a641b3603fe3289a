#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "ReceiverInfo.h"
#include "SerialPort.h"

// Steers pan-tilt-zoom cameras through their receivers on one serial port.
// Commands are serialised: every member takes the object's lock, and
// SendPTZCommandTo selects a camera and sends to it under one hold of it, so
// that the window, the network callback and the tour threads may share one
// object.
class CControlPTZ {
public:
    static constexpr int kTableSize = 255;
    static constexpr int kReceiverCount = 56;
    static constexpr int kDefaultRow = 33;

    CControlPTZ();
    virtual ~CControlPTZ();
    CControlPTZ(const CControlPTZ&) = delete;
    CControlPTZ& operator=(const CControlPTZ&) = delete;

    // Chooses the receiver model and the COM port and opens the port (null:
    // row 33 on "COM1"). A failure is shown in a message box and gives false.
    bool SetPort(const tagRECEIVERTYPE* type);
    void SwapCommand(std::int32_t tiltSwap, std::int32_t panSwap);
    // Turns the recorder's 0-based camera number into the protocol address.
    void SelectChannel(std::uint8_t camera);
    std::int32_t GetSelectChannel();
    // Sends camera command `command` (CameraCommand.h) to the selected camera.
    void SendPTZCommand(std::uint8_t command, std::int32_t argument);
    // SelectChannel and SendPTZCommand as one step.
    void SendPTZCommandTo(std::uint8_t camera, std::uint8_t command, std::int32_t argument);
    // The row for an index below the count, else null.
    const tagRECEIVERINFO* GetReceiverInfo(std::int32_t index);
    std::int32_t GetTotalReceiverCount();

protected:
    // Builds the frames of `code` for the current row and writes them.
    void Command(std::uint8_t address, std::uint8_t code, std::int32_t argument);

private:
    // A header byte and the codes of command 19, commands 1 to 18 and
    // commands 40 to 42, in this order.
    struct CommandCodes {
        std::uint8_t header = 0;
        std::array<std::uint8_t, 22> codes{};
    };

    static int CodeSlot(int command);
    std::uint8_t CodeOf(int command) const;
    bool RowAddsOne(int row) const;
    void FillTable();

    CSerialPort m_port;
    std::int32_t m_receiverCount = kReceiverCount;
    std::string m_portName = "COM1";
    std::int32_t m_row = kDefaultRow;
    std::array<tagRECEIVERINFO, kTableSize> m_receivers;
    std::array<CommandCodes, kTableSize> m_codes;
    std::uint8_t m_address = 1;
    std::int32_t m_tiltSwap = 0;
    std::int32_t m_panSwap = 0;

    std::recursive_mutex m_mutex;
};

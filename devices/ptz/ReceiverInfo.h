#pragma once
#include <cstdint>
#include <string>

// One receiver model of the receiver table, as the set-up page lists it.
struct tagRECEIVERINFO {
    std::string maker;
    std::string model;
    std::int16_t portId = 0;      // the identifier the serial port posts with
    std::uint32_t baudRate = 0;
    std::uint8_t dataBits = 0;
    std::uint8_t parityCode = 0;  // 0 space, 1 mark, 2 none, 3 odd, 4 even
    std::uint8_t stopCode = 0;    // 1 one stop bit, 2 two, 15 one and a half
};

// The receiver model and the port that SetPort opens.
struct tagRECEIVERTYPE {
    std::int32_t receiver = 0; // row of the receiver table
    std::int32_t port = 1;     // COM port number, 1 for "COM1"
};

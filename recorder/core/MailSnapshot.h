#pragma once
#include <cstdint>
#include <functional>

class CDisplayEngine;
class CSMTPConnector;
class CUserManager;
class IEngineTexts;

// The alarm mail of one channel with its current picture as a JPEG. It runs
// on the mail thread (CSMTPConnector's), never on the window's: a refused
// right goes to the message sink, which does not block.
struct MailSnapshotParts {
    CSMTPConnector* mail = nullptr;
    CUserManager* users = nullptr;
    const CDisplayEngine* display = nullptr;
    const IEngineTexts* texts = nullptr;
    // Copies the channel's current picture as YUY2 of the size asked for
    // into `picture` (width x height x 2 bytes); false when there is none.
    std::function<bool(int channel, int width, int height, std::uint8_t* picture)> snapshot;
    std::uint16_t port = 25;
};

// kind 0 sensor, 1 motion. True when the mail was sent.
bool MailSnapshot(const MailSnapshotParts& parts, int channel, int kind);

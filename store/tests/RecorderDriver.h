#pragma once
// The recorder's use of the store, step for step: the storage set-up at
// start, the recording step per picture and per sound block on a channel's
// encode thread (with the hour roll on a null file), captions, and the stop
// of every channel at shutdown.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "store/CMasterORBManager.h"
#include "store/IOrb.h"

namespace storetest {

struct RecorderSettings {
    std::string storeDrives = "DE";
    bool overWrite = true;
    double thresholdGB = 0.5;
    std::uint32_t width = 320;
    std::uint32_t height = 240;
    std::uint32_t samplesPerSec = 11025;
    std::uint16_t bitsPerSample = 8;
};

class RecorderDriver {
public:
    static constexpr std::uint32_t kPictureRoom = 614'400;

    explicit RecorderDriver(const RecorderSettings& settings = {});
    ~RecorderDriver(); // stops every channel, then deletes the store
    RecorderDriver(const RecorderDriver&) = delete;
    RecorderDriver& operator=(const RecorderDriver&) = delete;

    CMasterORBManager& Store() { return *m_store; }

    // The picture size of the channel's next file (the settings' size until set).
    void SetPictureSize(std::uint32_t channel, std::uint32_t width, std::uint32_t height);
    KVSTATUS StartChannel(std::uint32_t channel);
    KVSTATUS StopChannel(std::uint32_t channel);

    // One coded picture: `fill` writes its `size` bytes at the write pointer.
    // A null file rolls the channel (stop, start, ask again). Returns the
    // status of UpdateIndex, or the failure that kept the picture out.
    KVSTATUS RecordPicture(std::uint32_t channel, std::uint32_t size, std::uint8_t events, std::uint8_t kind,
                           const std::function<void(std::uint8_t*)>& fill);
    // One sound block of `size` bytes; a null file restarts the channel's file.
    KVSTATUS RecordSound(std::uint32_t channel, std::uint32_t size, const std::function<void(std::uint8_t*)>& fill);
    // A caption record (type 18).
    KVSTATUS RecordCaption(std::uint32_t channel, std::uint32_t size, std::uint8_t events,
                           const std::function<void(std::uint8_t*)>& fill);
    // A watermark record (type 19).
    KVSTATUS RecordWatermark(std::uint32_t channel, std::uint32_t size,
                             const std::function<void(std::uint8_t*)>& fill);

    // The last start's result of a channel (for the hour roll).
    KVSTATUS LastStart(std::uint32_t channel) const { return m_lastStart[channel]; }

private:
    IOrb* CurrentOrRolled(std::uint32_t channel);
    KVSTATUS Record(std::uint32_t channel, std::uint32_t room, std::uint32_t size,
                    const std::function<void(std::uint8_t*)>& fill, const std::function<KVSTATUS()>& index);

    RecorderSettings m_settings;
    std::unique_ptr<CMasterORBManager> m_store;
    KVSTATUS m_lastStart[16] = {};
    std::uint32_t m_width[16] = {};
    std::uint32_t m_height[16] = {};
};

} // namespace storetest

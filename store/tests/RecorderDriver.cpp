/*
 * Writes records into the store along one path: find the channel's file, acquire room, fill it,
 * release it, then index it. The public Record methods differ in the room they ask for and in the
 * UpdateIndex call they pass as a callback. A channel needs no explicit start, since a missing
 * file makes the path start one. Channel numbers index arrays of 16 and are not checked, so
 * callers must stay below 16.
 */
#include "store/tests/RecorderDriver.h"

#include "store/IDriveManager.h"
#include "store/ITimeManager.h"
#include "store/OrbFormat.h"
#include "store/tests/StoreTestSupport.h"

namespace storetest {

RecorderDriver::RecorderDriver(const RecorderSettings& settings)
    : m_settings(settings), m_store(std::make_unique<CMasterORBManager>())
{
    m_store->InitAddress();
    // Sizes must be in place before the first start, because StartChannel passes them to
    // StartSave.
    for (std::uint32_t channel = 0; channel < 16; ++channel)
        SetPictureSize(channel, m_settings.width, m_settings.height);
    IDriveManager* drives = nullptr;
    if (m_store->GetDriveManager(&drives) == KVSTATUS_SUCCESS) {
        drives->SetStoreDrive(m_settings.storeDrives.c_str(), static_cast<std::uint8_t>(m_settings.storeDrives.size()));
        m_store->SetOverWrite(m_settings.overWrite);
        drives->SetThreshold(m_settings.thresholdGB);
    }
    ITimeManager* times = nullptr;
    if (m_store->GetTimeManager(&times) == KVSTATUS_SUCCESS)
        times->Init(drives);
}

RecorderDriver::~RecorderDriver()
{
    // Runs for all 16 channels, started or not, and has to come before the store is deleted.
    for (std::uint32_t channel = 0; channel < 16; ++channel)
        m_store->StopSave(channel);
    m_store.reset();
}

void RecorderDriver::SetPictureSize(std::uint32_t channel, std::uint32_t width, std::uint32_t height)
{
    m_width[channel] = width;
    m_height[channel] = height;
}

KVSTATUS RecorderDriver::StartChannel(std::uint32_t channel)
{
    // The result is kept because CurrentOrRolled drops it; Record reads it later to report why
    // there is no file.
    m_lastStart[channel] = m_store->StartSave(channel, m_width[channel], m_height[channel], FOURCC_KVVD,
                                              m_settings.samplesPerSec, m_settings.bitsPerSample);
    return m_lastStart[channel];
}

KVSTATUS RecorderDriver::StopChannel(std::uint32_t channel)
{
    return m_store->StopSave(channel);
}

IOrb* RecorderDriver::CurrentOrRolled(std::uint32_t channel)
{
    // The null pointer, not the call's status, signals that a file is missing. The result can
    // still be null if the restart fails.
    IOrb* orb = nullptr;
    m_store->GetCurrentOrb(channel, &orb);
    if (orb == nullptr) {
        m_store->StopSave(channel);
        StartChannel(channel);
        m_store->GetCurrentOrb(channel, &orb);
    }
    return orb;
}

KVSTATUS RecorderDriver::Record(std::uint32_t channel, std::uint32_t room, std::uint32_t size,
                                const std::function<void(std::uint8_t*)>& fill,
                                const std::function<KVSTATUS()>& index)
{
    IOrb* orb = CurrentOrRolled(channel);
    // A start that succeeded but left no file becomes KVSTATUS_FAILED, so success is never
    // returned for a record that was not written.
    if (orb == nullptr)
        return m_lastStart[channel] == KVSTATUS_SUCCESS ? KVSTATUS_FAILED : m_lastStart[channel];
    std::uint8_t* pointer = orb->AcquireWritePointer(room);
    if (pointer == nullptr) {
        // The file is full: the release after a refusal, then the next file.
        orb->ReleaseWritePointer(pointer);
        m_store->StopSave(channel);
        // There is a single retry: a record that does not fit a fresh file either ends in 16
        // instead of rolling forever.
        if (StartChannel(channel) != KVSTATUS_SUCCESS)
            return m_lastStart[channel];
        m_store->GetCurrentOrb(channel, &orb);
        if (orb == nullptr || (pointer = orb->AcquireWritePointer(room)) == nullptr)
            return 16; // KVSTATUS_MMF_FILE_FULL
    }
    if (fill)
        fill(pointer);
    // The release gets the room that was acquired, 614,400 for a picture, while the true size, say
    // 304, reaches the store only through `index`.
    orb->ReleaseWritePointer(pointer, room);
    (void)size;
    // Indexing comes last, once the bytes are written and released; the early returns above skip
    // it, so a refused record gets no entry.
    return index();
}

KVSTATUS RecorderDriver::RecordPicture(std::uint32_t channel, std::uint32_t size, std::uint8_t events,
                                       std::uint8_t kind, const std::function<void(std::uint8_t*)>& fill)
{
    // Without bytes of its own, a picture is at least a picture header.
    const std::function<void(std::uint8_t*)> header = [&](std::uint8_t* p) {
        if (size >= kPictureHeaderSize)
            WritePictureHeader(p, kind);
    };
    // The lambdas capture by reference, which holds because Record runs them before it returns.
    return Record(channel, kPictureRoom, size, fill ? fill : header,
                  [&] { return m_store->UpdateIndex(channel, size, ORB_TYPE_VIDEO, events, kind); });
}

KVSTATUS RecorderDriver::RecordSound(std::uint32_t channel, std::uint32_t size,
                                     const std::function<void(std::uint8_t*)>& fill)
{
    // Sound, captions and watermarks know their exact length beforehand, so room and size are
    // equal.
    return Record(channel, size, size, fill, [&] { return m_store->UpdateIndex(channel, size); });
}

KVSTATUS RecorderDriver::RecordCaption(std::uint32_t channel, std::uint32_t size, std::uint8_t events,
                                       const std::function<void(std::uint8_t*)>& fill)
{
    return Record(channel, size, size, fill,
                  [&] { return m_store->UpdateIndex(channel, size, ORB_TYPE_CAPTION, events, 0); });
}

KVSTATUS RecorderDriver::RecordWatermark(std::uint32_t channel, std::uint32_t size,
                                         const std::function<void(std::uint8_t*)>& fill)
{
    return Record(channel, size, size, fill,
                  [&] { return m_store->UpdateIndex(channel, size, ORB_TYPE_WATERMARK, 0, 0); });
}

} // namespace storetest

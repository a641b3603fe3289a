#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "KvStatus.h"
#include "platform/MappedFile.h"
#include "platform/MessageBus.h"

// The process's allocation granularity as the store lays files out for it.
// 0 until a host sets it: the storage manager's constructor does, and the
// search and export programs set it themselves before opening record files.
// Every CMmf reads it at use and refuses to open a file while it is 0.
extern std::atomic<std::uint32_t> g_dwAllocationGranularity;

// Open modes.
inline constexpr std::uint32_t MMF_MODE_WRITE = 1;
inline constexpr std::uint32_t MMF_MODE_READ = 2;
// Write mode on a file this open creates: refused (KVSTATUS_MMF_FILE_ALREADY_EXISTS)
// when a file of that name is there.
inline constexpr std::uint32_t MMF_MODE_CREATE = 4;

// The mapping of every record file is exactly this long.
inline constexpr std::uint32_t MMF_MAPPING_SIZE = 0x1000000;

// One file on disk mapped at 16 MB for writing or reading, with views into
// the mapping. A view that cannot be mapped is a storage failure: the class
// broadcasts "MMF Message", on which the recorder restarts its storage.
// Not thread-safe: its owner (the record file) serialises all calls.
class CMmf {
public:
    CMmf();
    virtual ~CMmf();
    CMmf(const CMmf&) = delete;
    CMmf& operator=(const CMmf&) = delete;

    // Opens the file and creates the 16 MB mapping for the mode given to Init.
    // A new file in write mode gets its whole length reserved on disk first,
    // so a full disk fails here (1) and never as a fault inside a writer; a
    // file shorter than 16 MB is refused for reading (1). Values of the
    // memory-mapped-file family.
    virtual KVSTATUS Create(const char* fileName);
    // The file system's answer to the last Create (Ok after a success).
    platform::FileCode LastCreateCode() const { return m_lastCreateCode; }
    // Unmaps what is still mapped and closes the file; success.
    virtual KVSTATUS Close();

    KVSTATUS Init(std::uintptr_t baseHint, std::uint32_t channel, std::uint32_t mode);
    KVSTATUS MapView(void** view, std::uint32_t offset, std::uint32_t length);
    KVSTATUS MapViewAt(void** view, std::uint32_t offset, std::uint32_t length);
    KVSTATUS UnmapView(void* view);
    // Writes the changed pages of [view, view + length) to the disk; `view`
    // may point anywhere inside a mapped view.
    KVSTATUS FlushView(void* view, std::uint32_t length);
    // Makes the file itself durable (its size and its folder entry).
    KVSTATUS SyncFile();
    // Whether [offset, offset + length) of the file lies inside the mapped
    // view. The whole file stays mapped while open, so a stretch inside it is
    // always there; one outside is reported granule by granule.
    KVSTATUS CheckMemory(std::uint32_t offset, std::uint32_t length);

protected:
    void LogError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void BroadcastFailure();
    std::uint32_t Channel() const { return m_channel; }

private:
    platform::MappedFile m_file; // the file and its mapping
    std::uint32_t m_openMode = MMF_MODE_WRITE;
    std::unique_ptr<std::uint32_t[]> m_pRef; // one counter per granule, while open
    std::uint32_t m_granules = 0;
    std::uint32_t m_channel = 0;
    std::uintptr_t m_baseHint = 0;
    platform::MessageId m_messageId = 0;
    std::uint8_t* m_wholeView = nullptr; // the view from offset 0, for CheckMemory
    std::uint32_t m_wholeLength = 0;
    platform::FileCode m_lastCreateCode = platform::FileCode::Ok;
};

#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/backup/DiscResults.h"

namespace backup {

class IImageBuilder;

// One disc recorder as the device list shows it.
struct RecorderInfo {
    std::string vendor;
    std::string product;
    std::string revision;
    std::string path;   // the address the burn layer opens ("/dev/sr0", "stdio:/x/image.iso")
    std::string pnpId;  // the name shown as "Device Name"
    int type = 1;       // 2: the medium is rewritable (CD-RW profile)
};

// Progress of a recording, called on the thread that runs RecordDisc.
class IDiscProgressSink {
public:
    virtual ~IDiscProgressSink() = default;
    virtual HRESULT NotifyPreparingBurn(long estimatedSeconds) = 0;
    virtual HRESULT NotifyBlockProgress(long completed, long total) = 0;
    virtual HRESULT NotifyTrackProgress(long completed, long total) = 0;
    virtual HRESULT NotifyClosingDisc(long estimatedSeconds) = 0;
    virtual HRESULT NotifyBurnComplete(HRESULT status) = 0;
};

enum class DiscFormat { None, Joliet, Redbook };

// The disc-mastering service: the recorders, the active one, the data the
// next recording writes and the recording itself. One object serves one
// recorder choice or one backup; the engine makes a new one for each.
class CDiscMaster {
public:
    virtual ~CDiscMaster() = default;

    virtual HRESULT Open() = 0;
    // The recorders in a fixed order: S_OK with the first or next one,
    // S_FALSE when there is no (further) recorder.
    HRESULT FirstRecorder(RecorderInfo* recorder);
    HRESULT NextRecorder(RecorderInfo* recorder);
    // Makes `recorder` the active one (releasing one held before).
    virtual HRESULT SetActiveRecorder(const RecorderInfo& recorder) = 0;
    virtual HRESULT GetActiveFormat(DiscFormat* format) = 0;
    virtual HRESULT SetActiveFormat(DiscFormat format) = 0;
    // Forgets the data given to AddData.
    virtual HRESULT ClearFormatContent() = 0;
    virtual HRESULT ProgressAdvise(IDiscProgressSink* sink, int* cookie) = 0;
    virtual HRESULT ProgressUnadvise(int cookie) = 0;
    // The Joliet format's capacity of the medium in the active recorder, in
    // data blocks of GetDataBlockSize bytes.
    virtual HRESULT GetTotalDataBlocks(std::uint64_t* blocks) = 0;
    virtual HRESULT GetUsedDataBlocks(std::uint64_t* blocks) = 0;
    virtual HRESULT GetDataBlockSize(std::uint32_t* bytes) = 0;
    // The image's folders and files become the disc's; the image must stay
    // until RecordDisc has returned.
    virtual HRESULT AddData(IImageBuilder& image, bool overwrite) = 0;
    virtual HRESULT RecordDisc(bool simulate, bool ejectAfter) = 0;

protected:
    // The recorders now present, for FirstRecorder and NextRecorder.
    virtual HRESULT ListRecorders(std::vector<RecorderInfo>* recorders) = 0;

private:
    std::vector<RecorderInfo> m_recorders;
    std::size_t m_next = 0;
};

// The image a CD backup builds before it is burnt: storages (folders) and
// streams (files) under one root. Handles are small numbers; 0 is none.
class IImageBuilder {
public:
    using Handle = int;
    virtual ~IImageBuilder() = default;

    // Creates the root (an earlier one of the same name is replaced).
    virtual HRESULT CreateRoot(Handle* root) = 0;
    virtual HRESULT CreateStorage(Handle parent, std::string_view name, Handle* storage) = 0;
    virtual HRESULT CreateStream(Handle parent, std::string_view name, Handle* stream) = 0;
    virtual HRESULT Write(Handle stream, const void* data, std::size_t size, std::size_t* written) = 0;
    // Releases a storage or stream; releasing the root deletes the image.
    virtual void Release(Handle handle) = 0;
    // The folder that holds the root's content while the root exists.
    virtual std::string ContentFolder() const = 0;
};

// The real layer: the recorders libburn finds and those of the installation
// setting, images staged in `stagingFolder` + "BackupStorage".
std::unique_ptr<CDiscMaster> MakeBurnDiscMaster();
std::unique_ptr<IImageBuilder> MakeStagingImage(const std::string& stagingFolder);

// The folder that receives the CD image: a private folder of the user's
// cache folder ($XDG_CACHE_HOME or ~/.cache, then "sentry/backup/"), made
// with mode 0700 when missing; empty when it cannot be made.
std::string BackupStagingFolder();

// The installation setting naming extra recorders: registry value
// "BackupRecorders" under the setup key, addresses separated by ';'
// ("stdio:/srv/images/backup.iso" writes the image into that file).
inline constexpr char kRecordersValue[] = "BackupRecorders";

} // namespace backup

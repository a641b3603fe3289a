/*
 * Turns one 320 x 240 YUY2 picture into a BMP or JPEG on disk. SaveStillImage runs the operator's
 * path: make the folder, ask for a name, settle the extension, then call one of the two writers.
 * Each writer builds its whole image in memory before WriteStillFile opens the target, so a
 * picture that cannot be converted or encoded leaves an existing file untouched. The work buffers
 * of the BMP writer are the state that lasts between calls, one set per thread.
 */
#include "search/stills/StillImage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

#include <QString>

#include "outside/logger/Logger.h"
#include "platform/FileSystem.h"
#include "media/CJpegEncoder.h"
#include "store/OrbFormat.h"
#include "ui/CommonDialogs.h"
#include "ui/controls/CYuvConverter.h"
#include "watermark/CWmEmbed.h"

namespace {

// The 14-byte file header of a BMP.
#pragma pack(push, 1)
struct SNAPSHOT_FILE_HEADER {
    // Without the one-byte packing, two padding bytes would follow this field to align `size`, and
    // the header would take 16 bytes instead of 14.
    std::uint16_t type;
    std::uint32_t size;
    std::uint16_t reserved1;
    std::uint16_t reserved2;
    std::uint32_t offBits;
};
#pragma pack(pop)
// Both headers are written just as they lie in memory, so a size that drifted from these constants
// would shift the pixels; the build stops instead.
static_assert(sizeof(SNAPSHOT_FILE_HEADER) == kSnapshotFileHeaderSize);
static_assert(sizeof(ORB_BITMAP_HEADER) == kSnapshotInfoHeaderSize);

void LogFailure(const char* what, const std::string& path, const std::string& reason)
{
    CLogger::Instance()->Log(kStillLogCode, kStillLogModule, 0xFFFFFFFF, 0, "Image Save Failed (%s) %s: %s", what,
                             path.c_str(), reason.c_str());
}

// Creates `path` anew and writes the pieces one after the other. Every write
// is checked: on a failure the file is closed and deleted, so no truncated
// image is left behind, and the failure is logged.
bool WriteStillFile(const std::string& path, std::initializer_list<std::string_view> pieces)
{
    platform::SharedFile file;
    platform::FileOptions options;
    options.lock = platform::FileLock::ExclusiveNoWait; // not shared while it is written
    platform::FileStatus status =
        file.Open(path, platform::FileAccess::ReadWrite, platform::FileDisposition::CreateAlways, options);
    if (!status.ok()) {
        LogFailure("create", path, status.text());
        return false;
    }
    std::uint64_t offset = 0;
    for (std::string_view piece : pieces) {
        // Each write names its own offset, so the pieces join without gaps only because `offset`
        // grows by every piece's size: in a BMP the info header goes to 14, right behind the file
        // header.
        status = file.WriteAt(offset, piece.data(), piece.size(), nullptr);
        if (!status.ok())
            break;
        offset += piece.size();
    }
    file.Close();
    if (status.ok())
        return true;
    platform::DeleteFile(path);
    LogFailure("write", path, status.text());
    return false;
}

// The view points into `record` itself and copies nothing, so the record must live until the write
// has returned. Padding inside a type would reach the file too.
template <class T>
std::string_view Bytes(const T& record)
{
    return {reinterpret_cast<const char*>(&record), sizeof record};
}

} // namespace

// Returns a reference, not a copy: `userMark` must outlive the use of the result. Any value other
// than 1 selects the built-in mark.
const WmMask& StillImageMark(std::int32_t useUserDefineMark, const WmMask& userMark)
{
    return useUserDefineMark == 1 ? userMark : kBuiltInWmPattern;
}

bool SaveMarkedBmp(const std::string& fileName, const std::uint8_t* picture, const WmMask& mark)
{
    if (!picture)
        return false;
    // The work buffers stay with the thread: made afresh for every save, their
    // pages were faulted in anew each time, which cost more than the work.
    thread_local CYuvConverter converter(kSnapshotWidth, kSnapshotHeight);
    thread_local std::vector<std::uint8_t> marked(kSnapshotPixelBytes);
    const std::uint8_t* rgb = converter.Convert(picture);
    if (!rgb)
        return false;
    // The buffer still holds the pixels of this thread's previous save; clearing it gives the
    // embedder the same zeroed start each time.
    std::fill(marked.begin(), marked.end(), std::uint8_t{0});
    CWmEmbed embedder;
    embedder.WmStillEnc(rgb, kSnapshotWidth, kSnapshotHeight, mark, marked.data());

    SNAPSHOT_FILE_HEADER fileHeader{};
    // Stored low byte first on a little-endian machine, so the file starts with 0x42 0x4D, the
    // letters in reading order.
    fileHeader.type = 0x4D42; // "BM"
    fileHeader.size = kSnapshotFileSize;
    fileHeader.offBits = kSnapshotPixelOffset;
    ORB_BITMAP_HEADER infoHeader{};
    infoHeader.size = kSnapshotInfoHeaderSize;
    infoHeader.width = kSnapshotWidth;
    // A positive height tells BMP readers that the first stored row is the bottom one, so the sign
    // and the row order in `marked` belong together.
    infoHeader.height = kSnapshotHeight;
    infoHeader.planes = 1;
    // At 3 bytes a pixel a row takes 320 x 3 = 960 bytes, a multiple of 4, so the rows need no
    // padding. Another width might.
    infoHeader.bitCount = 24;
    infoHeader.compression = 0;
    infoHeader.sizeImage = kSnapshotPixelBytes;
    SNAPSHOT_MARK_TRAILER trailer;
    std::memcpy(trailer.nCell, mark, sizeof trailer);

    return WriteStillFile(fileName, {Bytes(fileHeader), Bytes(infoHeader),
                                     {reinterpret_cast<const char*>(marked.data()), marked.size()},
                                     Bytes(trailer)});
}

bool SaveJpeg(const std::string& fileName, const std::uint8_t* picture, int width, int height)
{
    // Checked before the cast to size_t below, where a negative width would become a huge length.
    if (!picture || width <= 0 || height <= 0)
        return false;
    CJpegEncoder encoder;
    if (!encoder.Init(width, height)) {
        LogFailure("encode", fileName, "the encoder refused the size");
        return false;
    }
    encoder.m_nQuality = kStillJpegQuality;
    std::vector<std::uint8_t> image(kStillJpegBufferBytes);
    // Holds the buffer's capacity going in; after the call it is read as the encoded length, hence
    // the checks for 0 and for more than the buffer holds.
    std::uint32_t size = kStillJpegBufferBytes;
    if (!encoder.Encode(image.data(), &size, picture, static_cast<std::size_t>(width) * height * 2,
                        kStillJpegQuality) ||
        size == 0 || size > kStillJpegBufferBytes) {
        LogFailure("encode", fileName, "the picture could not be encoded");
        return false;
    }
    // Only the first `size` bytes are written, not the whole work buffer.
    return WriteStillFile(fileName, {{reinterpret_cast<const char*>(image.data()), size}});
}

// "/opt/app" and "/opt/app/" both give "/opt/app/Images"; an empty install folder gives the
// relative path "Images".
std::string StillImageFolder(const std::string& installFolder)
{
    std::string folder = installFolder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + "Images";
}

std::string StillImageName(const std::string& installFolder, const SYSTEMTIME& time, int channel, int panoramaCell)
{
    char name[96];
    // Cell 0 is a real cell, so the test is >= 0. Cell and channel are printed counting from 1:
    // cell 2 of channel 0 ends in "_03th-01Ch".
    if (panoramaCell >= 0)
        std::snprintf(name, sizeof name, "/Search_%4d_%02d_%02d_%02d_%02d_%02d_%02dth-%02dCh", time.wYear, time.wMonth,
                      time.wDay, time.wHour, time.wMinute, time.wSecond, panoramaCell + 1, channel + 1);
    else
        std::snprintf(name, sizeof name, "/Search_%4d_%02d_%02d_%02d_%02d_%02d-%02dCh", time.wYear, time.wMonth,
                      time.wDay, time.wHour, time.wMinute, time.wSecond, channel + 1);
    return StillImageFolder(installFolder) + name;
}

std::string WithStillExtension(const std::string& path, StillFormat format)
{
    const std::string_view wanted = format == StillFormat::Jpeg ? "jpg" : "bmp";
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder name: "/a.b/shot" has no extension. For
    // Jpeg, "/a/shot.JPG" comes back unchanged, while "/a/shot.bmp" becomes "/a/shot.bmp.jpg".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        std::string extension = path.substr(dot + 1);
        for (char& c : extension)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (extension == wanted)
            return path;
    }
    return path + "." + std::string(wanted);
}

bool SaveStillImage(QWidget* parent, const std::string& suggestedName, const std::uint8_t* picture,
                    const WmMask& mark)
{
    const std::string folder = platform::FolderOf(suggestedName);
    const platform::FileStatus made = platform::CreateFolderTree(folder);
    if (!made.ok()) {
        LogFailure("folder", folder, made.text());
        return false;
    }
    ui::SaveFileRequest request;
    request.initialPath = QString::fromStdString(suggestedName);
    request.filter = QString::fromLatin1(kStillSaveFilter);
    request.defaultExtension = QStringLiteral(".bmp");
    request.overwritePrompt = true;
    const auto answer = ui::commonDialogs().saveFile(parent, request);
    if (!answer || answer->path.isEmpty())
        return false;
    // The filter index counts from 1 in the order of kStillSaveFilter; anything but 2 is saved as
    // BMP. The mark goes only into the BMP.
    const StillFormat format = answer->filterIndex == 2 ? StillFormat::Jpeg : StillFormat::Bmp;
    const std::string path = WithStillExtension(answer->path.toStdString(), format);
    if (format == StillFormat::Jpeg)
        return SaveJpeg(path, picture, kSnapshotWidth, kSnapshotHeight);
    return SaveMarkedBmp(path, picture, mark);
}

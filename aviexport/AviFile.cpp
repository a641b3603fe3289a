/*
 * Writes an AVI file with an idx1 index, gathering samples in memory and passing them on in blocks
 * of about 1 MiB. The order of calls is Create, CreateStream and SetFormat, Write for the samples,
 * then Close, which adds the index and puts the final header over the placeholder. m_end is the
 * logical end of the sample data and m_flushed the part already on file; the pending buffer holds
 * the bytes between. A failed flush cuts the records back to the samples that reached the file,
 * and the first failure sticks until the next Create.
 */
#include "aviexport/AviFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "store/OrbFormat.h"

namespace {

// Samples are gathered up to this many bytes before they go to the file.
constexpr std::size_t kFlushSize = 1u << 20;

// RIFF chunks start at even offsets: a size of 5 takes 6 bytes in the file, while the chunk's size
// field still says 5.
constexpr std::uint32_t Padded(std::uint32_t size)
{
    return size + (size & 1u);
}

void AppendBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t size)
{
    // An empty vector may give a null pointer, which memcpy must not receive even for 0 bytes.
    if (size == 0)
        return;
    const std::size_t at = out.size();
    out.resize(at + size);
    std::memcpy(out.data() + at, data, size);
}

class Bytes {
public:
    explicit Bytes(std::vector<std::uint8_t>& out) : m_out(out) {}
    void Put(const void* data, std::size_t size) { AppendBytes(m_out, data, size); }
    void U32(std::uint32_t v) { Put(&v, sizeof(v)); }
    void FourCC(const char (&text)[5]) { U32(MakeFourCC(text)); }

private:
    std::vector<std::uint8_t>& m_out;
};

// Two decimal digits of the stream number and a type code: sound in stream 2 gives "02wb". Types
// other than sound and text get "dc".
std::uint32_t ChunkIdFor(int stream, std::uint32_t type)
{
    const char* code = type == streamtypeAUDIO ? "wb" : type == streamtypeTEXT ? "tx" : "dc";
    const char id[5] = {static_cast<char>('0' + stream / 10 % 10), static_cast<char>('0' + stream % 10), code[0], code[1], 0};
    return MakeFourCC(id);
}

} // namespace

AviFile::~AviFile()
{
    Close();
}

// Finishes a file still open before starting anew, then clears the previous file's state,
// including its failure. Nothing is written yet; the header goes into the buffer with the first
// sample.
platform::FileStatus AviFile::Create(const std::string& path)
{
    Close();
    m_path = path;
    m_streams.clear();
    m_index.clear();
    m_pendingSize = 0;
    m_started = false;
    m_flushed = 0;
    m_end = 0;
    m_failure = {};
    // A new file is created as such: emptying one makes some file systems
    // write it out whole when it is closed.
    platform::FileStatus status =
        m_file.Open(path, platform::FileAccess::ReadWrite, platform::FileDisposition::CreateNew);
    if (status.code() == platform::FileCode::AlreadyExists)
        status = m_file.Open(path, platform::FileAccess::ReadWrite, platform::FileDisposition::CreateAlways);
    if (!status.ok())
        m_failure = status;
    return status;
}

int AviFile::CreateStream(const AVISTREAMINFO& info)
{
    // Chunk ids have two digits for the stream, so numbers end at 99. Once samples exist the
    // header can't grow, as they follow it directly.
    if (!IsOpen() || m_started || m_streams.size() >= 100)
        return -1;
    const int number = static_cast<int>(m_streams.size());
    m_streams.push_back(Stream{info, {}, ChunkIdFor(number, info.fccType)});
    return number;
}

bool AviFile::SetFormat(int stream, const void* format, std::uint32_t size)
{
    if (stream < 0 || stream >= static_cast<int>(m_streams.size()) || m_started || (format == nullptr && size != 0))
        return false;
    const auto* p = static_cast<const std::uint8_t*>(format);
    m_streams[static_cast<std::size_t>(stream)].format.assign(p, p + size);
    return true;
}

std::uint32_t AviFile::Length(int stream) const
{
    if (stream < 0 || stream >= static_cast<int>(m_streams.size()))
        return 0;
    return m_streams[static_cast<std::size_t>(stream)].length;
}

// Must match what Header writes byte for byte, since samples are placed right behind it. The terms
// are the RIFF head, the hdrl list head, the avih chunk and the movi list head, then per stream
// the strl list head, the strh chunk and the strf chunk with its padding.
std::size_t AviFile::HeaderSize() const
{
    std::size_t size = 12 + 12 + 8 + sizeof(ORB_AVI_MAIN_HEADER) + 12;
    for (const Stream& s : m_streams)
        size += 12 + 8 + sizeof(ORB_STREAM_HEADER) + 8 + Padded(static_cast<std::uint32_t>(s.format.size()));
    return size;
}

// The size of the finished file if one more sample of `size` bytes were added: its chunk head and
// padded data, then the idx1 head and 16 bytes per entry. With no samples yet, 5 bytes add 8 + 6 +
// 8 + 16 = 38 to the header.
std::uint64_t AviFile::SizeWith(std::uint32_t size) const
{
    const std::uint64_t end = m_started ? m_end : HeaderSize();
    return end + 8 + Padded(size) + 8 + 16 * (m_index.size() + 1);
}

// Builds the header from the current state, both as a placeholder before the first sample and with
// final values in Close. Its length depends only on the streams and formats, so the second version
// covers the first exactly.
std::vector<std::uint8_t> AviFile::Header() const
{
    const std::size_t headerSize = HeaderSize();
    // m_end is still 0 when the placeholder is built, so the header's own size is the least end.
    const std::uint64_t moviEnd = std::max<std::uint64_t>(m_end, headerSize);
    const std::uint64_t fileSize = moviEnd + 8 + 16 * m_index.size();

    std::vector<std::uint8_t> out;
    out.reserve(headerSize);
    Bytes b(out);
    b.FourCC("RIFF");
    b.U32(static_cast<std::uint32_t>(fileSize - 8));
    b.FourCC("AVI ");
    b.FourCC("LIST");
    // A list's size leaves out its "LIST" and size fields: the RIFF head, the movi head and these
    // 8 bytes are taken off.
    b.U32(static_cast<std::uint32_t>(headerSize - 12 - 12 - 8));
    b.FourCC("hdrl");

    ORB_AVI_MAIN_HEADER main{};
    main.flags = AVIF_HASINDEX;
    main.streams = static_cast<std::uint32_t>(m_streams.size());
    for (const Stream& s : m_streams)
        main.suggestedBufferSize = std::max(main.suggestedBufferSize, s.largest + 8);
    const auto video = std::find_if(m_streams.begin(), m_streams.end(),
                                    [](const Stream& s) { return s.info.fccType == streamtypeVIDEO; });
    if (video != m_streams.end()) {
        // A rate of 0 would divide by zero, so the field stays 0 then. A rate of 25 with scale 1
        // gives 40,000 microseconds.
        if (video->info.dwRate != 0)
            main.microSecPerFrame = static_cast<std::uint32_t>(1'000'000ull * video->info.dwScale / video->info.dwRate);
        main.totalFrames = video->length;
        if (video->format.size() >= sizeof(ORB_BITMAP_HEADER)) {
            ORB_BITMAP_HEADER bitmap;
            std::memcpy(&bitmap, video->format.data(), sizeof(bitmap));
            main.width = static_cast<std::uint32_t>(bitmap.width);
            // A bitmap height may be negative to mark top-down rows; the main header takes the
            // plain size.
            main.height = static_cast<std::uint32_t>(bitmap.height < 0 ? -bitmap.height : bitmap.height);
        }
    }
    b.FourCC("avih");
    b.U32(sizeof(main));
    b.Put(&main, sizeof(main));

    for (const Stream& s : m_streams) {
        const auto formatSize = static_cast<std::uint32_t>(s.format.size());
        b.FourCC("LIST");
        b.U32(4 + 8 + sizeof(ORB_STREAM_HEADER) + 8 + Padded(formatSize));
        b.FourCC("strl");
        ORB_STREAM_HEADER h{};
        h.fccType = s.info.fccType;
        h.fccHandler = s.info.fccHandler;
        h.flags = s.info.dwFlags;
        h.priority = s.info.wPriority;
        h.language = s.info.wLanguage;
        h.initialFrames = s.info.dwInitialFrames;
        h.scale = s.info.dwScale;
        h.rate = s.info.dwRate;
        h.start = s.info.dwStart;
        h.length = s.length;
        h.suggestedBufferSize = std::max(s.info.dwSuggestedBufferSize, s.largest);
        h.quality = s.info.dwQuality;
        h.sampleSize = s.info.dwSampleSize;
        for (int i = 0; i < 4; ++i)
            h.frame[i] = static_cast<std::uint16_t>(s.info.rcFrame[i]);
        b.FourCC("strh");
        b.U32(sizeof(h));
        b.Put(&h, sizeof(h));
        b.FourCC("strf");
        b.U32(formatSize);
        b.Put(s.format.data(), formatSize);
        if (formatSize & 1u)
            b.Put("", 1);
    }
    b.FourCC("LIST");
    // Counts the "movi" code and the chunks behind it, so the size is 4 for a file without
    // samples.
    b.U32(static_cast<std::uint32_t>(moviEnd - (headerSize - 4)));
    b.FourCC("movi");
    return out;
}

// m_pending's size is its capacity and m_pendingSize the part in use, so the buffer is kept
// between flushes and not cleared again for each sample. It starts at 2 MiB or more and at least
// doubles when it grows.
void AviFile::Append(const void* data, std::size_t size)
{
    if (m_pendingSize + size > m_pending.size())
        m_pending.resize(std::max({m_pending.size() * 2, m_pendingSize + size, 2 * kFlushSize}));
    if (size != 0)
        std::memcpy(m_pending.data() + m_pendingSize, data, size);
    m_pendingSize += size;
}

// Keeps the first failure, since later ones are usually consequences of it.
void AviFile::Fail(const platform::FileStatus& status)
{
    if (m_failure.ok())
        m_failure = status;
}

platform::FileStatus AviFile::Flush()
{
    if (m_pendingSize == 0)
        return {};
    std::size_t done = 0;
    platform::FileStatus status = m_file.WriteAt(m_flushed, m_pending.data(), m_pendingSize, &done);
    // A write can fail after storing part of the data, so the bytes done decide which samples
    // remain.
    if (!status.ok()) {
        KeepWritten(m_flushed + done);
        Fail(status);
        return status;
    }
    m_flushed += m_pendingSize;
    m_pendingSize = 0;
    return {};
}

// Cuts the records back to the samples lying wholly before `end`, so that Close can write an index
// and header that match the file. Chunks follow each other in index order, so the first that
// reaches past `end` stops the walk. If not even the header got through, no samples remain and the
// end is set to the header's size.
void AviFile::KeepWritten(std::uint64_t end)
{
    const std::uint64_t headerSize = HeaderSize();
    std::uint64_t kept = headerSize;
    std::size_t count = 0;
    if (end >= headerSize) {
        for (const IndexEntry& e : m_index) {
            const std::uint64_t chunkEnd = m_moviStart + e.offset + 8 + Padded(e.size);
            if (chunkEnd > end)
                break;
            kept = chunkEnd;
            ++count;
        }
    }
    m_index.resize(count);
    // Lengths and largest sizes are counted anew from the remaining entries, as the dropped
    // samples had already been added to them.
    for (Stream& s : m_streams) {
        s.length = 0;
        s.largest = 0;
    }
    for (const IndexEntry& e : m_index) {
        for (Stream& s : m_streams) {
            if (s.chunkId == e.chunkId) {
                ++s.length;
                s.largest = std::max(s.largest, e.size);
            }
        }
    }
    m_pendingSize = 0;
    m_end = kept;
    // A part of a cut-off sample may lie beyond the kept end; the index written there covers it,
    // and Close truncates any rest.
    m_flushed = std::min(end, kept);
}

// Queues one sample and its index entry. Refused arguments and a file that would grow too large
// return an error without marking the file failed, whereas a failed flush makes later writes
// return that same failure. The data is copied, so the caller may release it on return.
platform::FileStatus AviFile::Write(int stream, const void* data, std::uint32_t size, std::uint32_t flags)
{
    if (!IsOpen() || stream < 0 || stream >= static_cast<int>(m_streams.size()) || (data == nullptr && size != 0))
        return platform::FileStatus::Error(platform::FileCode::InvalidArgument, "write sample", m_path,
                                           "no such stream");
    if (Failed())
        return m_failure;
    if (SizeWith(size) > kMaxFileSize)
        return platform::FileStatus::Error(platform::FileCode::InvalidArgument, "write sample", m_path,
                                           "the file would pass 2 GiB");
    if (!m_started) {
        const std::vector<std::uint8_t> header = Header();
        m_pendingSize = 0;
        Append(header.data(), header.size());
        m_end = header.size();
        // Index offsets count from the "movi" code, the header's last 4 bytes. The first sample
        // has offset 4; after a 5-byte sample the next has 4 + 8 + 6 = 18.
        m_moviStart = m_end - 4;
        m_started = true;
    }
    Stream& s = m_streams[static_cast<std::size_t>(stream)];
    const std::uint32_t head[2] = {s.chunkId, size};
    Append(head, sizeof(head));
    Append(data, size);
    if (size & 1u)
        Append("", 1);
    // The entry takes the offset before m_end moves on, and the size without padding.
    m_index.push_back(IndexEntry{s.chunkId, flags, static_cast<std::uint32_t>(m_end - m_moviStart), size});
    m_end += 8 + Padded(size);
    ++s.length;
    s.largest = std::max(s.largest, size);
    if (m_pendingSize >= kFlushSize)
        return Flush();
    return {};
}

// Also finishes a file after a failed write, so the samples kept stay playable. It returns the
// first failure since Create, and a repeated call returns the same.
platform::FileStatus AviFile::Close()
{
    if (!IsOpen())
        return m_failure;
    // Without samples there is nothing to flush, but the end must be set so that the index lands
    // behind the header.
    if (!m_started) {
        m_end = HeaderSize();
        m_moviStart = m_end - 4;
        m_started = true;
    } else {
        // The result isn't needed here: Flush has recorded a failure itself and moved m_end back
        // to the last whole sample.
        Flush();
    }

    // The index after the last whole sample, then the header with the final
    // sizes and lengths over the placeholder.
    std::vector<std::uint8_t> index;
    Bytes b(index);
    b.FourCC("idx1");
    b.U32(static_cast<std::uint32_t>(16 * m_index.size()));
    b.Put(m_index.data(), m_index.size() * sizeof(IndexEntry));
    static_assert(sizeof(IndexEntry) == 16);
    platform::FileStatus status = m_file.WriteAt(m_end, index.data(), index.size(), nullptr);
    // The final header claims an index, so it is written only once that index is on file.
    if (status.ok()) {
        const std::vector<std::uint8_t> header = Header();
        status = m_file.WriteAt(0, header.data(), header.size(), nullptr);
    }
    // Bytes past the index remain only after a failed write; a truncate
    // otherwise would make some file systems write the file out at once.
    std::uint64_t size = 0;
    if (status.ok() && m_file.Size(&size).ok() && size > m_end + index.size())
        status = m_file.Truncate(m_end + index.size());
    if (!status.ok())
        Fail(status);
    m_file.Close();
    m_pending = {};
    m_pendingSize = 0;
    return m_failure;
}

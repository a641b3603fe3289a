#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "aviexport/AviFormat.h"
#include "platform/FileSystem.h"

// A writer of AVI 1.0 files (RIFF "AVI " with an "idx1" index), the layout
// standard players read:
//
//   "RIFF" size "AVI "
//     "LIST" size "hdrl"
//       "avih" 56: main header (us per frame and size of the first video
//                  stream, total frames = its samples, streams, AVIF_HASINDEX)
//       per stream, in creation order:
//       "LIST" size "strl"
//         "strh" 56: the stream's AVISTREAMINFO, dwLength = samples written
//         "strf" n: the format given to SetFormat (padded to an even size)
//     "LIST" size "movi"
//       one chunk per sample: id "NNdc" (video), "NNtx" (text) or "NNwb"
//       (audio), NN the stream number in two digits; the bytes as given,
//       padded with a zero byte to an even size; an empty sample is a chunk
//       of length 0
//     "idx1" 16 bytes per sample: chunk id, flags as given, offset of the
//       chunk from the "movi" type code, size without padding
//
// Sizes, lengths and the index are written by Close; a file never closed
// holds the samples but no index. The streams and their formats must be set
// before the first sample. Every sample counts as one, whatever its size.
//
// Failures: every write is checked. After a failed write the file takes no
// more samples; Close still writes the header and index of the samples that
// reached the file whole, so what was written stays readable.
class AviFile {
public:
    // 32-bit RIFF sizes: no file may pass this many bytes.
    static constexpr std::uint64_t kMaxFileSize = 0x7FFFFFFFu;

    AviFile() = default;
    ~AviFile(); // closes the file when open
    AviFile(const AviFile&) = delete;
    AviFile& operator=(const AviFile&) = delete;

    // Creates the file empty for writing; a file of that name is replaced.
    platform::FileStatus Create(const std::string& path);
    // Adds a stream described by `info` (its length is ignored); the stream's
    // number, or -1 when no file is open or samples were written already.
    int CreateStream(const AVISTREAMINFO& info);
    // The stream's format (BITMAPINFOHEADER, WAVEFORMATEX, ...); false for an
    // unknown stream or after the first sample.
    bool SetFormat(int stream, const void* format, std::uint32_t size);
    // Appends one sample of the stream. Fails for an unknown stream, after
    // an earlier failure, and when the file cannot be written.
    platform::FileStatus Write(int stream, const void* data, std::uint32_t size, std::uint32_t flags);
    // Samples written to the stream so far: the next sample's position.
    std::uint32_t Length(int stream) const;
    // The size of the file if it were closed after one more sample of
    // `size` bytes (compare with kMaxFileSize).
    std::uint64_t SizeWith(std::uint32_t size) const;
    // Writes the index and the final header and closes the file. The status
    // of the first failure of this file's life, or Ok. A closed file stays
    // closed.
    platform::FileStatus Close();

    bool IsOpen() const { return m_file.IsOpen(); }
    bool Failed() const { return !m_failure.ok(); }
    const std::string& path() const { return m_path; }

private:
    struct Stream {
        AVISTREAMINFO info;
        std::vector<std::uint8_t> format;
        std::uint32_t chunkId;
        std::uint32_t length = 0;
        std::uint32_t largest = 0;
    };
    struct IndexEntry {
        std::uint32_t chunkId;
        std::uint32_t flags;
        std::uint32_t offset; // from the "movi" type code
        std::uint32_t size;
    };

    std::vector<std::uint8_t> Header() const;
    std::size_t HeaderSize() const;
    void Append(const void* data, std::size_t size);
    platform::FileStatus Flush();
    // Drops the samples that did not reach the file whole.
    void KeepWritten(std::uint64_t end);
    void Fail(const platform::FileStatus& status);

    platform::SharedFile m_file;
    std::string m_path;
    std::vector<Stream> m_streams;
    std::vector<IndexEntry> m_index;
    bool m_started = false;          // the header is laid out and samples may come
    std::uint64_t m_moviStart = 0;   // file offset of the "movi" type code
    std::uint64_t m_end = 0;         // file offset after the last sample
    std::vector<std::uint8_t> m_pending; // its first m_pendingSize bytes go to m_flushed onwards
    std::size_t m_pendingSize = 0;
    std::uint64_t m_flushed = 0;     // file offset up to which bytes were written
    platform::FileStatus m_failure;
};

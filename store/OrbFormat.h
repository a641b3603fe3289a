#pragma once
#include <cstddef>
#include <cstdint>

#include "FourCC.h"
#include "TimeRecords.h"

// The ORB record file: one channel's recording of at most one clock hour.
//
// Every file is exactly 16,777,216 bytes. It opens with a fixed header area of
// 726,414 bytes shaped like the start of a RIFF "AVI " file with an OpenDML
// index, holding the store's own "orbh" chunk, one standard index per record
// kind and a per-second table of the hour; the records follow back to back
// from ORB_DATA_START to the end. All numbers are little-endian, FILETIMEs
// hold local time, fields are packed, and bytes that no field names are zero.
//
// Header area (file offsets):
//        0  "RIFF", u32 RIFF size (0 when created; total + 726,410 after every
//           append and when finalised), "AVI "
//       12  "LIST", u32 138, "kvhd", 8 reserved bytes
//       32  "orbh", u32 126, ORB_HEADER (126 bytes, offsets 40-165)
//      166  "LIST", u32 654, "hdrl"
//      178  "avih", u32 56, AVI main header (186-241)
//      242  "LIST", u32 164, "strl"; 254 "strh" 56 video stream header (262);
//           318 "strf" 40 bitmap header (326); 366 "indx" 40 super index (374)
//      414  "LIST", u32 142, "strl"; 426 "strh" 56 audio stream header (434);
//           490 "strf" 18 wave format (498); 516 "indx" 40 super index (524)
//      564  "LIST", u32 124, "strl"; 576 "strh" 56 caption stream (584);
//           640 "strf" 0; 648 "indx" 40 super index (656)
//      696  "LIST", u32 124, "strl"; 708 "strh" 56 watermark stream (716);
//           772 "strf" 0; 780 "indx" 40 super index (788)
//      828  "JUNK", u32 234, 234 zero bytes
//     1070  "LIST", u32 movi size (0 until finalised, then total + 726,414), "movi"
//     1082  "ix00" video index header (32, count at 1094), 30,000 x 18 entries at 1114
//   541114  "ix01" audio index header (32, count at 541126), 10,000 x 16 entries at 541146
//   701146  "ix02" caption index header (32, count at 701158), 100 x 18 entries at 701178
//   702978  "ix03" watermark index header (32, count at 702990), 100 x 18 entries at 703010
//   704810  "HOUR" (no size follows), 3,600 x 6-byte cells at 704814
//   726414  data
//
// A file of version 256 (the older layout) has no per-second table and its
// data begin at 704,810.

inline constexpr std::uint32_t ORB_FILE_SIZE = 16'777'216;
inline constexpr std::uint32_t ORB_DATA_START = 726'414;
inline constexpr std::uint32_t ORB_DATA_START_V256 = 704'810;
inline constexpr std::uint32_t ORB_VERSION = 336;
inline constexpr std::uint32_t ORB_VERSION_OLD = 256;

inline constexpr std::uint32_t ORB_TYPE_VIDEO = 16;
inline constexpr std::uint32_t ORB_TYPE_AUDIO = 17;
inline constexpr std::uint32_t ORB_TYPE_CAPTION = 18;
inline constexpr std::uint32_t ORB_TYPE_WATERMARK = 19;

inline constexpr std::uint32_t ORB_MAX_VIDEO = 30'000;
inline constexpr std::uint32_t ORB_MAX_AUDIO = 10'000;
inline constexpr std::uint32_t ORB_MAX_CAPTION = 100;
inline constexpr std::uint32_t ORB_MAX_WATERMARK = 100;

inline constexpr std::uint32_t ORB_SECONDS_PER_HOUR = 3600;

// Header status byte.
inline constexpr std::uint8_t ORB_STATUS_HEADER = 0;    // header written, nothing appended
inline constexpr std::uint8_t ORB_STATUS_FINALIZED = 1; // closed in order
inline constexpr std::uint8_t ORB_STATUS_APPENDED = 2;  // records appended since the last finalisation

inline constexpr std::uint32_t FOURCC_KVVD = MakeFourCC("KVVD");

#pragma pack(push, 1)

// The store's header record (file offsets 40-165).
//    0 u32 version (336; 256 = older layout)       4 char[64] file name
//   68 u32 file number                            72 u32 channel
//   76 u8 status (0, 2 or 1)                      77 u8 reserved
//   78 FILETIME start time                        86 FILETIME last time
//   94 u32 total entries (sum of the four counts) 98 u32 width
//  102 u32 height                                106 u32 FourCC
//  110 u16 sound format tag (1 PCM, else 0)      112 u16 sound channels (1)
//  114 u32 samples per second                    118 u32 average bytes per second
//  122 u16 block align                           124 u16 bits per sample
struct ORB_HEADER {
    std::uint32_t version;
    char fileName[64];
    std::uint32_t fileNumber;
    std::uint32_t channel;
    std::uint8_t status;
    std::uint8_t reserved;
    FILETIME startTime;
    FILETIME lastTime;
    std::uint32_t totalEntries;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t fourCC;
    std::uint16_t formatTag;
    std::uint16_t channels;
    std::uint32_t samplesPerSec;
    std::uint32_t avgBytesPerSec;
    std::uint16_t blockAlign;
    std::uint16_t bitsPerSample;
};
static_assert(sizeof(ORB_HEADER) == 126);

// A video, caption or watermark index entry.
//    0 u32 offset of the record from the data start   4 u32 size
//    8 FILETIME local time of the append             16 u8 event bits
//   17 u8 picture kind (0 intra, 1 inter; 0 for captions and watermarks)
struct ORB_INDEX_ENTRY {
    std::uint32_t offset;
    std::uint32_t size;
    FILETIME time;
    std::uint8_t events;
    std::uint8_t kind;
};
static_assert(sizeof(ORB_INDEX_ENTRY) == 18);

// A sound index entry.
//    0 u32 offset from the data start   4 u32 size   8 FILETIME time
struct ORB_AUDIO_ENTRY {
    std::uint32_t offset;
    std::uint32_t size;
    FILETIME time;
};
static_assert(sizeof(ORB_AUDIO_ENTRY) == 16);

// One second of the hour's per-second table: byte 0 is 1 when the hour has a
// picture in that second; the other five bytes stay 0.
struct ORB_SECOND_CELL {
    std::uint8_t hasVideo;
    std::uint8_t reserved[5];
};
static_assert(sizeof(ORB_SECOND_CELL) == 6);

// The 18-byte wave format (WAVEFORMATEX).
//   0 u16 tag  2 u16 channels  4 u32 samples/s  8 u32 avg bytes/s
//  12 u16 block align  14 u16 bits per sample  16 u16 extra size
struct ORB_WAVEFORMAT {
    std::uint16_t formatTag;
    std::uint16_t channels;
    std::uint32_t samplesPerSec;
    std::uint32_t avgBytesPerSec;
    std::uint16_t blockAlign;
    std::uint16_t bitsPerSample;
    std::uint16_t extraSize;
};
static_assert(sizeof(ORB_WAVEFORMAT) == 18);

// The AVI main header (56 bytes): us per frame, max bytes/s, padding,
// flags, total frames, initial frames, streams, suggested buffer size, width,
// height, four reserved.
struct ORB_AVI_MAIN_HEADER {
    std::uint32_t microSecPerFrame;
    std::uint32_t maxBytesPerSec;
    std::uint32_t paddingGranularity;
    std::uint32_t flags;
    std::uint32_t totalFrames;
    std::uint32_t initialFrames;
    std::uint32_t streams;
    std::uint32_t suggestedBufferSize;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t reserved[4];
};
static_assert(sizeof(ORB_AVI_MAIN_HEADER) == 56);

// An AVI stream header (56 bytes): type, handler, flags, u16 priority, u16
// language, initial frames, scale, rate, start, length, suggested buffer size,
// quality, sample size, frame rectangle as four u16.
struct ORB_STREAM_HEADER {
    std::uint32_t fccType;
    std::uint32_t fccHandler;
    std::uint32_t flags;
    std::uint16_t priority;
    std::uint16_t language;
    std::uint32_t initialFrames;
    std::uint32_t scale;
    std::uint32_t rate;
    std::uint32_t start;
    std::uint32_t length;
    std::uint32_t suggestedBufferSize;
    std::uint32_t quality;
    std::uint32_t sampleSize;
    std::uint16_t frame[4];
};
static_assert(sizeof(ORB_STREAM_HEADER) == 56);

// The bitmap information header (40 bytes).
struct ORB_BITMAP_HEADER {
    std::uint32_t size;
    std::int32_t width;
    std::int32_t height;
    std::uint16_t planes;
    std::uint16_t bitCount;
    std::uint32_t compression;
    std::uint32_t sizeImage;
    std::int32_t xPelsPerMeter;
    std::int32_t yPelsPerMeter;
    std::uint32_t clrUsed;
    std::uint32_t clrImportant;
};
static_assert(sizeof(ORB_BITMAP_HEADER) == 40);

// An OpenDML super index with one entry (40 bytes): u16 longs per entry, u8
// subtype, u8 type, u32 entries in use, chunk id, three reserved u32; entry:
// u64 offset, u32 size, u32 duration.
struct ORB_SUPER_INDEX {
    std::uint16_t longsPerEntry;
    std::uint8_t indexSubType;
    std::uint8_t indexType;
    std::uint32_t entriesInUse;
    std::uint32_t chunkId;
    std::uint32_t reserved[3];
    std::uint64_t entryOffset;
    std::uint32_t entrySize;
    std::uint32_t entryDuration;
};
static_assert(sizeof(ORB_SUPER_INDEX) == 40);

// An OpenDML standard index header (32 bytes): chunk id ("ix00".."ix03"),
// u32 chunk size, u16 longs per entry, u8 subtype, u8 type, u32 entry count,
// chunk id of the records, u64 base offset (726,414), u32 reserved.
struct ORB_STD_INDEX_HEADER {
    std::uint32_t fcc;
    std::uint32_t cb;
    std::uint16_t longsPerEntry;
    std::uint8_t indexSubType;
    std::uint8_t indexType;
    std::uint32_t entriesInUse;
    std::uint32_t chunkId;
    std::uint64_t baseOffset;
    std::uint32_t reserved;
};
static_assert(sizeof(ORB_STD_INDEX_HEADER) == 32);

// A chunk header: id and size.
struct ORB_CHUNK {
    std::uint32_t id;
    std::uint32_t size;
};
static_assert(sizeof(ORB_CHUNK) == 8);

// A list header: "LIST", size, list type.
struct ORB_LIST {
    std::uint32_t id;
    std::uint32_t size;
    std::uint32_t type;
};
static_assert(sizeof(ORB_LIST) == 12);

// The whole header area of a version-336 file, as the comment at the top of
// this file lays it out.
struct ORB_FILE_HEADER {
    ORB_LIST riff; // "RIFF", RIFF size, "AVI "
    ORB_LIST kvhd;
    std::uint8_t kvhdReserved[8];
    ORB_CHUNK orbh;
    ORB_HEADER header;

    ORB_LIST hdrl;
    ORB_CHUNK avih;
    ORB_AVI_MAIN_HEADER mainHeader;

    ORB_LIST videoStrl;
    ORB_CHUNK videoStrh;
    ORB_STREAM_HEADER videoStream;
    ORB_CHUNK videoStrf;
    ORB_BITMAP_HEADER videoFormat;
    ORB_CHUNK videoIndx;
    ORB_SUPER_INDEX videoSuperIndex;

    ORB_LIST audioStrl;
    ORB_CHUNK audioStrh;
    ORB_STREAM_HEADER audioStream;
    ORB_CHUNK audioStrf;
    ORB_WAVEFORMAT audioFormat;
    ORB_CHUNK audioIndx;
    ORB_SUPER_INDEX audioSuperIndex;

    ORB_LIST captionStrl;
    ORB_CHUNK captionStrh;
    ORB_STREAM_HEADER captionStream;
    ORB_CHUNK captionStrf;
    ORB_CHUNK captionIndx;
    ORB_SUPER_INDEX captionSuperIndex;

    ORB_LIST watermarkStrl;
    ORB_CHUNK watermarkStrh;
    ORB_STREAM_HEADER watermarkStream;
    ORB_CHUNK watermarkStrf;
    ORB_CHUNK watermarkIndx;
    ORB_SUPER_INDEX watermarkSuperIndex;

    ORB_CHUNK junk;
    std::uint8_t junkFiller[234];

    ORB_LIST movi;

    ORB_STD_INDEX_HEADER videoIndex;
    ORB_INDEX_ENTRY videoEntries[ORB_MAX_VIDEO];
    ORB_STD_INDEX_HEADER audioIndex;
    ORB_AUDIO_ENTRY audioEntries[ORB_MAX_AUDIO];
    ORB_STD_INDEX_HEADER captionIndex;
    ORB_INDEX_ENTRY captionEntries[ORB_MAX_CAPTION];
    ORB_STD_INDEX_HEADER watermarkIndex;
    ORB_INDEX_ENTRY watermarkEntries[ORB_MAX_WATERMARK];

    std::uint32_t hourId; // "HOUR"
    ORB_SECOND_CELL seconds[ORB_SECONDS_PER_HOUR];
};

#pragma pack(pop)

static_assert(sizeof(ORB_FILE_HEADER) == ORB_DATA_START);
static_assert(offsetof(ORB_FILE_HEADER, kvhd) == 12);
static_assert(offsetof(ORB_FILE_HEADER, orbh) == 32);
static_assert(offsetof(ORB_FILE_HEADER, header) == 40);
static_assert(offsetof(ORB_FILE_HEADER, header) + offsetof(ORB_HEADER, fileName) == 44);
static_assert(offsetof(ORB_FILE_HEADER, header) + offsetof(ORB_HEADER, fileNumber) == 108);
static_assert(offsetof(ORB_FILE_HEADER, header) + offsetof(ORB_HEADER, channel) == 112);
static_assert(offsetof(ORB_FILE_HEADER, header) + offsetof(ORB_HEADER, status) == 116);
static_assert(offsetof(ORB_FILE_HEADER, header) + offsetof(ORB_HEADER, startTime) == 118);
static_assert(offsetof(ORB_FILE_HEADER, header) + offsetof(ORB_HEADER, lastTime) == 126);
static_assert(offsetof(ORB_FILE_HEADER, header) + offsetof(ORB_HEADER, totalEntries) == 134);
static_assert(offsetof(ORB_FILE_HEADER, header) + offsetof(ORB_HEADER, width) == 138);
static_assert(offsetof(ORB_FILE_HEADER, header) + offsetof(ORB_HEADER, fourCC) == 146);
static_assert(offsetof(ORB_FILE_HEADER, header) + offsetof(ORB_HEADER, formatTag) == 150);
static_assert(offsetof(ORB_FILE_HEADER, header) + offsetof(ORB_HEADER, samplesPerSec) == 154);
static_assert(offsetof(ORB_FILE_HEADER, header) + offsetof(ORB_HEADER, bitsPerSample) == 164);
static_assert(offsetof(ORB_FILE_HEADER, hdrl) == 166);
static_assert(offsetof(ORB_FILE_HEADER, avih) == 178);
static_assert(offsetof(ORB_FILE_HEADER, mainHeader) == 186);
static_assert(offsetof(ORB_FILE_HEADER, videoStrl) == 242);
static_assert(offsetof(ORB_FILE_HEADER, videoStream) == 262);
static_assert(offsetof(ORB_FILE_HEADER, videoStrf) == 318);
static_assert(offsetof(ORB_FILE_HEADER, videoFormat) == 326);
static_assert(offsetof(ORB_FILE_HEADER, videoIndx) == 366);
static_assert(offsetof(ORB_FILE_HEADER, videoSuperIndex) == 374);
static_assert(offsetof(ORB_FILE_HEADER, audioStrl) == 414);
static_assert(offsetof(ORB_FILE_HEADER, audioStream) == 434);
static_assert(offsetof(ORB_FILE_HEADER, audioStrf) == 490);
static_assert(offsetof(ORB_FILE_HEADER, audioFormat) == 498);
static_assert(offsetof(ORB_FILE_HEADER, audioIndx) == 516);
static_assert(offsetof(ORB_FILE_HEADER, audioSuperIndex) == 524);
static_assert(offsetof(ORB_FILE_HEADER, captionStrl) == 564);
static_assert(offsetof(ORB_FILE_HEADER, captionStream) == 584);
static_assert(offsetof(ORB_FILE_HEADER, captionStrf) == 640);
static_assert(offsetof(ORB_FILE_HEADER, captionIndx) == 648);
static_assert(offsetof(ORB_FILE_HEADER, captionSuperIndex) == 656);
static_assert(offsetof(ORB_FILE_HEADER, watermarkStrl) == 696);
static_assert(offsetof(ORB_FILE_HEADER, watermarkStream) == 716);
static_assert(offsetof(ORB_FILE_HEADER, watermarkStrf) == 772);
static_assert(offsetof(ORB_FILE_HEADER, watermarkIndx) == 780);
static_assert(offsetof(ORB_FILE_HEADER, watermarkSuperIndex) == 788);
static_assert(offsetof(ORB_FILE_HEADER, junk) == 828);
static_assert(offsetof(ORB_FILE_HEADER, junkFiller) == 836);
static_assert(offsetof(ORB_FILE_HEADER, movi) == 1070);
static_assert(offsetof(ORB_FILE_HEADER, videoIndex) == 1082);
static_assert(offsetof(ORB_FILE_HEADER, videoIndex) + offsetof(ORB_STD_INDEX_HEADER, entriesInUse) == 1094);
static_assert(offsetof(ORB_FILE_HEADER, videoEntries) == 1114);
static_assert(offsetof(ORB_FILE_HEADER, audioIndex) == 541114);
static_assert(offsetof(ORB_FILE_HEADER, audioIndex) + offsetof(ORB_STD_INDEX_HEADER, entriesInUse) == 541126);
static_assert(offsetof(ORB_FILE_HEADER, audioEntries) == 541146);
static_assert(offsetof(ORB_FILE_HEADER, captionIndex) == 701146);
static_assert(offsetof(ORB_FILE_HEADER, captionIndex) + offsetof(ORB_STD_INDEX_HEADER, entriesInUse) == 701158);
static_assert(offsetof(ORB_FILE_HEADER, captionEntries) == 701178);
static_assert(offsetof(ORB_FILE_HEADER, watermarkIndex) == 702978);
static_assert(offsetof(ORB_FILE_HEADER, watermarkIndex) + offsetof(ORB_STD_INDEX_HEADER, entriesInUse) == 702990);
static_assert(offsetof(ORB_FILE_HEADER, watermarkEntries) == 703010);
static_assert(offsetof(ORB_FILE_HEADER, hourId) == 704810);
static_assert(offsetof(ORB_FILE_HEADER, seconds) == 704814);

// Fills `area` (ORB_DATA_START bytes, zeroed by the caller) with the fixed
// header area of a new file: every chunk and list, the hdrl streams with the
// picture size, the four empty standard indexes and "HOUR". The ORB_HEADER
// record and the RIFF and movi sizes are the caller's.
void BuildOrbHeaderArea(ORB_FILE_HEADER* area, std::uint32_t width, std::uint32_t height);

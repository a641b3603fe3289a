/*
 * Builds the fixed front part of a new record file in memory. Small helpers return lists, chunks
 * and index headers by value, and BuildOrbHeaderArea stores them in the caller's area in file
 * order. Nothing here does file I/O or keeps state. Chunk sizes and index positions follow the
 * structures through sizeof and offsetof, but the LIST sizes are literals and need changing by
 * hand when a structure inside them changes.
 */
#include "store/OrbFormat.h"

namespace {

constexpr std::uint32_t kIndexEntryCount = 1;
// 0x10 (has an index) plus 0x800 (trust the chunk type).
constexpr std::uint32_t kAviHasIndexTrustChunkType = 0x810;

// The reference to a five-character array takes a four-character literal with its terminator; an
// id of another length does not compile.
ORB_LIST List(const char (&id)[5], std::uint32_t size, const char (&type)[5])
{
    return ORB_LIST{MakeFourCC(id), size, MakeFourCC(type)};
}

ORB_CHUNK Chunk(const char (&id)[5], std::uint32_t size)
{
    return ORB_CHUNK{MakeFourCC(id), size};
}

// Four longs make the 16-byte entry: a 64-bit offset, a size and a duration. The last two stay 0
// from the value initialisation.
ORB_SUPER_INDEX SuperIndex(const char (&chunkId)[5], std::uint64_t offset)
{
    ORB_SUPER_INDEX index{};
    index.longsPerEntry = 4;
    index.indexSubType = 0;
    index.indexType = 0;
    index.entriesInUse = kIndexEntryCount;
    index.chunkId = MakeFourCC(chunkId);
    index.entryOffset = offset;
    return index;
}

// The count starts at 0, so a new file's index is empty whatever its capacity. Entry offsets are
// relative to baseOffset, not to the start of the file.
ORB_STD_INDEX_HEADER StdIndex(const char (&fcc)[5], std::uint32_t cb, std::uint16_t longsPerEntry,
                              std::uint8_t type, const char (&chunkId)[5])
{
    ORB_STD_INDEX_HEADER index{};
    index.fcc = MakeFourCC(fcc);
    index.cb = cb;
    index.longsPerEntry = longsPerEntry;
    index.indexSubType = 0;
    index.indexType = type;
    index.entriesInUse = 0;
    index.chunkId = MakeFourCC(chunkId);
    index.baseOffset = ORB_DATA_START;
    return index;
}

} // namespace

// Reserved bytes, filler, index entries and second cells are not written here, so stale bytes in
// them would survive into the file.
void BuildOrbHeaderArea(ORB_FILE_HEADER* area, std::uint32_t width, std::uint32_t height)
{
    area->riff = List("RIFF", 0, "AVI ");
    area->kvhd = List("LIST", 138, "kvhd");
    area->orbh = Chunk("orbh", sizeof(ORB_HEADER));

    // The size runs from the list type up to JUNK: 166 + 8 + 654 = 828.
    area->hdrl = List("LIST", 654, "hdrl");
    area->avih = Chunk("avih", sizeof(ORB_AVI_MAIN_HEADER));
    ORB_AVI_MAIN_HEADER main{};
    main.microSecPerFrame = 33'333;
    main.maxBytesPerSec = 61'440;
    main.flags = kAviHasIndexTrustChunkType;
    main.streams = 1;
    main.suggestedBufferSize = 1'048'576;
    main.width = width;
    main.height = height;
    area->mainHeader = main;

    // 4 for the type, 64 for strh, 48 for strf and 48 for indx give 164.
    area->videoStrl = List("LIST", 164, "strl");
    area->videoStrh = Chunk("strh", sizeof(ORB_STREAM_HEADER));
    ORB_STREAM_HEADER video{};
    video.fccType = MakeFourCC("vids");
    video.fccHandler = FOURCC_KVVD;
    video.scale = 1;
    // Rate over scale is 30 pictures a second, matching the 33,333 microseconds above.
    video.rate = 30;
    video.suggestedBufferSize = 1'048'576;
    video.quality = 0xFFFFFFFF;
    // Left and top stay 0; these two 16-bit fields keep only the low half of a size above 65,535.
    video.frame[2] = static_cast<std::uint16_t>(width);
    video.frame[3] = static_cast<std::uint16_t>(height);
    area->videoStream = video;
    area->videoStrf = Chunk("strf", sizeof(ORB_BITMAP_HEADER));
    ORB_BITMAP_HEADER bitmap{};
    bitmap.size = sizeof(ORB_BITMAP_HEADER);
    bitmap.width = static_cast<std::int32_t>(width);
    bitmap.height = static_cast<std::int32_t>(height);
    bitmap.planes = 1;
    bitmap.bitCount = 16;
    bitmap.compression = FOURCC_KVVD;
    area->videoFormat = bitmap;
    area->videoIndx = Chunk("indx", sizeof(ORB_SUPER_INDEX));
    area->videoSuperIndex = SuperIndex("00dc", offsetof(ORB_FILE_HEADER, videoIndex));

    area->audioStrl = List("LIST", 142, "strl");
    area->audioStrh = Chunk("strh", sizeof(ORB_STREAM_HEADER));
    ORB_STREAM_HEADER audio{};
    audio.fccType = MakeFourCC("auds");
    audio.scale = 4;
    // 176,400 / 4 gives 44,100 sample blocks a second, as in the wave format below.
    audio.rate = 176'400;
    audio.length = 3'528'000;
    audio.suggestedBufferSize = 3'528'000;
    area->audioStream = audio;
    area->audioStrf = Chunk("strf", sizeof(ORB_WAVEFORMAT));
    area->audioFormat = ORB_WAVEFORMAT{1, 2, 44'100, 176'400, 4, 16, 0};
    area->audioIndx = Chunk("indx", sizeof(ORB_SUPER_INDEX));
    area->audioSuperIndex = SuperIndex("01wb", offsetof(ORB_FILE_HEADER, audioIndex));

    area->captionStrl = List("LIST", 124, "strl");
    area->captionStrh = Chunk("strh", sizeof(ORB_STREAM_HEADER));
    ORB_STREAM_HEADER caption{};
    caption.fccType = MakeFourCC("cccs");
    area->captionStream = caption;
    area->captionStrf = Chunk("strf", 0);
    area->captionIndx = Chunk("indx", sizeof(ORB_SUPER_INDEX));
    area->captionSuperIndex = SuperIndex("02cc", offsetof(ORB_FILE_HEADER, captionIndex));

    area->watermarkStrl = List("LIST", 124, "strl");
    area->watermarkStrh = Chunk("strh", sizeof(ORB_STREAM_HEADER));
    ORB_STREAM_HEADER watermark{};
    watermark.fccType = MakeFourCC("wwmm");
    area->watermarkStream = watermark;
    area->watermarkStrf = Chunk("strf", 0);
    area->watermarkIndx = Chunk("indx", sizeof(ORB_SUPER_INDEX));
    area->watermarkSuperIndex = SuperIndex("03wm", offsetof(ORB_FILE_HEADER, watermarkIndex));

    area->junk = Chunk("JUNK", sizeof(area->junkFiller));
    area->movi = List("LIST", 0, "movi");

    // The chunk sizes count the 24 header bytes after id and size, then the entries.
    area->videoIndex = StdIndex("ix00", 24 + sizeof(area->videoEntries), 4, 2, "00dc");
    // The sound index says 3 longs per entry and type 1; readers rely on the layout, not on these.
    area->audioIndex = StdIndex("ix01", 24 + sizeof(area->audioEntries), 3, 1, "01wb");
    // 24 + 100 x 18 = 1,824, so the chunk ends at 701,146 + 8 + 1,824 = 702,978, where ix03
    // starts.
    area->captionIndex = StdIndex("ix02", 24 + sizeof(area->captionEntries), 4, 2, "02cc");
    area->watermarkIndex = StdIndex("ix03", 24 + sizeof(area->watermarkEntries), 4, 2, "03wm");

    area->hourId = MakeFourCC("HOUR");
}

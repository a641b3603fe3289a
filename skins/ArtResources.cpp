// The pictures of one skin library, found by id through the resource search
// of the GUI layer. The pack is made at build time (ArtPackData.h names it
// for this library) and built into the library's read-only data.
#include "ArtPackData.h"
#include "skins/ArtPack.h"
#include "ui/ResourceModule.h"

// The digest changes with every new pack, so a compiler cache never hands
// back an object built from an older one.
[[maybe_unused]] static const char kPackDigest[] = SKIN_PACK_DIGEST;

extern "C" {
extern const unsigned char sentry_art_pack[];
extern const unsigned char sentry_art_pack_end[];
}

asm(".section .rodata\n"
    ".balign 16\n"
    ".hidden sentry_art_pack\n"
    ".hidden sentry_art_pack_end\n"
    "sentry_art_pack:\n"
    ".incbin \"" SKIN_PACK_FILE "\"\n"
    "sentry_art_pack_end:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" __attribute__((visibility("default"))) int SentryResourceFind(int type, int id, const unsigned char** data,
                                                                         unsigned long* size)
{
    if (!data || !size)
        return 0;
    const auto packSize = static_cast<std::size_t>(sentry_art_pack_end - sentry_art_pack);
    return art::FindInPack(sentry_art_pack, packSize, type, id, data, size) ? 1 : 0;
}

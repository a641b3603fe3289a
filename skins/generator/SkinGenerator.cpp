// Makes the pictures of one skin library at build time:
//
//   SkinGenerator <library> <output folder> <font folder>
//
// writes <output folder>/<library>.pack (every picture as a BMP file image,
// the form the library carries), ArtPackData.h (the pack's path and digest
// for the library's build) and bitmaps/<id>.bmp (for looking at them).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>

#include "ArtPack.h"
#include "Catalogs.h"

namespace {

bool WriteFile(const std::filesystem::path& path, const QByteArray& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.constData(), bytes.size());
    return static_cast<bool>(out);
}

void Put32(QByteArray& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

} // namespace

namespace art {

QImage FontListPicture()
{
    QImage image(15, 12, QImage::Format_RGB32);
    image.fill(QColor(0xFF, 0xFF, 0xFF));
    QPainter g(&image);
    const QColor ink(0x00, 0x00, 0x80), shade(0x80, 0x80, 0x80);
    // Two T's, the first one higher and grey.
    g.fillRect(QRect(0, 1, 7, 2), shade);
    g.fillRect(QRect(2, 1, 2, 8), shade);
    g.fillRect(QRect(6, 3, 8, 2), ink);
    g.fillRect(QRect(9, 3, 2, 9), ink);
    g.end();
    return image;
}

} // namespace art

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <library> <output folder> <font folder>\n", argv[0]);
        return 2;
    }
    const std::string library = argv[1];
    const std::filesystem::path outDir = argv[2];
    const std::filesystem::path fontDir = argv[3];

    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    for (const char* file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}) {
        if (QFontDatabase::addApplicationFont(QString::fromStdString((fontDir / file).string())) < 0) {
            std::fprintf(stderr, "SkinGenerator: cannot load %s\n", (fontDir / file).c_str());
            return 1;
        }
    }

    std::vector<art::Picture> pictures;
    if (library == "SentryArt")
        pictures = art::SentryArtPictures(art::StandardPalette());
    else if (library == "SentryArt2")
        pictures = art::SentryArtPictures(art::SecondPalette());
    else if (library == "SifterArt")
        pictures = art::SifterArtPictures(art::StandardPalette());
    else if (library == "ClipperArt")
        pictures = art::ClipperArtPictures(art::StandardPalette());
    else {
        std::fprintf(stderr, "SkinGenerator: unknown library %s\n", library.c_str());
        return 2;
    }

    std::map<int, QByteArray> files;
    for (const art::Picture& picture : pictures) {
        if (files.count(picture.id)) {
            std::fprintf(stderr, "SkinGenerator: picture %d made twice\n", picture.id);
            return 1;
        }
        QByteArray bmp = art::EncodeBmp(picture.image, picture.fourBit);
        if (bmp.isEmpty()) {
            std::fprintf(stderr, "SkinGenerator: picture %d cannot be stored\n", picture.id);
            return 1;
        }
        files[picture.id] = std::move(bmp);
    }

    std::error_code ec;
    std::filesystem::create_directories(outDir / "bitmaps", ec);
    QByteArray pack;
    pack.append(art::kPackMagic, sizeof(art::kPackMagic));
    Put32(pack, static_cast<std::uint32_t>(files.size()));
    Put32(pack, 0);
    std::uint32_t offset = static_cast<std::uint32_t>(sizeof(art::PackHeader) + files.size() * sizeof(art::PackEntry));
    for (const auto& [id, bytes] : files) {
        Put32(pack, 2); // bitmap resources
        Put32(pack, static_cast<std::uint32_t>(id));
        Put32(pack, offset);
        Put32(pack, static_cast<std::uint32_t>(bytes.size()));
        offset += static_cast<std::uint32_t>(bytes.size());
    }
    for (const auto& [id, bytes] : files) {
        pack.append(bytes);
        if (!WriteFile(outDir / "bitmaps" / (std::to_string(id) + ".bmp"), bytes))
            return 1;
    }
    const std::filesystem::path packFile = outDir / (library + ".pack");
    if (!WriteFile(packFile, pack))
        return 1;

    // FNV-1a over the pack.
    std::uint64_t digest = 0xcbf29ce484222325ULL;
    for (char c : pack) {
        digest ^= static_cast<unsigned char>(c);
        digest *= 0x100000001b3ULL;
    }
    char header[1024];
    std::snprintf(header, sizeof(header),
                  "// Made by SkinGenerator; do not edit.\n#pragma once\n#define SKIN_PACK_FILE \"%s\"\n"
                  "#define SKIN_PACK_DIGEST \"%016llx\"\n",
                  std::filesystem::absolute(packFile).string().c_str(), static_cast<unsigned long long>(digest));
    if (!WriteFile(outDir / "ArtPackData.h", QByteArray(header)))
        return 1;
    std::printf("%s: %zu pictures, %lld bytes\n", library.c_str(), files.size(), static_cast<long long>(pack.size()));
    return 0;
}

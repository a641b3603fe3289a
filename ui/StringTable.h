#pragma once
#include <initializer_list>
#include <string>
#include <utility>

#include <QString>

// The programs' string tables: texts by number, one table per language. The
// English texts are the ones the programs were specified with; the tables of
// the other languages were never available, so every language falls back to
// English text by text (a program may still add a language's table, and its
// texts then win). Process-wide; reading is safe from any thread.
namespace ui {

// Language ids as the "-L:" switches of the recorder select them.
enum Language : unsigned {
    kEnglish = 0x409,
    kKorean = 0x412,
    kJapanese = 0x411,
    kChinese = 0x404,
    kPortugueseBrazil = 0x416,
    kGerman = 0x407,
    kRussian = 0x419,
    kPortuguesePortugal = 0x816,
};

class StringTable {
public:
    // Adds (or replaces) texts of a language; the texts are UTF-8.
    static void add(unsigned language, std::initializer_list<std::pair<int, const char*>> texts);
    static void setLanguage(unsigned language);
    static unsigned language();
    // The text of `id` in the current language, else in English, else empty.
    static QString text(int id);
    static std::string utf8(int id);
    static bool contains(int id);
    // Forgets every table and returns to English (for tests).
    static void clear();
};

inline QString loadString(int id) { return StringTable::text(id); }

} // namespace ui

/*
 * Keeps texts by language and number in process-wide maps and looks them up with English as the
 * fallback. Lookups share the lock, while changes to the tables or the language take it
 * exclusively.
 */
#include "ui/StringTable.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace ui {
namespace {

std::shared_mutex g_mutex;
std::map<unsigned, std::map<int, std::string>> g_tables;
unsigned g_language = kEnglish;

// The caller must hold g_mutex, and may use the returned pointer only while holding it.
const std::string* find(int id)
{
    for (unsigned lang : {g_language, static_cast<unsigned>(kEnglish)}) {
        auto t = g_tables.find(lang);
        if (t == g_tables.end())
            continue;
        auto s = t->second.find(id);
        if (s != t->second.end())
            return &s->second;
    }
    return nullptr;
}

} // namespace

void StringTable::add(unsigned language, std::initializer_list<std::pair<int, const char*>> texts)
{
    std::unique_lock lock(g_mutex);
    auto& table = g_tables[language];
    // A null text is stored as an empty one, which counts as found and so hides the English text.
    for (const auto& [id, text] : texts)
        table[id] = text ? text : "";
}

void StringTable::setLanguage(unsigned language)
{
    std::unique_lock lock(g_mutex);
    g_language = language;
}

unsigned StringTable::language()
{
    std::shared_lock lock(g_mutex);
    return g_language;
}

QString StringTable::text(int id) { return QString::fromStdString(utf8(id)); }

std::string StringTable::utf8(int id)
{
    std::shared_lock lock(g_mutex);
    const std::string* s = find(id);
    // Returns a copy, since the stored string may change once the lock is released.
    return s ? *s : std::string();
}

bool StringTable::contains(int id)
{
    std::shared_lock lock(g_mutex);
    return find(id) != nullptr;
}

void StringTable::clear()
{
    std::unique_lock lock(g_mutex);
    g_tables.clear();
    g_language = kEnglish;
}

} // namespace ui

#include "codec/QuantTables.h"

#include <memory>

namespace pressa {

namespace {

std::unique_ptr<QuantTables> BuildTables()
{
    auto tables = std::make_unique<QuantTables>();
    for (int q = kMinQuant; q <= kMaxQuant; ++q) {
        for (int c = kCoeffMin; c <= kCoeffMax; ++c) {
            const int magnitude = c < 0 ? -c : c;
            const int sign = c < 0 ? -1 : 1;
            const int intra = std::min(127, magnitude / (2 * q));
            const int inter = std::min(127, std::max(0, magnitude - q / 2) / (2 * q));
            tables->intra[q - 1][c - kCoeffMin] = static_cast<std::int8_t>(sign * intra);
            tables->inter[q - 1][c - kCoeffMin] = static_cast<std::int8_t>(sign * inter);
        }
    }
    return tables;
}

} // namespace

const QuantTables& initqtable()
{
    static const std::unique_ptr<QuantTables> tables = BuildTables();
    return *tables;
}

} // namespace pressa

/*
 * Saves the shot before comparing anything, so it can be looked at even when the reference is
 * absent or differs. Then it either overwrites the reference or loads it and counts differing
 * pixels; an empty string means success, and other text is the failure to print.
 */
#include "ReferencePicture.h"

#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QFileInfo>

namespace uitest {

// Presence decides, not the value: SENTRY_UPDATE_REFERENCES=0 also turns writing on.
bool UpdatingReferences() { return std::getenv("SENTRY_UPDATE_REFERENCES") != nullptr; }

std::string differences(const QImage& actual, const QImage& expected)
{
    // Sizes come first because the loop below reads both pictures at the same coordinates.
    if (actual.size() != expected.size())
        return "size " + std::to_string(actual.width()) + "x" + std::to_string(actual.height()) + " against " +
               std::to_string(expected.width()) + "x" + std::to_string(expected.height());
    const QImage a = actual.convertToFormat(QImage::Format_RGB32);
    const QImage e = expected.convertToFormat(QImage::Format_RGB32);
    long count = 0;
    std::string first;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            // The top byte of an RGB32 pixel carries no colour, so it is masked off.
            if ((a.pixel(x, y) & 0xFFFFFF) != (e.pixel(x, y) & 0xFFFFFF)) {
                // Only the first mismatch, going row by row, is described; later ones are just
                // counted.
                if (count++ == 0) {
                    char buf[96];
                    std::snprintf(buf, sizeof buf, "first at (%d, %d): %06X against %06X", x, y,
                                  a.pixel(x, y) & 0xFFFFFF, e.pixel(x, y) & 0xFFFFFF);
                    first = buf;
                }
            }
        }
    }
    if (count == 0)
        return {};
    return std::to_string(count) + " pixels differ, " + first;
}

std::string CompareWithReference(const QImage& shot, const QString& reference, const QString& output)
{
    const QImage actual = shot.convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(QFileInfo(output).absolutePath());
    actual.save(output, "PNG");
    if (UpdatingReferences()) {
        QDir().mkpath(QFileInfo(reference).absolutePath());
        if (!actual.save(reference, "PNG"))
            return "cannot write the reference picture " + reference.toStdString();
        return {};
    }
    const QImage expected(reference);
    if (expected.isNull())
        return "no reference picture " + reference.toStdString() + " (make it with SENTRY_UPDATE_REFERENCES=1)";
    const std::string diff = differences(actual, expected);
    if (diff.empty())
        return {};
    return diff + "; the shot is in " + output.toStdString();
}

} // namespace uitest

#pragma once
// Reference pictures of the GUI tests. Every test program compares its
// screenshots with pictures kept in its source folder; after a deliberate
// change of the look, run the tests once with SENTRY_UPDATE_REFERENCES=1 to
// write new references instead, and look at each before committing it.
#include <string>

#include <QImage>
#include <QString>

namespace uitest {

// Whether the references are being written (SENTRY_UPDATE_REFERENCES is set).
bool UpdatingReferences();

// Compares two pictures pixel by pixel (as RGB32); empty when equal, else a
// description of the first difference and the count.
std::string differences(const QImage& actual, const QImage& expected);

// Compares `shot` with the picture in the file `reference` and writes the
// shot to `output` (for looking at it). While the references are being
// written, writes `shot` to `reference` instead. Empty when they match (or
// the reference was written), else what differs.
std::string CompareWithReference(const QImage& shot, const QString& reference, const QString& output);

} // namespace uitest

#pragma once
#include <QString>

// A text of the set-up dialog by string number, in the current language.
QString SetupText(int id);

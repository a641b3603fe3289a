#pragma once
#include <memory>

class CConfigPage;

// The page object of a tab (0 to 11), or null for a tab whose page does not
// exist (its tab button then does nothing). ConfigPages.cpp holds the table.
std::unique_ptr<CConfigPage> MakeConfigPage(int tab);

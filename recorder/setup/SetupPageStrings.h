#pragma once

// Adds the English texts of the set-up dialog's Network, Schedule,
// Maintenance and Event pages (their controls and messages) to the string
// table. Each of these pages adds them when it is made, so that its texts do
// not depend on what the program added before.
void AddSetupPageStrings();

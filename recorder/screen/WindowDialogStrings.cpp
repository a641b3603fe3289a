/*
 * Registers English captions by number in the shared string table, calling the set-up tables'
 * functions first so that one call leaves both groups of texts ready for lookup.
 */
#include "recorder/screen/WindowDialogStrings.h"

#include "recorder/setup/SetupPageStrings.h"
#include "recorder/setup/SetupStrings.h"
#include "ui/StringTable.h"

void AddWindowDialogStrings()
{
    AddSetupStrings();
    AddSetupPageStrings();
    // The numbers are the lookup keys, so changing one breaks callers that ask for it. By Windows
    // and Qt convention an ampersand marks the mnemonic, B in "(&B)anish User".
    ui::StringTable::add(ui::kEnglish, {
        {1, "Notification"},
        {22, " will be disconnected by force. Continue?"},
        {146, "Ok"},
        {147, "Cancel"},
        {186, "Connection Status"},
        {187, "TCP/IP User(s)"},
        {188, "Modem User(s)"},
        {189, "Waypoint Service"},
        {333, "Waypoint Service ID"},
        {334, "Client User Management"},
        {335, "Client ID"},
        {336, "Client IP"},
        {337, "Socket"},
        {338, "(&B)anish User"},
        {339, "Client Information"},
        {340, "(&U)pdate User List"},
        {345, "(&A)uto Gain Control"},
        {346, "Enable Auto Gain Control"},
        {347, "(&E)dge Control"},
        {348, "Enable Edge Control"},
        {349, "Enable Edge Detail Control"},
        {350, "(&D)isplay Color Setting"},
        {351, "(&G)ain Control"},
        {353, "Mode"},
        {354, "All Channel"},
        {355, "Set Mode"},
        {358, "Reset"},
        {362, "Display Setting"},
    });
}

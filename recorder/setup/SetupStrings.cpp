#include "recorder/setup/SetupStrings.h"

#include "ui/StringTable.h"

void AddSetupStrings()
{
    ui::StringTable::add(ui::kEnglish, {
        {2, "General Error"},
        {11, "Not have any fix disk that can be stored."},
        {185, "Configuration"},
        {369, "General"},
        {370, "Channel"},
        {371, "Store"},
        {372, "Network"},
        {373, "Schedule"},
        {374, "Maintenance"},
        {375, "Event"},
        {376, "Receiver"},
        {377, "Preset"},
        {378, "VideoOut"},
        {379, "(&A)pply"},
        {380, "(&C)ancel"},
        {389, "E-Mail"},
        {398, "User management"},
    });
}

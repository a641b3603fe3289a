/*
 * Looks up dialog texts by number and loads the English ones on demand. Each lookup through
 * SetupText first makes sure the table holds them, so callers need no set-up step of their own.
 * One text, kStrConfiguration, doubles as the sign that the whole block is there.
 */
#include "recorder/setup/SetupStrings.h"

#include "ui/StringTable.h"
#include "recorder/setup/SetupText.h"

QString SetupText(int id)
{
    // Costs one extra lookup once the texts are present, and in return a text can be asked for at
    // any time, even after the table was cleared.
    AddSetupStrings();
    return ui::loadString(id);
}

// The test calls ui::loadString directly, because SetupText would call back into this function
// without end. Number 185 must keep a text that is not empty, or the block would be added again on
// every call.
void AddSetupStrings()
{
    // Once per string table: a test that clears the table gets them again.
    if (!ui::loadString(kStrConfiguration).isEmpty())
        return;
    // The number alone identifies a text, so the order of the rows is free, as 381 to 383 standing
    // before 369 show.
    ui::StringTable::add(ui::kEnglish, {
        {2, "General Error"},
        {11, "Not have any fix disk that can be stored."},
        {92, "REC"},
        {93, "MD"},
        {95, "SCH"},
        {148, "(&C)aption"},
        {149, "Channel Number"},
        {150, "Camera Place"},
        {151, "Playback Channel Number"},
        {152, "Playback Time"},
        {153, "(&C)olor"},
        {154, "Default"},
        {155, "Caption"},
        {156, "Shadow"},
        {157, "Select Line         "},
        {158, "General Caption  "},
        {159, "Schedule           "},
        {160, "Motion Detection "},
        {161, "Recording          "},
        {162, "(&F)ont"},
        {163, "Type"},
        {164, "Font Size"},
        {165, "(&C)hannel"},
        {166, "Place"},
        {170, "Sec"},
        {171, "(&S)witching"},
        {172, "Time Gap "},
        {173, "(&V)ideo Source"},
        {174, "Bright"},
        {175, "Contrast"},
        {176, "Hue"},
        {177, "Saturation"},
        {178, "Sharpness"},
        {179, "Default"},
        {180, "Apply All"},
        {184, "(&A)udio Input"},
        {185, "Configuration"},
        {190, "(&S)tart"},
        {191, "Auto start at Windows starting."},
        {192, "Max Size at Starting."},
        {194, "(&E)xit"},
        {195, "When DVR Exit,"},
        {197, "(&V)ideo Audio Setting"},
        {198, "Apply all"},
        {199, "Select all"},
        {219, "Technical Support"},
        {289, "Surveillance"},
        {290, "Playback"},
        {291, "Type"},
        {292, "Disable all"},
        {307, "Video"},
        {308, "Audio"},
        {381, "Do Nothing"},
        {382, "Reboot System"},
        {383, "Shutdown System"},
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

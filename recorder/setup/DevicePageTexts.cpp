/*
 * Supplies English control and message texts to a string table shared by several set-up pages, and
 * fills their channel drop-downs. The texts go into the table by number, so they have to be added
 * before a page looks one up. The header's kStr constants name some of the same numbers, so a
 * number changed here must change there too. Filling a list works on the live control, so the
 * page's controls must exist by then.
 */
#include "recorder/setup/DevicePageTexts.h"

#include <QComboBox>

#include "ui/Dialog.h"
#include "ui/StringTable.h"

void AddDevicePageStrings()
{
    // Numbers 2 and 170 are also added by AddSetupStrings with the same wording, so keep both
    // places alike or the text shown could depend on which ran first. A single & marks the
    // shortcut letter, so the && in 323 is there to show one real ampersand. Trailing blanks are
    // part of a text.
    ui::StringTable::add(ui::kEnglish, {
        {1, "Notification"},
        {2, "General Error"},
        {4, "Initialize Error"},
        {7, "Not correct User ID or Password."},
        {9, "List was wrong.\nUpdate device list please."},
        {10, "Current Setting was wrong.\nUpdate device list please."},
        {19, "You don't select any channels."},
        {170, "Sec"},
        {244, "Port (&P)"},
        {245, "Selected serial port      "},
        {246, "Device Spec."},
        {247, "Company "},
        {248, "Model      "},
        {249, "BaudRate "},
        {250, "ByteSize  "},
        {251, "ParityBit  "},
        {252, "StopBit   "},
        {253, "Device (&T)ype "},
        {260, "(&V)ideo Output"},
        {261, "Enable the TvOut Rotation"},
        {262, "(&S)ingle Mode"},
        {263, "(&R)otation Mode"},
        {264, "Time Gap "},
        {265, "Channel"},
        {305, "(&E)xtend Function"},
        {306, "Other device is not supported yet."},
        {312, "Swap vertical command (Up/Down)"},
        {313, "Swap horizontal command (Left/Right)"},
        {314, "User (&L)ist"},
        {315, "User (&I)nformation"},
        {316, "User ID"},
        {317, "Password"},
        {318, "Confirm"},
        {319, "(&M)odify user information"},
        {320, "(&D)elete user"},
        {321, "Accessable (&L)ocal Functions"},
        {322, "Accessibility of Sentry's configuration"},
        {323, "Accessibility of the Search&&Playback mode"},
        {324, "Accessibility of the system shutdown"},
        {325, "Accessibility of PTZ Cameras"},
        {326, "Accessibility of the System log"},
        {327, "Accessable (&N)etwork Functions"},
        {328, "Accessibility of the server via Network"},
        {329, "Log In/Out (&M)anagement"},
        {330, "Enable logging out automatically by timer"},
        {331, "Minute(s)"},
        {332, "Accessibility of User Management"},
        {341, "Accessibility of the Recording"},
        {342, "Accessibility of the Network user management"},
        {343, "Log in automatically at Starting (Adminstrator)"},
        {356, "Accessable (&C)hannels"},
        {357, "Enable the Channel management"},
        {364, "Mail Server"},
        {365, "Host Name / IP Address"},
        {366, "Port Number"},
        {367, "Sender"},
        {390, "Name"},
        {391, "(&E)-Mail Address"},
        {392, "Message Recipients"},
        {393, "To"},
        {394, "Cc"},
        {395, "Bcc"},
        {396, "Send E-mail automatically by timer"},
        {397, "Interval Time"},
        {399, "Preset Setting (&P)"},
        {400, "Preset Number"},
        {401, "Control Panel(R)"},
        {403, "(&S)cenario List"},
        {406, "Scenario No."},
        {407, "Delay Time(Sec)"},
        {408, "Reverse Scan"},
        {409, "Add"},
        {410, "Modify"},
        {411, "Delete"},
        {412, "PAUSE"},
        {413, "Scenario RUN"},
        {414, "Scenario Stop"},
    });
}

void FillChannelList(ui::Dialog& page, int id)
{
    // An id that is missing or belongs to another kind of control gives null, and the page is then
    // left as it is.
    auto* list = page.itemAs<QComboBox>(id);
    if (!list)
        return;
    // Emptying first keeps a second call from listing the channels twice, but it also drops the
    // user's selection. Qt selects the first item added to an empty list, so handlers of the
    // list's index change can run during the fill.
    list->clear();
    // Item index is channel number minus one: "Channel 1" is index 0 and "Channel 16" is index 15.
    for (int channel = 1; channel <= 16; ++channel)
        list->addItem(QStringLiteral("Channel %1").arg(channel));
}

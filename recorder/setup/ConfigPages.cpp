// The pages of the set-up dialog by tab. A page joins by adding, in the block
// of its tab, the include of its class and the specialisation that makes it
// (as tab 0 does:
//   #include "recorder/setup/CConfigGeneralPage.h"
//   template <>
//   std::unique_ptr<CConfigPage> MakePage<0>() { return std::make_unique<CConfigGeneralPage>(); }
// ). Tabs without a specialisation have no page.
#include "recorder/setup/ConfigPages.h"

#include "recorder/setup/CConfigPage.h"

template <int Tab>
static std::unique_ptr<CConfigPage> MakePage()
{
    return nullptr;
}

// Tab 0: General.
#include "recorder/setup/CConfigGeneralPage.h"
template <>
std::unique_ptr<CConfigPage> MakePage<0>()
{
    return std::make_unique<CConfigGeneralPage>();
}

// Tab 1: Channel.
#include "recorder/setup/CConfigChannelPage.h"
template <>
std::unique_ptr<CConfigPage> MakePage<1>()
{
    return std::make_unique<CConfigChannelPage>();
}

// Tab 2: Store.
#include "recorder/setup/CConfigStorePage.h"
template <>
std::unique_ptr<CConfigPage> MakePage<2>()
{
    return std::make_unique<CConfigStorePage>();
}

// Tab 3: Network.

// Tab 4: Schedule.

// Tab 5: Maintenance.

// Tab 6: Event.

// Tab 7: Receiver.
#include "recorder/setup/CConfigReceiverPage.h"
template <>
std::unique_ptr<CConfigPage> MakePage<7>()
{
    return std::make_unique<CConfigReceiverPage>();
}

// Tab 8: Preset.
#include "recorder/setup/CConfigPresetPage.h"
template <>
std::unique_ptr<CConfigPage> MakePage<8>()
{
    return std::make_unique<CConfigPresetPage>();
}

// Tab 9: VideoOut.
#include "recorder/setup/CConfigVideoOutPage.h"
template <>
std::unique_ptr<CConfigPage> MakePage<9>()
{
    return std::make_unique<CConfigVideoOutPage>();
}

// Tab 10: E-Mail.
#include "recorder/setup/CConfigEmailPage.h"
template <>
std::unique_ptr<CConfigPage> MakePage<10>()
{
    return std::make_unique<CConfigEmailPage>();
}

// Tab 11: User management.
#include "recorder/setup/CConfigUserPage.h"
template <>
std::unique_ptr<CConfigPage> MakePage<11>()
{
    return std::make_unique<CConfigUserPage>();
}

std::unique_ptr<CConfigPage> MakeConfigPage(int tab)
{
    using Maker = std::unique_ptr<CConfigPage> (*)();
    static constexpr Maker kMakers[] = {MakePage<0>, MakePage<1>, MakePage<2>,  MakePage<3>,
                                        MakePage<4>, MakePage<5>, MakePage<6>,  MakePage<7>,
                                        MakePage<8>, MakePage<9>, MakePage<10>, MakePage<11>};
    if (tab < 0 || tab >= static_cast<int>(std::size(kMakers)))
        return nullptr;
    return kMakers[tab]();
}

#pragma once
// The page tests of the Network, Schedule, Maintenance and Event tabs: the
// dialog opened as the Configuration command opens it, a tab selected by its
// button, a button pressed, and the dialog's picture compared with its
// reference.
#include <QAbstractButton>
#include <QString>

#include "SetupTestSupport.h"
#include "ui/testing/ReferencePicture.h"

namespace setuptest {

class PageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.Start()) << rig.Manager().GetLastErrorText(); }

    std::unique_ptr<CConfigDlg> Open() { return rig.Open(); }
    // The page of `tab`, shown by a click on its tab button.
    template <class Page>
    Page* Show(CConfigDlg& dialog, int tab)
    {
        Click(dialog, CConfigDlg::TabButton(tab));
        return dynamic_cast<Page*>(dialog.Page(tab));
    }
    // A click on a button (or check box, or radio button) of a window.
    static void Click(ui::Dialog& window, int id)
    {
        auto* button = window.itemAs<QAbstractButton>(id);
        ASSERT_NE(button, nullptr) << id;
        button->click();
        uitest::pumpEvents();
    }
    // The dialog's picture against tests/data/<name>.
    static std::string CompareShot(CConfigDlg& dialog, const char* name)
    {
        uitest::pumpEvents();
        return uitest::CompareWithReference(uitest::render(&dialog),
                                            QStringLiteral(SETUP_TEST_DATA "/") + QString::fromLatin1(name),
                                            QStringLiteral(SETUP_TEST_OUTPUT "/") + QString::fromLatin1(name));
    }

    SetupRig rig;
};

} // namespace setuptest

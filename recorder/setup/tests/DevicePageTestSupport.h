#pragma once
// The Receiver, Preset, VideoOut, E-Mail and User management pages' tests:
// the dialog opened from the surveillance window's side over a started
// engine, tabs clicked and controls driven by id, message boxes recorded,
// the pages' timers on a fake clock, and a pseudo-terminal standing for the
// cameras' receiver on "COM1".
#include <memory>
#include <string>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTreeWidget>

#include "PtyFixture.h"
#include "SetupTestSupport.h"
#include "devices/ptz/ControlPTZ.h"
#include "recorder/setup/CConfigDlg.h"

namespace setuptest {

class DevicePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_map.Map("COM1", m_pty.SlavePath());
        ASSERT_TRUE(rig.Start()) << rig.Manager().GetLastErrorText();
    }
    void TearDown() override
    {
        if (dialog && dialog->isVisible())
            dialog->OnCancelButton();
        dialog.reset();
    }

    // The dialog as the Configuration command opens it, shown without its
    // modal loop.
    CConfigDlg& Open()
    {
        dialog = rig.Open();
        return *dialog;
    }
    // Clicks the tab and returns its page.
    template <class Page>
    Page& ShowTab(int tab)
    {
        Click(*dialog, CConfigDlg::TabButton(tab));
        auto* page = dynamic_cast<Page*>(dialog->Page(tab));
        EXPECT_NE(page, nullptr);
        EXPECT_TRUE(page && page->isVisible());
        return *page;
    }
    static void Click(ui::Dialog& window, int id)
    {
        auto* button = window.itemAs<QAbstractButton>(id);
        ASSERT_NE(button, nullptr) << id;
        ASSERT_TRUE(button->isEnabled()) << id;
        button->click();
        uitest::pumpEvents();
    }
    // A drop-down list choice as the operator makes it.
    static void Choose(ui::Dialog& window, int id, int index)
    {
        setuptest::Choose(window, id, index);
        uitest::pumpEvents();
    }
    // A row of a list view clicked (it becomes the selected row).
    static void ClickRow(ui::Dialog& window, int id, int row)
    {
        auto* list = window.itemAs<QTreeWidget>(id);
        ASSERT_NE(list, nullptr);
        ASSERT_LT(row, list->topLevelItemCount());
        list->setCurrentItem(list->topLevelItem(row));
        window.command(id, ui::kNmClick);
        uitest::pumpEvents();
    }
    static QStringList Row(ui::Dialog& window, int id, int row)
    {
        QStringList texts;
        auto* list = window.itemAs<QTreeWidget>(id);
        if (QTreeWidgetItem* item = list ? list->topLevelItem(row) : nullptr)
            for (int column = 0; column < item->columnCount(); ++column)
                texts << item->text(column);
        return texts;
    }
    static int Rows(ui::Dialog& window, int id)
    {
        auto* list = window.itemAs<QTreeWidget>(id);
        return list ? list->topLevelItemCount() : -1;
    }
    // The receiver on "COM1" at receiver row `row`.
    void UseReceiver(int row)
    {
        const tagRECEIVERTYPE type{row, 1};
        ASSERT_TRUE(rig.Manager().GetControlPTZ()->SetPort(&type));
    }

    Pty m_pty;
    TempComMap m_map;
    SetupRig rig;
    // The pages' own timers.
    ui::ScopedFakeTimers& pageTimers = rig.guiTimers;
    // The message boxes, recorded with their captions.
    platform::testing::RecordingMessageSink& messages = rig.env.messages;
    std::unique_ptr<CConfigDlg> dialog;
};

} // namespace setuptest

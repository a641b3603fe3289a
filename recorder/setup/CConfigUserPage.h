#pragma once
#include <cstdint>

#include "recorder/core/CUserManager.h"
#include "recorder/setup/CConfigPage.h"
#include "recorder/setup/DevicePageTexts.h"

class QTreeWidget;

// The User management tab (template 237): the 30 accounts with their IDs,
// passwords, eight rights and channel restriction, and the automatic log-in
// of the administrator and log-out after some minutes. Apply hands them to
// the user manager and saves the whole settings file.
//
// A stored password never reaches a field: the password edits are empty
// whenever a record is shown, and Modify without a typed password keeps the
// record's stored one; a typed one is stored in the form the user manager
// makes. Modify refuses an empty user ID, and a slot that was not in use
// without a password, so that no account opens with an empty password.
class CConfigUserPage : public CConfigPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 237;
    static constexpr int kIdList = 1466;
    static constexpr int kIdUserId = 1376;
    static constexpr int kIdPassword = 1374;
    static constexpr int kIdConfirm = 1375;
    static constexpr int kIdModify = 1465;
    static constexpr int kIdDelete = 1467;
    static constexpr int kIdUserManagement = 1471;
    static constexpr int kIdRestriction = 1477;
    static constexpr int kIdAutoLogOut = 1469;
    static constexpr int kIdLogOutMinutes = 1470;
    static constexpr int kIdLogOutSpin = 1472;
    static constexpr int kIdAutoLogIn = 1476;
    // The right boxes, right 0 to 7.
    static constexpr int kRightBoxIds[8] = {1459, 1463, 1462, 1461, 1464, 1460, 1474, 1475};
    // The one-shot timer that shows a record after a keyboard move.
    static constexpr int kShowTimer = 1;
    static constexpr int kShowDelayMs = 100;

    CConfigUserPage();

    bool OnInitDialog() override;
    bool UpdateData(bool save) override;
    void Apply() override;

    const USERINFO& Record(int index) const { return m_users[index]; }
    int SelectedRecord() const;

protected:
    ui::DialogTemplate Template() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeWidget* List() const;
    void FillList(int select);
    void ShowSelected();
    // The password edits differ: says so, empties both and focuses the first.
    bool CheckPasswords();
    void RefuseAccount();
    void OnModify();
    void OnDelete();
    void OnBox(int id);
    std::uint8_t* ByteOf(int record, int boxId);

    CUserManager* m_pUserManager = nullptr;
    USERINFO m_users[kUserCount] = {};
    int m_nLogOutMinutes = 5;
    int m_nAutoLogOut = 0;
    int m_nAutoLogIn = 1;
    bool m_bChecking = false;
};

/*
 * Edits the mail settings held by the connector. OnInitDialog copies them into members, UpdateData
 * moves them between members and controls, and Apply writes them back as one Addresses value
 * followed by the interval. The connector pointer is fetched once in OnInitDialog, and Apply
 * relies on it. Edits stay inside the page until Apply, which does nothing unless the page is
 * marked modified.
 */
#include "recorder/setup/CConfigEmailPage.h"

#include <algorithm>

#include <QCoreApplication>

#include "recorder/core/CSMTPConnector.h"
#include "recorder/core/CVornManager.h"
#include "recorder/setup/DevicePageTexts.h"
#include "ui/MessageBox.h"
#include "ui/SpinButton.h"

using ui::ControlKind;

namespace {

// Index 0 is To, 1 is Cc and 2 is Bcc. The same index selects m_strList and the connector's
// recipients, so reordering these ids alone would show one list in another's field.
constexpr int kListIds[3] = {CConfigEmailPage::kIdTo, CConfigEmailPage::kIdCc, CConfigEmailPage::kIdBcc};

} // namespace

CConfigEmailPage::CConfigEmailPage() : CConfigPage(kTemplateId) {}

ui::DialogTemplate CConfigEmailPage::Template() const
{
    ui::DialogTemplate t;
    t.controls = {
        {1410, ControlKind::GroupBox, 12, 11, 359, 83, 364},
        {1530, ControlKind::Label, 21, 33, 123, 15, 365},
        {kIdServer, ControlKind::Edit, 152, 28, 201, 23},
        {1422, ControlKind::Label, 21, 62, 122, 15, 366},
        {kIdPort, ControlKind::Edit, 152, 60, 60, 23, 0, nullptr, ui::kReadOnly | ui::kDigits},
        {1529, ControlKind::GroupBox, 12, 107, 359, 81, 367},
        {1531, ControlKind::Label, 21, 127, 122, 16, 390},
        {kIdSenderName, ControlKind::Edit, 152, 122, 201, 23},
        {1532, ControlKind::Label, 21, 158, 122, 16, 391},
        {kIdSenderAddress, ControlKind::Edit, 152, 154, 201, 23},
        {1533, ControlKind::GroupBox, 12, 203, 359, 200, 392},
        {1534, ControlKind::Label, 27, 223, 311, 18, 393},
        {kIdTo, ControlKind::Edit, 23, 245, 330, 23},
        {1535, ControlKind::Label, 27, 280, 311, 18, 394},
        {kIdCc, ControlKind::Edit, 23, 306, 330, 23},
        {1536, ControlKind::Label, 27, 343, 318, 18, 395},
        {kIdBcc, ControlKind::Edit, 23, 369, 330, 23},
        {1395, ControlKind::GroupBox, 11, 414, 360, 67, 396},
        {1525, ControlKind::Label, 20, 444, 101, 16, 397},
        {kIdInterval, ControlKind::Edit, 153, 440, 70, 20, 0, nullptr, ui::kReadOnly | ui::kDigits},
        {kIdIntervalSpin, ControlKind::Spin, 221, 440, 18, 20},
        {1349, ControlKind::Label, 258, 444, 60, 16, 170},
        {1439, ControlKind::GroupBox, 385, 11, 375, 471, 305},
        {1440, ControlKind::Label, 403, 37, 333, 128, 306},
    };
    return t;
}

bool CConfigEmailPage::OnInitDialog()
{
    AddDevicePageStrings();
    CConfigPage::OnInitDialog();
    CVornManager* manager = GetOwnerManager();
    // Without a connector there is nothing to edit, so the page stops here, before any field is
    // filled or any change handler is attached.
    if (!manager || !manager->GetSMTPConnector())
        return false;
    m_pConnector = manager->GetSMTPConnector();
    const CSMTPConnector::Addresses addresses = m_pConnector->GetAddresses();
    m_strSenderName = addresses.userName;
    m_strSenderAddress = addresses.userAddress;
    m_strServer = addresses.serverAddress;
    for (int list = 0; list < 3; ++list)
        m_strList[list] = CSMTPConnector::JoinRecipients(addresses.recipients[list]);
    // A stored interval outside the spin's range is pulled to the nearest limit: 5 becomes 15 and
    // 900 becomes 600. The connector keeps its own value until Apply.
    m_nInterval = std::clamp(m_pConnector->m_nInterval, kMinInterval, kMaxInterval);
    if (auto* spin = itemAs<ui::SpinButton>(kIdIntervalSpin))
        spin->setRange(kMinInterval, kMaxInterval);
    UpdateData(false);

    // Attached after UpdateData(false), so that filling the edits does not mark an untouched page
    // as modified.
    for (int id : {kIdServer, kIdSenderName, kIdSenderAddress, kIdTo, kIdCc, kIdBcc})
        onNotify(id, ui::kEnChange, [this] { SetModified(); });
    // The spin marks the page once its movement ends, not at each step on the way.
    onScroll([this](const ui::ScrollNotice& notice) {
        if (notice.id == kIdIntervalSpin && notice.code == ui::kSbEndScroll)
            SetModified();
    });
    return SetReady();
}

bool CConfigEmailPage::UpdateData(bool save)
{
    auto* spin = itemAs<ui::SpinButton>(kIdIntervalSpin);
    if (!save) {
        setItemText(kIdServer, QString::fromStdString(m_strServer));
        setItemInt(kIdPort, m_nPort);
        setItemText(kIdSenderName, QString::fromStdString(m_strSenderName));
        setItemText(kIdSenderAddress, QString::fromStdString(m_strSenderAddress));
        for (int list = 0; list < 3; ++list)
            setItemText(kListIds[list], QString::fromStdString(m_strList[list]));
        if (spin)
            spin->setPos(m_nInterval);
        return true;
    }
    m_strServer = itemText(kIdServer).toStdString();
    bool ok = true;
    const std::string name = itemText(kIdSenderName).toStdString();
    // The limit is inclusive and counts UTF-8 bytes: 255 pass, 256 are refused.
    if (static_cast<int>(name.size()) > kMaxNameLength) {
        ui::messageBox(QStringLiteral("Please enter no more than %1 characters.").arg(kMaxNameLength),
                       QCoreApplication::applicationName(), platform::kMbOk | ui::kMbIconExclamation);
        if (QWidget* edit = item(kIdSenderName))
            edit->setFocus();
        ok = false;
    } else {
        // Only an accepted name replaces the stored one. After a refusal the member keeps the
        // earlier name, while the fields below are still read.
        m_strSenderName = name;
    }
    m_strSenderAddress = itemText(kIdSenderAddress).toStdString();
    for (int list = 0; list < 3; ++list)
        m_strList[list] = itemText(kListIds[list]).toStdString();
    // Stays false when the spin is missing or cannot deliver a position, which leaves the previous
    // interval in place.
    bool spinOk = false;
    const int interval = spin ? spin->pos(&spinOk) : m_nInterval;
    if (spinOk)
        m_nInterval = interval;
    return ok;
}

void CConfigEmailPage::Apply()
{
    if (!IsModified())
        return;
    UpdateData(true);
    // One complete value under the connector's lock: a mail under way keeps
    // the addresses it started with.
    CSMTPConnector::Addresses addresses;
    addresses.userName = m_strSenderName;
    addresses.userAddress = m_strSenderAddress;
    addresses.serverAddress = m_strServer;
    for (int list = 0; list < 3; ++list)
        addresses.recipients[list] = CSMTPConnector::SplitRecipients(m_strList[list]);
    m_pConnector->SetAddresses(addresses);
    m_pConnector->m_nInterval = m_nInterval;
    // Comes after the interval is stored, so that the restarted timer can find the new value in
    // the connector.
    GetOwnerManager()->RestartMailTimer();
}

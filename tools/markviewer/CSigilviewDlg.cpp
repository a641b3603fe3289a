/*
 * Builds the main window: a menu bar above the check form, with menu items and other controls
 * sharing one command route. A menu action calls command(id), and the handler registered with
 * onCommand for that id does the work, mostly by calling the form. The form keeps the picture and
 * the caption colour; this window supplies the colour dialog, the About box and its own placement.
 */
#include "tools/markviewer/CSigilviewDlg.h"

#include <QColorDialog>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>

#include "tools/common/ToolMain.h"
#include "tools/common/ToolIcon.h"
#include "ui/AboutBox.h"

namespace {

// One hook shared by all windows of the process. While it is empty, OnCaptionColor shows the real
// colour dialog.
CSigilviewDlg::ColorDialogHook& ColorHook()
{
    static CSigilviewDlg::ColorDialogHook hook;
    return hook;
}
} // namespace

CSigilviewDlg::CSigilviewDlg(QWidget* parent)
    : ui::Dialog(parent)
{
    ui::DialogTemplate t;
    t.title = "WaterMark Viewer";
    buildControls(t);
    setWindowIcon(tools::ToolIcon(QStringLiteral("S"), ui::rgb(0, 140, 60)));

    m_menu = new QMenuBar(this);
    struct Entry {
        const char* text;
        int id;
    };
    const auto addMenu = [this](const char* title, std::initializer_list<Entry> entries) {
        QMenu* menu = m_menu->addMenu(QString::fromLatin1(title));
        for (const Entry& e : entries) {
            // Copied because e refers into the initializer list, which is gone by the time the
            // action is triggered.
            const int id = e.id;
            QObject::connect(menu->addAction(QString::fromLatin1(e.text)), &QAction::triggered, this,
                             [this, id] { command(id); });
        }
    };
    addMenu("&File", {{"&Open", ID_FILE_OPEN}, {"&Close", ID_FILE_CLOSE}, {"E&xit", ID_APP_EXIT}});
    addMenu("&Setting", {{"Caption &Colour", ID_SETTING_CAPTION_COLOR}});
    addMenu("&Help", {{"&User Guide", ID_HELP_USER_GUIDE}});
    // No window menu of its own on every desktop: the About item goes below
    // the help, after a separator, as it would follow one there.
    QMenu* help = m_menu->actions().constLast()->menu();
    help->addSeparator();
    QObject::connect(help->addAction(QString::fromUtf8(kAboutItemText)), &QAction::triggered, this,
                     [this] { command(IDM_ABOUTBOX); });
    // The menu's height must be settled here; the form's position and PlaceWindow both use it.
    m_menu->adjustSize();

    // Having a parent makes the form a child dialog, and Qt deletes it, like the menu bar,
    // together with this window.
    m_form = new CMarkCheckForm(this);
    m_form->move(0, m_menu->height());
    m_form->show();

    onCommand(ID_FILE_OPEN, [this] { m_form->OpenImage(); });
    onCommand(ID_FILE_CLOSE, [this] { m_form->CloseImage(); });
    onCommand(ID_APP_EXIT, [this] { endDialog(ui::kIdCancel); });
    onCommand(ID_SETTING_CAPTION_COLOR, [this] { OnCaptionColor(); });
    onCommand(ID_HELP_USER_GUIDE, [] {}); // no help file is supplied
    onCommand(IDM_ABOUTBOX, [this] { OnAbout(); });
    // Enter and Escape never reach the window.
    setKeyFilter({13, 27});
    PlaceWindow();
}

CSigilviewDlg::~CSigilviewDlg() = default;

void CSigilviewDlg::PlaceWindow()
{
    resize(580, 500 + m_menu->height());
    m_menu->setGeometry(0, 0, 580, m_menu->height());
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // On a 1920 x 1080 screen the window goes to 480,216.
    const QRect area = screen->geometry();
    if (area.width() == 800 && area.height() == 600)
        move(0, 0);
    else
        move(area.width() / 4, area.height() / 5);
}

void CSigilviewDlg::OnCaptionColor()
{
    std::optional<COLORREF> chosen;
    if (ColorHook()) {
        chosen = ColorHook()(m_form->CaptionColor());
    } else {
        const QColor colour = QColorDialog::getColor(ui::toQColor(m_form->CaptionColor()), this);
        // A cancelled colour dialog returns an invalid colour; chosen then stays empty and the
        // caption is left as it is.
        if (colour.isValid())
            chosen = ui::fromQColor(colour);
    }
    if (chosen)
        m_form->SetCaptionColor(*chosen);
}

void CSigilviewDlg::OnAbout()
{
    ui::aboutBox(this, QStringLiteral("AboutSigilview"), QStringLiteral("About Sigilview"),
                 QStringLiteral("Sigilview Ver 1.0"), windowIcon().pixmap(32, 32));
}

// The hook outlives the window, so a test passes an empty one afterwards to bring the real dialog
// back.
void CSigilviewDlg::SetColorDialogForTesting(ColorDialogHook hook) { ColorHook() = std::move(hook); }

int CSigilviewApp::Run(int argc, char** argv)
{
    // Qt allows no widget before its application object exists, so a function that makes the
    // window is passed, not a window.
    return tools::RunToolProgram(argc, argv, "SIGILVIEW", [] { return std::make_unique<CSigilviewDlg>(); });
}

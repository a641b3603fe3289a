#pragma once
#include <memory>
#include <string>
#include <vector>

class CClipperDlg;
namespace platform {
class InstanceLock;
}
namespace ui {
class Module;
}

// The export program's application object: one running copy together with
// the search program (both take "KORVEL_SEARCH"), the skin library
// "ClipperArt.dll", at most one record-file argument, the install folder,
// and the outer window run modally; when it ends, the program ends.
class CClipperApp {
public:
    static constexpr char kSkinLibrary[] = "ClipperArt.dll";

    CClipperApp();
    ~CClipperApp();
    CClipperApp(const CClipperApp&) = delete;
    CClipperApp& operator=(const CClipperApp&) = delete;

    // Up to two arguments, each losing its quotes when wrapped in them; an
    // empty one ends the reading. m_bOneArgument is set when exactly one was
    // given, so that two leave it clear. Returns true.
    bool ParseArguments(const std::vector<std::string>& arguments);
    // The whole start; runs the outer window and returns false, as the
    // program then ends.
    bool InitInstance(const std::vector<std::string>& arguments);
    // Deletes the outer window and releases the logger; the exit status (0
    // after a run of the outer window, 1 when the start was refused).
    int ExitInstance();
    // Does nothing: the desktop keeps its colour depth.
    static void SetColorDepth() {}

    CClipperDlg* MainDialog() const { return m_pMainWnd.get(); }

    std::string m_strArgument[3];
    int m_bOneArgument = 0;

private:
    std::shared_ptr<ui::Module> m_skin;
    std::unique_ptr<platform::InstanceLock> m_lock;
    std::unique_ptr<CClipperDlg> m_pMainWnd;
    bool m_bDialogRan = false;
};

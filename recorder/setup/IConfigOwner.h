#pragma once
#include <cstdint>
#include <memory>

class CVornManager;
class QWidget;
namespace ui {
class Module;
}

// What the set-up dialog and its pages need of the surveillance window that
// opens them: the engine (whose getters hand out every engine object), the
// window itself and the main dialog for placing the dialog, the skin, and the
// few window states and timers that pages change. The surveillance window
// implements it; tests implement it with a fake. GUI thread only.
class IConfigOwner {
public:
    virtual ~IConfigOwner() = default;

    // The engine half of the surveillance window (the pages' "owner").
    virtual CVornManager* GetVornManager() const = 0;
    // The surveillance window (the dialog's parent; its screen rectangle is
    // taken when the dialog is made) and the recorder's main dialog (the
    // dialog is centred over it on a screen other than 800 x 600).
    virtual QWidget* GetOwnerWindow() const = 0;
    virtual QWidget* GetMainDialog() const = 0;
    // The skin library the window uses (null: the resource chain as it is).
    virtual std::shared_ptr<ui::Module> GetSkinLibrary() const { return nullptr; }

    // The window's start-up-complete flag: the resolution combos of the
    // General page are enabled only while it is set; the window's timer 2
    // sets it again.
    virtual bool IsStartupDone() const = 0;
    virtual void SetStartupDone(bool done) = 0;
    // Arms (re-arms) or stops one of the window's own timers by id; its
    // handler is the window's (2 start-up complete, 8 TV-out rotation,
    // 0x10 network housekeeping, 0x300 mail).
    virtual void SetWindowTimer(int id, std::uint32_t milliseconds) = 0;
    virtual void KillWindowTimer(int id) = 0;
    // The window's sequence switching interval in milliseconds (the
    // engine's [Display] Switching Time; the Channel page sets both).
    virtual int GetRotationInterval() const { return 0; }
    virtual void SetRotationInterval(int /*milliseconds*/) {}
    // A channel's audio lamp on the window (0 shown, 1 audio on, 2 off).
    virtual void SetAudioLamp(int channel, int state) = 0;
    // The dialog has cleared the capture threads' freeze while closing: the
    // window clears its frozen flag and shows Freeze On again.
    virtual void OnFreezeCleared() = 0;
};

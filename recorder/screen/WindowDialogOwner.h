#pragma once
#include "recorder/setup/IConfigOwner.h"

class CVornWindow;

// The surveillance window as the owner of the dialogs it opens (the set-up,
// network information, quick setting and display setting dialogs): its
// engine, the window and the main dialog, its start-up flag, timers, rotation
// interval and marks, and its Freeze buttons. GUI thread.
class CWindowDialogOwner : public IConfigOwner {
public:
    explicit CWindowDialogOwner(CVornWindow& window) : m_window(window) {}

    CVornManager* GetVornManager() const override;
    QWidget* GetOwnerWindow() const override;
    QWidget* GetMainDialog() const override;
    bool IsStartupDone() const override;
    void SetStartupDone(bool done) override;
    // The window's timers keep their handlers; only their periods change.
    void SetWindowTimer(int id, std::uint32_t milliseconds) override;
    void KillWindowTimer(int id) override;
    int GetRotationInterval() const override;
    void SetRotationInterval(int milliseconds) override;
    void SetAudioLamp(int channel, int state) override;
    // The window's frozen flag cleared and Freeze On shown again.
    void OnFreezeCleared() override;

private:
    CVornWindow& m_window;
};

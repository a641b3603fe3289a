#pragma once
#include "recorder/setup/IConfigOwner.h"

class CVornWindow;

// The surveillance window as the owner of the dialogs it opens (the network
// information, quick setting and display setting dialogs): its engine, the
// window and the main dialog, and the window's Freeze buttons. GUI thread.
class CWindowDialogOwner : public IConfigOwner {
public:
    explicit CWindowDialogOwner(CVornWindow& window) : m_window(window) {}

    CVornManager* GetVornManager() const override;
    QWidget* GetOwnerWindow() const override;
    QWidget* GetMainDialog() const override;
    bool IsStartupDone() const override;
    void SetStartupDone(bool done) override;
    void SetWindowTimer(int /*id*/, std::uint32_t /*milliseconds*/) override {}
    void KillWindowTimer(int /*id*/) override {}
    void SetAudioLamp(int /*channel*/, int /*state*/) override {}
    // The window's frozen flag cleared and Freeze On shown again.
    void OnFreezeCleared() override;

private:
    CVornWindow& m_window;
};

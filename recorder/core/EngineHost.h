#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// What the recorder engine needs of its window side. The engine holds no GUI
// toolkit: the window side implements these on its timer host, string table
// and dialogs; tests implement them with fakes. Every call comes from the
// thread named at the operation.

// Window timers by fixed id, as the surveillance window uses them. Setting an
// id that runs re-arms it with the new period. A timer set with a handler
// calls that handler when it fires; one without is the window's own (its
// handler is the window side's, by id). Window thread.
class IEngineTimers {
public:
    virtual ~IEngineTimers() = default;
    virtual void SetTimer(int id, std::uint32_t milliseconds, std::function<void()> onFire = {}) = 0;
    // False when the id was not running.
    virtual bool KillTimer(int id) = 0;
};

// The texts the engine shows, by string number of the program's string table
// in the current language.
class IEngineTexts {
public:
    virtual ~IEngineTexts() = default;
    virtual std::string Text(int id) const = 0;
};

// The English texts of the string numbers the engine uses, for a host
// without a string table.
class EnglishEngineTexts final : public IEngineTexts {
public:
    std::string Text(int id) const override;
};

// String numbers the engine uses.
inline constexpr int kStrNotification = 1;    // "Notification"
inline constexpr int kStrVersionNotCorrect = 14; // "Configuration file version is not correct.\n..."
inline constexpr int kStrAccessDenied = 15;   // "Access denied."
inline constexpr int kStrAskExit = 34;        // "Do you want to exit Sentry?"
inline constexpr int kStrMotionMail = 41;     // "[Sentry Notification] - Motion Dectected."
inline constexpr int kStrSensorMail = 42;     // "[Sentry Notification] - Sensor Dectected."

// What the capture and encode threads show on the surveillance window: the
// channel lamps (image 0 recording, 1 live, 2 no picture), the recording
// lamp (0 stopped, 1 recording), the storage-failure mark and the manual
// record buttons. Called from the capture and encode threads only when a
// state changes: the window side posts each change to the GUI thread.
class IRecordingWindow {
public:
    virtual ~IRecordingWindow() = default;
    virtual void SetChannelLamp(int channel, int image) = 0;
    virtual void SetRecordingLamp(int image) = 0;
    virtual void SetStorageFailure(bool failed) = 0;
    virtual void SetManualRecordButton(int channel, bool on) = 0;
};

// The alarm and notification sounds by WAVE resource number (202 motion
// alarm, 303 storage full) or from a WAV file, never interrupting a sound
// already playing; `wait` blocks until the sound has ended. Any thread.
class IAlarmSounds {
public:
    virtual ~IAlarmSounds() = default;
    virtual void PlayResource(int waveId, bool wait) = 0;
    virtual void PlayFile(const std::string& path, bool wait) = 0;
};

// The start's splash steps ("\nLoading Configuration", ...). Window thread.
class ISplashSink {
public:
    virtual ~ISplashSink() = default;
    virtual void SplashStep(std::string_view text) = 0;
};

// The shutdown progress in percent (25 ... 89). Window thread.
class IShutdownProgress {
public:
    virtual ~IShutdownProgress() = default;
    virtual void ShutdownProgress(int percent) = 0;
};

// The surveillance window's controls and the main dialog, as far as the
// engine half drives them. The clock tick calls the label setters and
// RequestReboot's hand-offs from the schedule thread.
class IEngineWindow {
public:
    virtual ~IEngineWindow() = default;
    // The date and time LED statics ("%02d-%02d-%02d", "%02d:%02d:%02d").
    virtual void SetClockTexts(std::string_view date, std::string_view time) = 0;
    // The TCP/IP and modem user counters ("%03d" each).
    virtual void SetUserCounts(std::string_view network, std::string_view modem) = 0;
    // The notice that closes itself after `milliseconds`.
    virtual void ShowTimedNotice(int milliseconds) = 0;
    // The application's automatic-reboot flag.
    virtual void SetAutoRebootFlag() = 0;
    // WM_USER+1 to the main dialog: it shuts the engine down.
    virtual void PostShutdown() = 0;
    // A channel tile's state (2: disabled).
    virtual void SetChannelTileState(int channel, int state) = 0;
    // The watchdog program (off at the exit command).
    virtual void RunWatchDog(bool on) = 0;
};

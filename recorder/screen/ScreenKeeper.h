#pragma once
// Keeps an X display awake while the recorder runs: the X server's screen
// saver and display power management off, and the screen at 800 x 600 when
// the settings ask for it and the screen offers that size; the user's values
// back at the end. The values of before are kept in a state file until they
// are back, so a start after a run that was killed first restores them.
//
// It works through the X server's own tools, "xset" and "xrandr" (package
// x11-xserver-utils), run from a fixed folder with the environment's DISPLAY;
// without them nothing changes. Colour depth cannot change while an X server
// runs, so only the size is switched.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

class ScreenKeeper {
public:
    // `stateFile`: where the values of before are kept; `toolFolder` holds
    // xset and xrandr (ends with '/').
    explicit ScreenKeeper(std::string stateFile, std::string toolFolder = "/usr/bin/");

    // Restores what a run that did not end left in the state file, saves the
    // display's screen saver and power management values there and turns
    // both off. False when the display's values could not be read (nothing
    // changed then).
    bool KeepAwake();
    // Switches the screen to 800 x 600 when it offers that size and is not at
    // it already, after saving its size. True when the screen is at 800 x 600.
    bool SwitchTo800x600();
    // Puts back every value the state file holds and removes it.
    void Restore();

    // The output of a tool of the tool folder (standard error dropped), or
    // nothing when it could not run, failed, or ran past `limit`.
    std::optional<std::string> RunTool(const std::string& tool, const std::vector<std::string>& arguments,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    bool AppendState(const std::string& lines) const;

    std::string m_stateFile;
    std::string m_toolFolder;
};

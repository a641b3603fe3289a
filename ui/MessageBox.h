#pragma once
#include <string_view>

#include <QString>

#include "platform/Sinks.h"

// Message boxes by string number, shown through the process's message sink
// (platform/Sinks.h), which tests replace with a recording one. A GUI program
// installs QtMessageSink, which shows a modal box on the GUI thread and, on
// any other thread, only logs the text and answers with the first button, as
// the default sink does (a worker thread never waits on the operator).
namespace ui {

// The exclamation icon the windows ask for is the warning icon.
inline constexpr unsigned kMbIconExclamation = platform::kMbIconWarning;

// The text of string `textId` under the caption of string `captionId`.
int messageBox(int textId, int captionId, unsigned style = platform::kMbOk);
// A text of the program's own under a caption by number.
int messageBox(const QString& text, int captionId, unsigned style = platform::kMbOk);
int messageBox(const QString& text, const QString& caption, unsigned style = platform::kMbOk);

class QtMessageSink : public platform::MessageSink {
public:
    int Show(std::string_view text, std::string_view caption, unsigned style) override;
};

// Installs a QtMessageSink for the life of the process.
void installQtMessageSink();

} // namespace ui

/*
 * Prepares the process around its QApplication: the offscreen choice works through environment
 * variables and a screen file, so it has to be made before the application object exists, while
 * the look, the window pictures and the message routing need that object. The screen file is named
 * after the process id, which lets a later program recognise and delete files whose process has
 * ended.
 */
#include "ui/GuiSetup.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QStyle>
#include <QStyleFactory>

#include <unistd.h>

#include "platform/Process.h"
#include "ui/Fonts.h"
#include "ui/MessageBox.h"
#include "platform/Sinks.h"

namespace ui {

ScreenSize offscreenScreenSize()
{
    ScreenSize size;
    if (const char* text = std::getenv("SENTRY_SCREEN_SIZE")) {
        int width = 0;
        int height = 0;
        char tail = 0;
        // The trailing %c detects extra text: "1024x768" converts two fields and is accepted,
        // "1024x768p" converts three and is refused. A refused value leaves the default size
        // whole, never one side of it.
        if (std::sscanf(text, "%dx%d%c", &width, &height, &tail) == 2 && width > 0 && height > 0 &&
            width <= 16384 && height <= 16384) {
            size.width = width;
            size.height = height;
        }
    }
    return size;
}

void useOffscreenPlatformWithoutDisplay()
{
    // An explicit platform name other than "offscreen" is respected even without a display. The
    // comparison is exact, so a value that already carries options, such as
    // "offscreen:configfile=...", is left as it stands.
    const char* platformName = std::getenv("QT_QPA_PLATFORM");
    if ((!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !platformName) ||
        (platformName && std::string(platformName) == "offscreen"))
        useOffscreenPlatform();
}

namespace {

constexpr std::string_view kOffscreenPrefix = "sentry-offscreen-";
constexpr std::string_view kOffscreenSuffix = ".json";

// The screen files of programs that ended without their exit (killed): each
// is named after its process, and goes once that process no longer runs.
void removeScreenFilesOfEndedPrograms(const std::filesystem::path& folder)
{
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(kOffscreenPrefix) || !name.ends_with(kOffscreenSuffix))
            continue;
        // The prefix ends in "-" and the suffix starts with ".", so they cannot overlap in a name
        // and the length cannot wrap below zero. "sentry-offscreen-4321.json" leaves "4321".
        const std::string digits =
            name.substr(kOffscreenPrefix.size(), name.size() - kOffscreenPrefix.size() - kOffscreenSuffix.size());
        // Nine digits at most keep the number within a 32-bit process id, so std::stol cannot
        // throw for it.
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        if (pid != ::getpid() && !platform::IsProcessRunning(pid))
            std::filesystem::remove(entry.path(), ec);
    }
}

} // namespace

void useOffscreenPlatform()
{
    const ScreenSize size = offscreenScreenSize();
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    removeScreenFilesOfEndedPrograms(folder);
    const std::filesystem::path file =
        folder / (std::string(kOffscreenPrefix) + std::to_string(::getpid()) + std::string(kOffscreenSuffix));
    {
        // The inner scope closes the stream, so the description is written out before Qt is
        // pointed at the file.
        std::ofstream out(file, std::ios::trunc);
        out << R"({ "synchronousWindowSystemEvents": false, "windowFrameMargins": false,)"
               R"( "screens": [ { "name": "Offscreen", "x": 0, "y": 0, "width": )"
            << size.width << R"(, "height": )" << size.height
            << R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] })";
    }
    static const std::string platform = "offscreen:configfile=" + file.string();
    ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    // Fonts come from their files, not from a desktop's settings.
    ::unsetenv("QT_SCALE_FACTOR");
    ::unsetenv("QT_FONT_DPI");
    ::unsetenv("QT_STYLE_OVERRIDE");
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    // The file is read when the platform starts; remove it at exit.
    static const std::filesystem::path keep = file;
    // std::atexit takes a plain function, so the lambda cannot capture and reads the static path
    // instead. That path is constructed before the registration and therefore destroyed after the
    // handler has run.
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove(keep, ec);
    });
}

void applyStandardLook(QApplication& app)
{
    loadBundledFonts();
    // If Qt cannot create Fusion, the current style and palette stay. setStyle gives the
    // application ownership of the style, so it must not be deleted here.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) {
        app.setStyle(style);
        app.setPalette(style->standardPalette());
    }
    app.setFont(defaultGuiFont());
    installQtMessageSink();
}

void scheduleWindowPictures(QObject* context, std::function<QWidget*()> which)
{
    const char* hook = std::getenv("SENTRY_SCREENSHOT");
    if (!hook)
        return;
    for (const QString& item : QString::fromLocal8Bit(hook).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // Splits at the first colon, so the file name may hold further colons but no semicolon:
        // "2.5:a.png" saves a.png after 2500 ms. Malformed items are skipped and the rest still
        // run. The limit of 86400 seconds keeps the milliseconds within an int.
        const qsizetype colon = item.indexOf(QLatin1Char(':'));
        bool number = false;
        const double seconds = colon > 0 ? item.left(colon).toDouble(&number) : 0;
        const QString file = item.mid(colon + 1);
        if (!number || seconds < 0 || seconds > 86400 || file.isEmpty())
            continue;
        // `which` runs when the timer fires, so it can pick a window created after this call.
        // Destroying `context` cancels the picture.
        QTimer::singleShot(static_cast<int>(seconds * 1000), context, [which, file] {
            if (QWidget* window = which())
                window->grab().save(file, "PNG");
        });
    }
}

void scheduleWindowPictures(QApplication& app)
{
    scheduleWindowPictures(&app, [] {
        QWidget* window = nullptr;
        // Compares areas; of two equal windows the one met first stays. With nothing visible the
        // result is null and no picture is saved.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && (!window || w->width() * w->height() > window->width() * window->height()))
                window = w;
        return window;
    });
}

void traceQtMessagesOffscreen()
{
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        return;
    // Installing null is a way to fetch the current handler. The static does this once, so a
    // second call cannot take the lambda below for the previous handler and make it call itself.
    static const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg) {
            platform::Trace("Qt: %s\n", text.toLocal8Bit().constData());
            return;
        }
        if (previous)
            previous(type, context, text);
        else
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    });
}

} // namespace ui

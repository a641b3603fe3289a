/*
 * Shows message boxes through the platform's message sink and supplies a sink that draws them with
 * Qt. The messageBox overloads turn string numbers and QStrings into UTF-8 and hand them with the
 * style to platform::ShowMessage; installQtMessageSink registers QtMessageSink as the sink. In the
 * style, the low four bits choose the buttons and the next four the icon.
 */
#include "ui/MessageBox.h"

#include <cstdio>

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include "ui/StringTable.h"

namespace ui {

int messageBox(int textId, int captionId, unsigned style)
{
    return platform::ShowMessage(StringTable::utf8(textId), StringTable::utf8(captionId), style);
}

int messageBox(const QString& text, int captionId, unsigned style)
{
    return platform::ShowMessage(text.toStdString(), StringTable::utf8(captionId), style);
}

int messageBox(const QString& text, const QString& caption, unsigned style)
{
    return platform::ShowMessage(text.toStdString(), caption.toStdString(), style);
}

int QtMessageSink::Show(std::string_view text, std::string_view caption, unsigned style)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Qt widgets may be used only on the application's thread, so without an application, or on
    // another thread, no box is built.
    if (!app || QThread::currentThread() != app->thread()) {
        // As the default sink does: log it, and take the first button.
        std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
        return (style & 0xF) == platform::kMbYesNo ? platform::kIdYes : platform::kIdOk;
    }
    // The active window becomes the parent, which keeps the modal box above it; with none active
    // the parent is null.
    QMessageBox box(QApplication::activeWindow());
    box.setText(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    box.setWindowTitle(QString::fromUtf8(caption.data(), static_cast<int>(caption.size())));
    switch (style & 0xF0) {
    case platform::kMbIconError: box.setIcon(QMessageBox::Critical); break;
    case platform::kMbIconQuestion: box.setIcon(QMessageBox::Question); break;
    case platform::kMbIconWarning: box.setIcon(QMessageBox::Warning); break;
    case platform::kMbIconInformation: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    if (style & platform::kMbTopmost)
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    switch (style & 0xF) {
    case platform::kMbYesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // A result other than Yes, such as from closing the box, counts as No.
        return box.exec() == QMessageBox::Yes ? platform::kIdYes : platform::kIdNo;
    case platform::kMbOkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        return box.exec() == QMessageBox::Ok ? platform::kIdOk : platform::kIdCancel;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return platform::kIdOk;
    }
}

void installQtMessageSink()
{
    // Static, because the sink is registered by address and must outlive this call.
    static QtMessageSink sink;
    platform::SetMessageSink(&sink);
}

} // namespace ui

/*
 * Draws small bitmaps in memory, encodes them as BMP bytes and serves them by id through a
 * resource module, so controls find pictures without any files. A TestResources object makes that
 * module current when constructed and sets the current one to null when destroyed, so lookups by
 * id belong within its life. A RecordingParent stores the message events it receives, in order of
 * arrival, for later counting.
 */
#include "ControlsTestSupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>

#include "ui/Dialog.h"
#include "ui/ResourceModule.h"

namespace controls_test {
namespace {

constexpr QRgb kMagenta = 0xFFFF00FF;

QByteArray bmp(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

QImage strip(int cells, bool empty)
{
    QImage image(20 * cells, 10, QImage::Format_RGB32);
    image.fill(kMagenta);
    if (empty)
        return image;
    for (int c = 0; c < cells; ++c) {
        const QRect cell(20 * c, 0, 20, 10);
        // The temporary painter ends with this statement, so setPixel below works on an image that
        // is no longer being painted.
        QPainter(&image).fillRect(cell, QColor::fromRgb(CellColour(c)));
        // Corners cut out: the region is a plus-shaped cross of rows.
        for (QPoint p : {cell.topLeft(), cell.topRight(), cell.bottomLeft(), cell.bottomRight()})
            image.setPixel(p, kMagenta);
    }
    return image;
}

// Built on first use and kept until the program ends, which keeps the pointers handed out by
// find() valid.
const std::map<int, QByteArray>& table()
{
    static const std::map<int, QByteArray> t = [] {
        std::map<int, QByteArray> m;
        m[kButtonStrip] = bmp(strip(4, false));
        m[kThreeCellStrip] = bmp(strip(3, false));
        m[kEmptyStrip] = bmp(strip(4, true));
        m[kWideStrip] = bmp(strip(5, false));
        QImage splash(60, 40, QImage::Format_RGB32);
        splash.fill(kMagenta);
        QPainter(&splash).fillRect(QRect(5, 5, 50, 30), QColor(0xF0, 0xF0, 0xF0));
        m[kSplashPicture] = bmp(splash);
        return m;
    }();
    return t;
}

// Returns 0 for another resource type or an unknown id and leaves *data and *size untouched.
int find(int type, int id, const unsigned char** data, unsigned long* size)
{
    if (type != ui::kResourceBitmap)
        return 0;
    auto it = table().find(id);
    if (it == table().end())
        return 0;
    *data = reinterpret_cast<const unsigned char*>(it->second.constData());
    *size = static_cast<unsigned long>(it->second.size());
    return 1;
}

} // namespace

QRgb CellColour(int cell)
{
    static const QRgb colours[5] = {0xFF10A010, 0xFF1010C0, 0xFFC0C010, 0xFF808080, 0xFF10C0C0};
    return colours[cell % 5];
}

TestResources::TestResources() : m_module(ui::Module::fromFunction("ControlsTest", &find))
{
    ui::ResourceChain::setCurrent(m_module);
}

TestResources::~TestResources() { ui::ResourceChain::setCurrent(nullptr); }

int RecordingParent::count(unsigned message) const
{
    int n = 0;
    for (const Message& m : messages)
        n += m.message == message;
    return n;
}

bool RecordingParent::event(QEvent* event)
{
    if (event->type() == ui::MessageEvent::eventType()) {
        const auto* m = static_cast<ui::MessageEvent*>(event);
        messages.push_back({m->message, m->wParam, m->lParam});
        // Returning true ends the handling here; other events go on to QWidget.
        return true;
    }
    return QWidget::event(event);
}

} // namespace controls_test

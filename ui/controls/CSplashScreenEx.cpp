/*
 * Runs a borderless top-most picture window from creation to its own deletion. Create has to come
 * before the bitmap calls, because it records the style that TakeBitmap reads to centre the
 * picture; Show then uses the position and size found there. The text setters store their value
 * and repaint, and Render puts the text over the bitmap at each paint. The timeout, an input event
 * or the owner leads to Hide, which fades or goes straight to Finish, where the object schedules
 * its deletion.
 */
#include "ui/controls/CSplashScreenEx.h"

#include <atomic>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>

#include "ui/Dc.h"
#include "ui/Fonts.h"
#include "ui/Module.h"
#include "ui/Region.h"

namespace {

// Shared by all splash windows of the process; Show and Hide consult it when the matching fade
// style is set.
std::atomic<bool> g_fading{true};

} // namespace

void CSplashScreenEx::SetFadingAvailable(bool available) { g_fading = available; }

bool CSplashScreenEx::IsFadingAvailable() { return g_fading; }

CSplashScreenEx::CSplashScreenEx()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_font(ui::defaultGuiFont()), m_timers(ui::makeTimerHost())
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Needed for the alpha that TakeBitmap puts into the bitmap to show the desktop through the
    // cut-out pixels.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_timers->setHandler([this](int id) {
        if (id == kHideTimer) {
            m_timers->killTimer(kHideTimer);
            Hide();
        }
    });
}

CSplashScreenEx::~CSplashScreenEx()
{
    // A fade still running goes while this is whole: its end clears m_fade.
    delete m_fade;
    // The handler captures this, so the timers go while the members it uses still exist.
    m_timers.reset();
}

CSplashScreenEx* CSplashScreenEx::ShowLoading(QWidget* parent, const QString& text, const QString& bitmapFile,
                                              int bitmapId, const std::shared_ptr<ui::Module>& skin)
{
    auto* splash = new CSplashScreenEx;
    splash->Create(parent, text, 0, kFadeIn | kFadeOut | kShadow | kCenterScreen | kHideOnInput);
    // The file comes first; only when it cannot be read is the resource loaded, with the skin's
    // module selected for that block alone.
    if (!splash->SetBitmapFile(bitmapFile, 255, 0, 255)) {
        ui::ScopedResourceModule module(skin);
        splash->SetBitmap(bitmapId, 255, 0, 255);
    }
    QSize size;
    splash->GetBitmapSize(&size);
    splash->SetTextFont("Impact", 100, 0);
    // QRect takes inclusive corners, hence the extra 1. A 400 x 300 picture gives (200, 260) to
    // (389, 294), an area of 190 x 35. This has to follow the bitmap, as TakeBitmap resets the
    // text area.
    splash->SetTextRect(QRect(QPoint(size.width() - 200, size.height() - 40),
                              QPoint(size.width() - 10 - 1, size.height() - 5 - 1)));
    splash->SetTextColor(0x000000);
    splash->SetTextFormat(10); // right, vertically centred
    splash->Show();
    return splash;
}

bool CSplashScreenEx::Create(QWidget* parent, const char* text, int timeoutMs, unsigned style)
{
    return Create(parent, text ? QString::fromUtf8(text) : QString(), timeoutMs, style);
}

bool CSplashScreenEx::Create(QWidget* parent, const QString& text, int timeoutMs, unsigned style)
{
    m_parent = parent;
    // The flags are passed again because setParent with the parent alone would turn the window
    // into a child inside it.
    if (parent)
        setParent(parent, windowFlags());
    m_text = text;
    m_timeout = timeoutMs;
    m_style = style;
    resize(0, 0);
    return true;
}

bool CSplashScreenEx::TakeBitmap(const QImage& image, int red, int green, int blue)
{
    m_bitmap = image.convertToFormat(QImage::Format_RGB32);
    resize(m_bitmap.size());
    // Text may use the whole picture until SetTextRect narrows it.
    m_textRect = m_bitmap.rect();
    const QSize size = m_bitmap.size();
    if (m_style & kCenterScreen) {
        // With the fallback area of 800 x 600 a 400 x 300 picture goes to (200, 150).
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->geometry() : QRect(0, 0, 800, 600);
        m_position = QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2);
    } else if ((m_style & kCenterParent) && m_parent) {
        // An owner at left 100 and 500 wide puts a picture 300 wide at 100 + (500 - 300) / 2 =
        // 200; a picture wider than its owner sticks out on both sides.
        const QRect owner = m_parent->frameGeometry();
        m_position = QPoint(owner.left() + (owner.width() - size.width()) / 2,
                            owner.top() + (owner.height() - size.height()) / 2);
    }
    m_shape = QRegion();
    if (red != 0xFFFF && green < 0xFFFF && blue < 0xFFFF) {
        const COLORREF key = ui::rgb(red, green, blue);
        // The shape is taken while the pixels still have the key colour; keyToAlpha replaces the
        // bitmap afterwards.
        m_shape = ui::regionFromKey(m_bitmap, key);
        // Every pixel transparent: a shape beside the window, since an empty
        // one stands for none.
        if (m_shape.isEmpty())
            m_shape = QRegion(-1, -1, 1, 1);
        // A shape covering the whole picture is stored as none, which lets event() skip its pixel
        // test.
        if (m_shape == QRegion(m_bitmap.rect()))
            m_shape = QRegion();
        m_bitmap = ui::keyToAlpha(m_bitmap, key);
    }
    update();
    return true;
}

bool CSplashScreenEx::SetBitmap(int id, int red, int green, int blue)
{
    m_bitmap = QImage();
    m_shape = QRegion();
    const QImage image = ui::loadBitmap(id);
    if (image.isNull())
        return false;
    return TakeBitmap(image, red, green, blue);
}

bool CSplashScreenEx::SetBitmapFile(const QString& path, int red, int green, int blue)
{
    const QImage image = ui::loadBitmapFile(path.toStdString());
    if (image.isNull())
        return false;
    return TakeBitmap(image, red, green, blue);
}

bool CSplashScreenEx::GetBitmapSize(QSize* size) const
{
    if (!size || m_bitmap.isNull())
        return false;
    *size = m_bitmap.size();
    return true;
}

bool CSplashScreenEx::SetTextFont(const char* face, int tenthsOfPoint, unsigned style)
{
    if (!face)
        return false;
    m_font = ui::makePointFont(face, tenthsOfPoint, (style & 1) ? 700 : 400, (style & 2) != 0, (style & 4) != 0);
    return true;
}

void CSplashScreenEx::SetText(const QString& text)
{
    m_text = text;
    repaint();
}

void CSplashScreenEx::SetTextColor(COLORREF color)
{
    m_textColor = color;
    repaint();
}

void CSplashScreenEx::SetTextRect(const QRect& rect)
{
    m_textRect = rect;
    repaint();
}

void CSplashScreenEx::Show()
{
    setGeometry(QRect(m_position, m_bitmap.size()));
    if ((m_style & kFadeIn) && IsFadingAvailable()) {
        // Set before show(), or the window would flash at full opacity before the fade begins.
        setWindowOpacity(0.0);
        show();
        m_fade = new QPropertyAnimation(this, "windowOpacity", this);
        m_fade->setDuration(kFadeInMs);
        m_fade->setStartValue(0.0);
        m_fade->setEndValue(1.0);
        m_fade->start(QAbstractAnimation::DeleteWhenStopped);
        // The animation deletes itself when it stops; clearing the pointer keeps Hide and the
        // destructor from touching a dead object.
        connect(m_fade, &QObject::destroyed, this, [this] { m_fade = nullptr; });
    } else {
        show();
    }
    // The time counts from here, so it includes the fade in: 2000 ms leaves about 1500 ms at full
    // opacity.
    if (m_timeout != 0)
        m_timers->setTimer(kHideTimer, m_timeout);
}

void CSplashScreenEx::Hide()
{
    // Input can arrive during the fade out; a second pass would start another animation and finish
    // twice.
    if (m_hiding)
        return;
    m_hiding = true;
    m_timers->killTimer(kHideTimer);
    // The fade in has to stop first, or two animations would write the opacity at once.
    if (m_fade)
        m_fade->stop();
    if ((m_style & kFadeOut) && IsFadingAvailable() && isVisible()) {
        auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
        fade->setDuration(kFadeOutMs);
        // Starts from the present opacity, so a hide halfway through the fade in runs from 0.5 to
        // 0 without a jump.
        fade->setStartValue(windowOpacity());
        fade->setEndValue(0.0);
        connect(fade, &QPropertyAnimation::finished, this, &CSplashScreenEx::Finish);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        Finish();
    }
}

void CSplashScreenEx::Finish()
{
    hide();
    // Deletion waits for the event loop, since this can run inside the window's own event handler
    // or the animation's signal.
    deleteLater();
}

QImage CSplashScreenEx::Render() const
{
    // The text goes onto a copy, so m_bitmap stays free of it and a changed text does not pile up
    // on the old one.
    QImage picture = m_bitmap.isNull() ? QImage(1, 1, QImage::Format_ARGB32_Premultiplied) : m_bitmap.copy();
    if (m_bitmap.isNull())
        picture.fill(Qt::black);
    ui::Dc dc(picture);
    dc.selectFont(m_font);
    dc.setBkMode(ui::BkMode::Transparent);
    dc.setTextColor(m_textColor);
    dc.drawText(m_text, ui::Rect::fromQRect(m_textRect), m_format);
    return picture;
}

void CSplashScreenEx::paintEvent(QPaintEvent*)
{
    if (m_bitmap.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, Render());
}

bool CSplashScreenEx::event(QEvent* event)
{
    // This test comes before the hide on input, so a click on a cut-out pixel does not close the
    // splash.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        // A cut-out pixel: the press goes nowhere.
        if (!m_shape.isEmpty() && !m_shape.contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
            return true;
        break;
    default: break;
    }
    if (m_style & kHideOnInput) {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonDblClick:
            // The press goes nowhere else.
            Hide();
            return true;
        default: break;
        }
    }
    return QWidget::event(event);
}

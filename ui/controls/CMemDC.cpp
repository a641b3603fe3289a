#include "ui/controls/CMemDC.h"

#include <QPaintDevice>

namespace {

QImage MemoryImage(const QRect& rect)
{
    QImage image(std::max(1, rect.width()), std::max(1, rect.height()), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

CMemDC::CMemDC(QImage& target, const QRect& rect)
    : m_targetImage(&target), m_rect(rect), m_image(MemoryImage(rect))
{
    {
        QPainter copy(&m_image);
        copy.setCompositionMode(QPainter::CompositionMode_Source);
        copy.drawImage(QPoint(0, 0), target, rect);
    }
    begin(m_image);
}

CMemDC::CMemDC(QPainter& target, const QRect& rect)
    : m_targetPainter(&target), m_rect(rect), m_image(MemoryImage(rect))
{
    begin(m_image);
}

CMemDC::~CMemDC()
{
    end();
    if (m_targetImage) {
        QPainter back(m_targetImage);
        back.setCompositionMode(QPainter::CompositionMode_Source);
        back.drawImage(m_rect.topLeft(), m_image);
    } else if (m_targetPainter) {
        m_targetPainter->drawImage(m_rect.topLeft(), m_image);
    }
}

CLedMemDC::CLedMemDC(QPainter& target, const QRect& rect) : m_target(&target), m_rect(rect)
{
    if (m_rect.isEmpty()) {
        const QPaintDevice* device = target.device();
        m_rect = target.hasClipping() ? target.clipBoundingRect().toAlignedRect()
                                      : QRect(0, 0, device ? device->width() : 0, device ? device->height() : 0);
    }
    m_image = QImage(std::max(1, m_rect.width()), std::max(1, m_rect.height()), QImage::Format_RGB32);
    m_image.fill(Qt::black);
    begin(m_image);
    painter().translate(-m_rect.topLeft());
}

CLedMemDC::~CLedMemDC()
{
    end();
    m_target->save();
    m_target->setCompositionMode(QPainter::CompositionMode_Source);
    m_target->drawImage(m_rect.topLeft(), m_image);
    m_target->restore();
}

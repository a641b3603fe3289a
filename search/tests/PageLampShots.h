#pragma once
// The page lamps of a playback panel as the operator sees them: which lamps
// look lit in the single view, on each page of the quad view and in the
// 16-cell view, and one picture of the four lamps in each of those views.
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QImage>
#include <QPainter>

#include "search/panel/CDisplay.h"
#include "search/panel/CDvrPManager.h"
#include "ui/testing/GuiTestSupport.h"

namespace siftertest {

struct LampViews {
    // Per view ("single", "quad page 1" to "quad page 4", "16 cells"): a
    // letter per lamp, 'L' when it looks lit, '-' when not.
    std::vector<std::pair<std::string, std::string>> lit;
    // The four lamps of each view, one view below the other.
    QImage picture;
};

// A lamp looks lit when its picture is blue: the lit picture is a light blue
// field, the others are grey.
inline bool LooksLit(const QImage& panel, const QRect& lamp)
{
    long blueness = 0;
    long count = 0;
    for (int y = lamp.top(); y <= lamp.bottom(); ++y)
        for (int x = lamp.left(); x <= lamp.right(); ++x) {
            const QRgb p = panel.pixel(x, y);
            blueness += qBlue(p) - qRed(p);
            ++count;
        }
    return count > 0 && blueness / count > 60;
}

inline LampViews ShowLampViews(CDvrPManager& panel)
{
    const auto click = [&](int id) {
        panel.itemAs<QAbstractButton>(id)->click();
        uitest::pumpEvents();
    };
    QRect lamps;
    for (int i = 0; i < 4; ++i)
        lamps |= panel.item(CDvrPManager::kIdPageLampFirst + i)->geometry();
    const QRect strip = lamps.adjusted(-4, -4, 4, 4);
    LampViews views;
    std::vector<QImage> shots;
    const auto look = [&](const std::string& view) {
        const QImage shot = uitest::render(&panel);
        std::string letters;
        for (int i = 0; i < 4; ++i)
            letters += LooksLit(shot, panel.item(CDvrPManager::kIdPageLampFirst + i)->geometry()) ? 'L' : '-';
        views.lit.emplace_back(view, letters);
        shots.push_back(shot.copy(strip));
    };
    click(CDvrPManager::kIdSplitFirst); // single view
    look("single");
    click(CDvrPManager::kIdSplitFirst + 1); // 4 cells
    for (int page = 1; page <= 4; ++page) {
        look("quad page " + std::to_string(page));
        click(CDvrPManager::kIdNextChannel);
    }
    click(CDvrPManager::kIdSplitFirst + 7); // 16 cells
    look("16 cells");
    views.picture = QImage(strip.width(), strip.height() * static_cast<int>(shots.size()), QImage::Format_RGB32);
    QPainter painter(&views.picture);
    for (std::size_t i = 0; i < shots.size(); ++i)
        painter.drawImage(0, strip.height() * static_cast<int>(i), shots[i]);
    return views;
}

inline std::vector<std::pair<std::string, std::string>> ExpectedLampViews()
{
    return {{"single", "----"},      {"quad page 1", "L---"}, {"quad page 2", "-L--"},
            {"quad page 3", "--L-"}, {"quad page 4", "---L"}, {"16 cells", "L---"}};
}

} // namespace siftertest

#pragma once
// The recorder's surveillance window as far as its skin makes it: the frame
// painted from background 400, the video area with the cells of the 16-cell
// layout, and every skinned control of the layout table placed and
// registered with the layout manager, in the order and kinds the window
// applies them. A stand-in for the window itself, for the screenshots and the
// placement checks of the skin.
#include <map>
#include <memory>

#include <QImage>
#include <QString>
#include <QWidget>

#include "skins/CArtPlan.h"
#include "ui/controls/CCoordinateManager.h"

class RecorderWindow : public QWidget {
public:
    // Control ids of the records the window applies (from the window's
    // control table): records 0 to 11, tiles and marks, 44 to 77.
    static int ControlIdOf(int record);

    RecorderWindow();
    ~RecorderWindow() override;

    CCoordinateManager& manager() { return m_manager; }
    CArtPlan& plan() { return *m_plan; }
    QWidget* control(int id) const;

    // The state the screenshots show: a user logged in, the cover open, the
    // 16-cell layout (Next Screen and Sequence Rotation disabled).
    void ShowLoggedInWithCoverOpen();
    // Full screen on an 800 x 600 screen: only the disk-full mark stays.
    void EnterFullScreen();
    void LeaveFullScreen();
    bool IsFullScreen() const { return m_fullScreen; }

    // The window as the screen shows it (full screen: the 800 x 600 screen).
    QImage Shot();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Apply(int record);

    CCoordinateManager m_manager;
    std::unique_ptr<CArtPlan> m_plan;
    QImage m_background;
    std::map<int, QWidget*> m_controls;
    bool m_fullScreen = false;
};

// Compares `shot` with the reference picture `name` in the tests' data
// folder (uitest::CompareWithReference); the shot is also written to the
// build folder. Empty when they match, else what differs.
std::string CompareWithReference(const QImage& shot, const QString& name);

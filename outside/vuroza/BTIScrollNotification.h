#pragma once

class BTCSliderCtrl;

// What a window implements to hear of its kit sliders: called on the GUI
// thread each time the operator moves a slider to a new position.
class BTIScrollNotification {
public:
    virtual ~BTIScrollNotification() = default;
    virtual void OnScrollNotify(int nPos, BTCSliderCtrl* pSlider) = 0;
};

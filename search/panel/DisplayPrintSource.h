/*
 * Lets the print dialog read pictures and caption colours straight from a playback display,
 * forwarding each call without keeping a copy.
 */
#pragma once
#include "search/panel/CDisplay.h"
#include "search/stills/CImagePrintDlg.h"

// The print dialog's view of a playback display: its pictures and caption
// colours.
class DisplayPrintSource : public IPrintPictureSource {
public:
    // The display is only referenced, not owned, so it must outlive this object.
    explicit DisplayPrintSource(CDisplay& display) : m_display(display) {}
    int GetPictureFlag(int channel) const override { return m_display.GetPictureFlag(channel); }
    int CopyChannelImage(int channel, std::uint8_t* output) override
    {
        return m_display.CopyChannelImage(channel, output);
    }
    COLORREF GetCaptionColor() const override { return m_display.m_crNormal; }
    COLORREF GetCaptionShadowColor() const override { return m_display.m_crNormalOut; }

private:
    CDisplay& m_display;
};

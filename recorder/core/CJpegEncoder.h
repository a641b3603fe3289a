#pragma once

// The JPEG snapshot encoder of the alarm mail; it comes with the mail.
class CJpegEncoder {
public:
    CJpegEncoder() = default;
    virtual ~CJpegEncoder() = default;
};

/*
 * Maps a text id to its fixed English wording for the engine's messages and mail subjects; an id
 * without a case gives an empty string.
 */
#include "recorder/core/EngineHost.h"

std::string EnglishEngineTexts::Text(int id) const
{
    switch (id) {
    case kStrNotification: return "Notification";
    case kStrVersionNotCorrect: return "Configuration file version is not correct.\nSet your configuration again.";
    case kStrAccessDenied: return "Access denied.";
    case kStrAskExit: return "Do you want to exit Sentry?";
    case kStrMotionMail: return "[Sentry Notification] - Motion Dectected.";
    case kStrSensorMail: return "[Sentry Notification] - Sensor Dectected.";
    default: return {};
    }
}

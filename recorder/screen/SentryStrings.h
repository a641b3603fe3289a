#pragma once
// The recorder's English string table (the texts of its windows and message
// boxes by number). Other languages fall back to these.
void AddSentryStrings();

// String numbers the start, the main dialog and the surveillance window use.
inline constexpr int kStrGeneralError = 2;
inline constexpr int kStrFatalError = 3;
inline constexpr int kStrInitializeError = 4;
inline constexpr int kStrNotCorrectUser = 7;
inline constexpr int kStrDiskFull = 13;
inline constexpr int kStrChangeToTestMode = 21;
inline constexpr int kStrInstallNotCorrect = 26;
inline constexpr int kStrColorMode800 = 37;
inline constexpr int kStrColorMode16 = 38;
inline constexpr int kStrSocketFailed = 106;

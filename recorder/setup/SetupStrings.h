#pragma once
// The set-up dialog's English texts by string number (other languages fall
// back to them). Added once; adding again changes nothing.
void AddSetupStrings();

inline constexpr int kStrGeneralErrorCaption = 2;
inline constexpr int kStrNoFixedDisk = 11;
inline constexpr int kStrConfiguration = 185;
inline constexpr int kStrApply = 379;
inline constexpr int kStrCancel = 380;

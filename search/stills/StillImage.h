#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "SnapshotMarkTrailer.h"
#include "TimeRecords.h"
#include "WmPattern.h"

class QWidget;

// Still images of one channel's shown picture (320 x 240 YUY2, as the
// display copies it out): a marked BMP (include/SnapshotMarkTrailer.h) that
// the watermark viewer checks, or a JPEG. The search program's panel, its
// panorama view and the export program save through SaveStillImage.

inline constexpr std::size_t kStillPictureBytes = kSnapshotWidth * kSnapshotHeight * 2;
inline constexpr int kStillJpegQuality = 75;
inline constexpr std::uint32_t kStillJpegBufferBytes = 102400;

// Failures of the writers are logged with this code and module.
inline constexpr std::uint32_t kStillLogCode = 0x20000001;
inline constexpr const char* kStillLogModule = "CDvrPManager";

// The mark a snapshot carries: the user's mark when "Use UserDefine Mark" is
// 1, else the built-in one.
const WmMask& StillImageMark(std::int32_t useUserDefineMark, const WmMask& userMark);

// Writes `picture` (320 x 240 YUY2, kStillPictureBytes) as a marked BMP:
// converted to 24-bit RGB (BT.601), marked with `mark` in the pixels' low
// bits and followed by `mark` itself. The file is created anew. True when the
// whole file was written; on any failure no file is left and the failure is
// logged (a null picture only returns false).
bool SaveMarkedBmp(const std::string& fileName, const std::uint8_t* picture, const WmMask& mark = kBuiltInWmPattern);

// Writes `picture` (width x height YUY2) as a baseline JPEG of quality 75
// (4:2:2), exactly the encoder's bytes, at most kStillJpegBufferBytes. The
// same outcome rules as SaveMarkedBmp.
bool SaveJpeg(const std::string& fileName, const std::uint8_t* picture, int width, int height);

// The folder the suggested names lie in: the install folder's "Images".
std::string StillImageFolder(const std::string& installFolder);

// The suggested name, without extension, in StillImageFolder:
// "Search_YYYY_MM_DD_hh_mm_ss-NNCh" for `channel` (0 to 15), or in the
// panorama view "Search_YYYY_MM_DD_hh_mm_ss_CCth-NNCh" with the panorama
// cell `panoramaCell` (0 to 15; -1: not a panorama cell). `time` is the
// picture's date and hour with the shown minute and second.
std::string StillImageName(const std::string& installFolder, const SYSTEMTIME& time, int channel,
                           int panoramaCell = -1);

// The save dialog's filters, in that order.
enum class StillFormat { Bmp = 1, Jpeg = 2 };
inline constexpr const char* kStillSaveFilter = "BMP Files (*.bmp)|*.bmp|JPG File(*.jpg)|*.jpg||";

// `path` with ".bmp" or ".jpg" appended unless its extension, in lower case,
// is already that one.
std::string WithStillExtension(const std::string& path, StillFormat format);

// The operator's save of one picture: the "Images" folder is made, the save
// dialog (ui::commonDialogs) asks for the name starting from `suggestedName`,
// the chosen filter's extension rule applies and the matching writer runs.
// False when the operator cancels or nothing was saved (the folder that
// cannot be made is logged as the writers log their failures).
bool SaveStillImage(QWidget* parent, const std::string& suggestedName, const std::uint8_t* picture,
                    const WmMask& mark);

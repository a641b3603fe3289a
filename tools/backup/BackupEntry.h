#pragma once
#include <string>

#include "tools/backup/CDiscMaster.h"

// One row of the backup list: the four column texts, the file it copies and
// the day folder it goes into. The day storage is empty in the form's list;
// the engine sets it in its own copy for a CD backup.
struct BACKUP_FILE_ENTRY {
    int index = 0;           // row of the entry in the list view
    std::string time;        // "Time" column
    std::string channel;     // "Channel" column
    std::string size;        // "Size" column ("12.34 MB", "1.50KB")
    std::string location;    // "Location" column: the file's full path
    std::string source;      // the file copied; the key for duplicates
    std::string fileName;    // the name without folder
    std::string day;         // "%04d%02d%02d"
    backup::IImageBuilder::Handle dayStorage = 0;
};

// Control ids of the backup form (template 129), the CD device dialog
// (template 145) and the main window.
namespace backup {
inline constexpr int IDD_BACKUP_FORM = 129;
inline constexpr int IDD_CD_DEVICE = 145;
inline constexpr int IDC_EXIT = 1001;
inline constexpr int IDC_DATA_GROUP = 1002;
inline constexpr int IDC_DRIVE_TREE = 1003;
inline constexpr int IDC_BACKUP_LIST = 1005;
inline constexpr int IDC_ADD = 1007;
inline constexpr int IDC_REMOVE = 1008;
inline constexpr int IDC_CLEAR = 1009;
inline constexpr int IDC_BACKUP_SIZE = 1012;
inline constexpr int IDC_FREE_SIZE = 1013;
inline constexpr int IDC_FOLDER_LABEL = 1014;
inline constexpr int IDC_FOLDER = 1015;
inline constexpr int IDC_BACKUP_PROGRESS = 1016;
inline constexpr int IDC_FILE_PROGRESS = 1017;
inline constexpr int IDC_START = 1018;
inline constexpr int IDC_STOP = 1019;
inline constexpr int IDC_SELECT_FOLDER = 1020;
inline constexpr int IDC_STATUS1 = 1021;
inline constexpr int IDC_STATUS2 = 1022;
inline constexpr int IDC_CD_BACKUP = 1023;
inline constexpr int IDC_PLAY = 1024;
inline constexpr int IDC_LIST_GROUP = 1025;
inline constexpr int IDC_PROGRESS_GROUP = 1026;
inline constexpr int IDC_PROGRESS_LABEL = 1027;
inline constexpr int IDC_FILE_PROGRESS_LABEL = 1028;
inline constexpr int IDC_SIZE_LABEL = 1029;
inline constexpr int IDC_FREE_LABEL = 1030;
inline constexpr int IDC_DEVICE_LIST = 1031;
inline constexpr int IDC_FREE_VALUE = 1032;
inline constexpr int IDC_TOTAL_VALUE = 1033;
inline constexpr int IDC_PLAYER_OPTION = 1034;
inline constexpr int IDC_TOTAL_LABEL = 1035;
inline constexpr int IDC_FREE_TEXT = 1036;
inline constexpr int IDC_YUV = 1037;
inline constexpr int IDC_RGB = 1038;

// The target text of the CD recorder, and the caption of every message box.
inline constexpr char kCdTarget[] = "CD_DEVICE";
inline constexpr char kDefaultTarget[] = "C:\\";
// The title of the folder dialog ("Select Backup Folder"), in English as
// every text of the program.
inline constexpr char kFolderDialogTitle[] = "Please Select Folder";
inline constexpr char kCaption[] = "Backup";
} // namespace backup

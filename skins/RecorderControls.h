#pragma once
// The control of the recorder's surveillance window that each layout record
// 0 to 77 of SentryArt places: records 0 to 11, the channel tiles 1002 to
// 1017 (12 to 27), the channel marks (28 to 43) and 44 to 77.

namespace art {

inline constexpr int kRecorderRecords = 78;

constexpr int RecorderControlOf(int record)
{
    constexpr int fixed[12] = {1029, 1030, 1059, 1183, 1455, 1305, 1308, 1306, 1000, 1454, 1058, 1063};
    constexpr int marks[16] = {1018, 1070, 1071, 1072, 1073, 1074, 1075, 1076,
                               1080, 1081, 1082, 1083, 1084, 1085, 1086, 1087};
    constexpr int rest[34] = {1057, 1056, 1019, 1020, 1031, 1021, 1032, 1033, 1022, 1024, 1023, 1025,
                              1026, 1027, 1028, 1001, 1041, 1042, 1045, 1043, 1044, 1048, 1046, 1047,
                              1049, 1050, 1051, 1052, 1053, 1054, 1055, 1307, 1209, 1210};
    if (record >= 0 && record < 12)
        return fixed[record];
    if (record >= 12 && record < 28)
        return 1002 + (record - 12);
    if (record >= 28 && record < 44)
        return marks[record - 28];
    if (record >= 44 && record < kRecorderRecords)
        return rest[record - 44];
    return -1;
}

} // namespace art

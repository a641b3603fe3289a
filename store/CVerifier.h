#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "KvStatus.h"
#include "platform/MappedFile.h"
#include "store/CSortedArray.h"
#include "store/DayIndex.h"
#include "store/VersionSource.h"

class IAddressManager;
class IDriveManager;
class IVerifierWindow;
struct ORB_FILE_HEADER;

// The store's checker for the system-check tool: one Verify runs, in order,
// the capture driver's registry values, the versions of the installed
// program files listed in "fileinfo.ini", and the header of every record file
// on every store drive, which it repairs in place where it can and deletes
// where it cannot. Last, each day folder's day index gets the event bits its
// record files carry and it lacks (a recorder that was killed never wrote
// them). Findings go to the tool's window and to the log.
//
// It runs on the caller's thread and must run while nothing records or plays:
// a file that anyone else holds open is not touched ("open failed"), since a
// repair would rewrite it under its writer.
class CVerifier {
public:
    CVerifier(IDriveManager* drives, IVerifierWindow* window, IAddressManager* addresses);
    virtual ~CVerifier();
    CVerifier(const CVerifier&) = delete;
    CVerifier& operator=(const CVerifier&) = delete;

    // Runs the whole check; KVSTATUS_SUCCESS.
    KVSTATUS Verify();

    // The source of program file versions (the caller keeps it); null goes
    // back to the default, which knows none.
    void SetVersionSource(IVersionSource* source);

private:
    KVSTATUS UiClear();
    KVSTATUS CheckRegistry();
    KVSTATUS CheckDependancy();
    KVSTATUS GetDays();
    KVSTATUS GetFiles();
    KVSTATUS CheckIntegrity();
    KVSTATUS OpenFile(const char* path, void** view);
    KVSTATUS CloseFile(void* view);
    KVSTATUS GetVersionInfo(const std::string& path, std::string* version);
    KVSTATUS GetDir(char* out);
    KVSTATUS Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    KVSTATUS VerifyVideoFrame(const std::uint8_t* data, std::uint32_t size, std::uint8_t type);

    // The checks of one mapped header; false when the file was deleted.
    bool CheckHeader(const std::string& path, ORB_FILE_HEADER* area);
    // Adds the event bits of a kept record file's pictures to its day folder's cells.
    void CollectEvents(const std::string& path, const ORB_FILE_HEADER& area);
    // Writes into each day folder's day index the bits it lacks.
    void CheckDayIndexes();
    void Report(const char* format, const std::string& path);
    void Show(const char* format, const std::string& path);
    void DeleteRecordFile(const std::string& path);

    IDriveManager* m_pDriveManager;
    IVerifierWindow* m_pWindow;
    IAddressManager* m_pAddressManager;
    platform::MappedFile m_file; // the record file being checked and its mapping
    std::unique_ptr<CSortedArray<std::string>> m_pDayFolderList;
    std::unique_ptr<CSortedArray<std::string>> m_pFileList;
    // Per day folder (drive form), the OR of the event bits of its record
    // files' pictures, as the day index lays them out.
    struct DayCells {
        std::uint32_t cell[DAY_INDEX_ROWS][DAY_INDEX_COLUMNS]{};
    };
    std::map<std::string, DayCells> m_dayEvents;
    NoVersionSource m_noVersions;
    IVersionSource* m_pVersions = &m_noVersions;
};

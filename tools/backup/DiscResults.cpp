/*
 * Turns failure codes into the texts an operator reads, and errno values into storage results.
 * Each operation has its own table of code and text pairs, and the exported message functions
 * differ only in the table they hand to Lookup, because one code can need different wording in
 * different operations. StorageResultOfErrno works one step earlier: the result it picks for a
 * failed system call can then be passed to the storage or stream message function. The tables are
 * constant and nothing else is kept, so the functions may be called in any order.
 */
#include "tools/backup/DiscResults.h"

#include <cerrno>
#include <utility>

namespace backup {
namespace {

using Row = std::pair<HRESULT, const char*>;

// Scans the table from the top and returns a copy of the first matching text, so a code listed
// twice would show its earlier row only. The array is taken by reference to let N follow the
// table, and new rows need no count to be updated. For example, STG_E_ACCESSDENIED in
// kAddDataLabels gives "IMAPI_ACCESS_DENIED", while S_FALSE matches no row and gives an empty
// string.
template <std::size_t N>
std::string Lookup(const Row (&table)[N], HRESULT result)
{
    for (const auto& [code, text] : table)
        if (code == result)
            return text;
    return {};
}

// Texts go out exactly as written here, leading and trailing spaces included, since Lookup does
// not trim them.
const Row kStorageRows[] = {
    {STG_E_INVALIDFUNCTION, "The specified combination of grfMode flags is not supported. "},
    {STG_E_TOOMANYOPENFILES, "The storage object was not created because there are too many open files. "},
    {STG_E_ACCESSDENIED, "Insufficient permissions to create storage object."},
    {STG_E_INSUFFICIENTMEMORY, "The storage object was not created due to a lack of memory. "},
    {STG_E_INVALIDPOINTER, "The pointer specified for the storage object was invalid. "},
    {STG_E_FILEALREADYEXISTS, " The name specified for the storage object already exists in the storage object and the grfmode flag includes the flag STGM_FAILIFTHERE. "},
    {STG_E_INVALIDPARAMETER, "One of the parameters was invalid. "},
    {STG_E_INVALIDNAME, "Invalid value for pwcsName. "},
    {STG_E_INVALIDFLAG, "The value specified for the grfMode flag is not a valid STGM enumeration value. "},
    {STG_E_REVERTED, "The storage object has been invalidated by a revert operation above it in the transaction tree. "},
};

// Kept apart from kStorageRows because shared codes are worded for streams here:
// STG_E_TOOMANYOPENFILES speaks of the stream, not of the storage object. E_PENDING has a row in
// this table alone.
const Row kStreamRows[] = {
    {E_PENDING, "Asynchronous Storage only: Part or all of the necessary data is currently unavailable. For more information see IFillLockBytes and Asynchronous Storage. "},
    {STG_E_INVALIDFUNCTION, "The specified combination of grfMode flags is not supported. For example, if this method is called without the STGM_SHARE_EXCLUSIVE flag. "},
    {STG_E_TOOMANYOPENFILES, "The stream was not created because there are too many open files. "},
    {STG_E_ACCESSDENIED, "Insufficient permissions to create stream. "},
    {STG_E_INSUFFICIENTMEMORY, "The stream was not created due to a lack of memory. "},
    {STG_E_INVALIDPOINTER, "The pointer specified for the stream object was invalid. "},
    {STG_E_FILEALREADYEXISTS, "The name specified for the stream already exists in the storage object and the grfmode flag includes the flag STGM_FAILIFTHERE. "},
    {STG_E_INVALIDPARAMETER, "One of the parameters was invalid. "},
    {STG_E_INVALIDNAME, "Invalid value for pwcsName. "},
    {STG_E_INVALIDFLAG, "The value specified for the grfMode flag is not a valid STGM enumeration value. "},
    {STG_E_REVERTED, "The storage object has been invalidated by a revert operation above it in the transaction tree. "},
};

// Holds IMAPI codes only, so a storage result such as STG_E_MEDIUMFULL that reaches
// RecordDiscMessage comes back as an empty text.
const Row kRecordDiscRows[] = {
    {IMAPI_E_NOTOPENED, "The call failed because IMAPI has not been opened with Open. "},
    {IMAPI_E_USERABORT, "The recording was canceled during a progress callback by a TRUE return from a call to IDiscMasterProgressEvents::QueryCancel. "},
    {IMAPI_E_GENERIC, "An unexpected and unexplained failure ended the recording. "},
    {IMAPI_E_MEDIUM_NOTPRESENT, "There is no media in the active disc recorder. The application should prompt for media from the user, then retry the call to RecordDisc. There is no preferred mechanism for performing this task. The media should be ejected and a dialog box should be presented to the user. The media status could be checked again once the dialog box is dismissed, or an application could poll (for example, once per second) to check if media has been inserted. "},
    {IMAPI_E_DEVICE_NOTACCESSIBLE, "Another application or IMAPI engine has reserved the active disc recorder. Try again later. "},
    {IMAPI_E_DEVICE_NOTPRESENT, "The currently active disc recorder has been invalidated because the device was removed from the system. Choose a new active recorder using SetActiveDiscRecorder. "},
    {IMAPI_E_INITIALIZE_WRITE, "An error occurred while setting up the active disc recorder for a write. "},
    {IMAPI_E_INITIALIZE_ENDWRITE, " An error occurred while setting up the active disc recorder to close the disc. "},
    {IMAPI_E_FILESYSTEM, "Access to the active disc recorder through the operating system has prevented IMAPI from reserving the disc recorder for exclusive use. Try again later. "},
    {IMAPI_E_DISCINFO, "An error occurred while attempting to access the media inserted into the active disc recorder. "},
    {IMAPI_E_TRACKOPEN, "A audio track is currently open. Close the currently open track before recording the disc. "},
    {IMAPI_E_INVALIDIMAGE, "The image file is empty or corrupted. In either case, there is no usable content and the record operation has been canceled. "},
    {IMAPI_E_NOACTIVEFORMAT, " disc mastering format has not been chosen using SetActiveDiscMasterFormat. "},
    {IMAPI_E_NOACTIVERECORDER, "An active recorder has not been chosen using SetActiveDiscRecorder. "},
    {IMAPI_E_WRONGDISC, "The call failed because when the active recorder was selected, a previous IMAPI disc was detected and a multi-session session was established. RecordDisc has detected that this disc is no longer in the active recorder. "},
    {IMAPI_E_LOSS_OF_STREAMING, "Content streaming was lost; a buffer under-run may have occurred. "},
    {IMAPI_E_COMPRESSEDSTASH, "The stash is located on a compressed volume and cannot be read. "},
    {IMAPI_E_ENCRYPTEDSTASH, "The stash is located on an encrypted volume and cannot be read. "},
    {IMAPI_E_REMOVABLESTASH, "The specified stash location is a removable media. "},
};

// These are short labels to follow a fixed prefix, not sentences. The label for STG_E_ACCESSDENIED
// is not the name of its constant, so the labels cannot be generated from the constants without
// changing what the operator sees.
const Row kAddDataLabels[] = {
    {STG_E_ACCESSDENIED, "IMAPI_ACCESS_DENIED"},
    {IMAPI_E_NOTOPENED, "IMAPI_E_NOTOPENED"},
    {IMAPI_E_DISCFULL, "IMAPI_E_DISCFULL"},
    {IMAPI_E_BADJOLIETNAME, "IMAPI_E_BADJOLIETNAME"},
    {IMAPI_E_FILEEXISTS, "IMAPI_E_FILEEXISTS"},
};

// Each text carries its own line break in front, so it starts on a new line when it is appended to
// other text. The last row is one text made of two joined literals, and the space after "Open"
// keeps the words apart.
const Row kSetRecorderRows[] = {
    {IMAPI_E_NOTOPENED, "\nThe call failed because IMAPI has not been opened with Open. "},
    {IMAPI_E_MEDIUM_NOTPRESENT, "\t\nThere is no medium in the burner. "},
    {IMAPI_E_NOACTIVEFORMAT, "\nThe data format has not been selected. "},
    {IMAPI_E_STASHINUSE, "\nSetActiveDiscRecorder relies on exclusive access to MSDiscStashObj. Subsequent calls to Open "
                         "through other instances of SetActiveDiscRecorder fail with IMAPI_E_STASHINUSE"},
};

} // namespace

// Maps many errno values onto few results, so the original error cannot be recovered from the
// return value. For example, EROFS becomes STG_E_ACCESSDENIED, for which CreateStreamMessage then
// reports insufficient permissions.
HRESULT StorageResultOfErrno(int error)
{
    switch (error) {
    // Zero counts as success, so errno must be taken right after the failed call; a value reset to
    // 0 in between would turn the failure into S_OK.
    case 0:
        return S_OK;
    case EACCES:
    case EPERM:
    case EROFS:
        return STG_E_ACCESSDENIED;
    // The limit of the process and that of the whole system share one result.
    case EMFILE:
    case ENFILE:
        return STG_E_TOOMANYOPENFILES;
    case ENOMEM:
        return STG_E_INSUFFICIENTMEMORY;
    // A path blocked by an entry of the wrong kind counts as a name already taken: ENOTDIR when a
    // file stands where a folder is needed, EISDIR when a folder stands where a file is needed.
    case EEXIST:
    case ENOTDIR:
    case EISDIR:
        return STG_E_FILEALREADYEXISTS;
    case ENAMETOOLONG:
        return STG_E_INVALIDNAME;
    case EINVAL:
        return STG_E_INVALIDPARAMETER;
    // A full disk and a used-up quota look the same to the caller. Neither this result nor
    // STG_E_WRITEFAULT has a row in the storage and stream tables, so their message is empty.
    case ENOSPC:
    case EDQUOT:
        return STG_E_MEDIUMFULL;
    case EIO:
        return STG_E_WRITEFAULT;
    // Errors not listed above, ENOENT among them, still count as failures because E_FAIL is
    // negative, but no table here has a text for it.
    default:
        return E_FAIL;
    }
}

// An empty return does not mean success: success codes and unlisted failures both give it, so
// callers must test the result itself.
std::string RecordDiscMessage(HRESULT result) { return Lookup(kRecordDiscRows, result); }
std::string CreateStorageMessage(HRESULT result) { return Lookup(kStorageRows, result); }
std::string CreateStreamMessage(HRESULT result) { return Lookup(kStreamRows, result); }
std::string AddDataLabel(HRESULT result) { return Lookup(kAddDataLabels, result); }
std::string SetRecorderMessage(HRESULT result) { return Lookup(kSetRecorderRows, result); }

} // namespace backup

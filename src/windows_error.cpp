/*
 * Turns a Windows error code into the wording the POSIX build's messages use. Codes that mean the
 * same thing share one text, and any code not listed keeps its number.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "windows_error.h"

std::string windows_error_text(unsigned long error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "No such file or directory";
        case ERROR_ACCESS_DENIED:
            return "Permission denied";
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return "File exists";
        case ERROR_SHARING_VIOLATION:
            return "held open by another program that does not share it";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "No space left on device";
        // Any code without a case is shown by number: 5000 gives "Windows error 5000".
        default:
            return "Windows error " + std::to_string(error);
    }
}

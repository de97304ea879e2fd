// What a Windows error code means, for the Windows files only: the system's
// own message, as a phrase that a line can go on after.
#pragma once

#include <string>

// The system's message for `error`, in its language, without the closing
// full stop and line break; "Windows error N" where it has none.
std::string windows_error_text(unsigned long error);

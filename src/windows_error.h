// What a Windows error code means, in the words the POSIX build's messages
// use; for the Windows files only.
#pragma once

#include <string>

std::string windows_error_text(unsigned long error);

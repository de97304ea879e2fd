#include "process_setup.h"

void make_failed_writes_return() {
    // Windows reports such writes as failures already.
}

void open_closed_standard_streams() {
    // A handle the program opens never takes the place of a standard stream.
}

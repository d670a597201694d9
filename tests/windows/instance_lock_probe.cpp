// Takes the instance lock named on the command line, as a second copy of a
// program would, and says through its exit code what it found:
//   0 taken, 1 held elsewhere, 2 no lock could be made.
// With "hold" it keeps a lock it took until it is killed.
#include <windows.h>

#include <cstring>

#include "instance_lock.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const iserial::InstanceLock lock(argv[1]);
    if (lock.heldElsewhere()) return 1;
    if (!lock.held()) return 2;
    if (argc > 2 && std::strcmp(argv[2], "hold") == 0) Sleep(INFINITE);
    return 0;
}

#pragma once

#include <QString>

// Failures of system calls injected with libfiu's POSIX preload library (run the program under
// `fiu-run -x`). Only the calls made between arm() and disarm() are counted or failed, so that
// opening the archive and starting the program are never affected.
namespace FaultPoints {

// True when the program was built with libfiu.
bool available();

// Counts the calls of point (a libfiu name such as "posix/io/rw/write") from now on; when
// failAt > 0 the call of that rank fails with error (an errno value), the others go through.
bool arm(const QString& point, int failAt, int error);
// Stops injecting; the number of calls of the point seen since arm().
int disarm();
// Whether the armed call has failed yet.
bool fired();

// "ENOSPC", "EIO", "28"... as an errno value; 0 when unknown.
int errorNumber(const QString& name);

} // namespace FaultPoints

#pragma once

#include <QStringList>

class Console;

// Runs "kvox ARGUMENTS" (the program name left out) and returns its exit status (KvoxStatus).
int runKvox(const QStringList& arguments, Console& console);

#pragma once

#include <QStringList>

class Console;

// Runs "kvox ARGUMENTS" (the program name left out) and returns its exit status (KvoxStatus).
int runKvox(const QStringList& arguments, Console& console);

// Commands that need the GUI library's plug-ins (views, interactors) and so a QApplication.
bool kvoxCommandNeedsGui(const QStringList& arguments);

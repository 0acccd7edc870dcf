// The tests' network message module (cases/netmsg.mc): whether a file is
// it, and its copies in a system directory.  Each copy that this program
// puts there has a marker of its own beside it, which names that copy, so
// that a file that someone else put there, even with the same bytes, is
// never taken for one that this program may remove.
#ifndef ERRTEXT_CONFORMANCE_MODULES_H
#define ERRTEXT_CONFORMANCE_MODULES_H

#include <windows.h>

#include <string_view>

#include "base/buffer.h"
#include "base/options.h"
#include "base/report.h"

// Why the file given with --module cannot be the tests' module: it lies in
// a system directory, or its texts are not the module's; empty when it can.
std::string_view ModuleRefusal(LPCWSTR szPath);

// The module copied to the path, never over a file that is there, with its
// marker; false when it was not put there.
bool PlaceModule(const Options &Given, const WideText &Target);
// A copy that PlaceModule made, and its marker, removed.
void RemovePlacedModule(const WideText &Target);

// The copies that whole runs which were ended left in the system
// directories, removed where the options let the program write there.
// False, with the path and the reason, when a copy of the module is still
// there: one that a whole run left, without --write-system-directory, or
// one that this program did not make, which it never removes.
bool NoModuleLeft(Report &Out, const Options &Given, WideText &Path, std::string_view &Why);

#endif

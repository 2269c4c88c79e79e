// Run-time libraries that an image names in its LIBR resource, bound by name at load.
#pragma once

#include <string_view>

#include "oldrunner/VirtualMachine.h"

#include "errors/Errors.h"

namespace oldrunner {

class TerminalMachine;

// Load results of the binding.
enum LoadResult : int {
    kLoadOk = 0,
    kLoadUnknownLibrary = cardcomm::feUnknownLibrary,
    kLoadLibraryDataMissing = cardcomm::feLibraryDataMissing,
    kLoadBadLibraryData = cardcomm::feBadLibraryData,
};

bool IsKnownLibrary(std::string_view name);
// Sets the record's dispatcher and runs the library's binding routine.
int BindLibrary(TerminalMachine& machine, std::string_view name, LibraryData& record);

// The dispatchers of MISC, MATH, IDEA and EC-160.
LibraryData::Dispatcher MiscLibrary();
LibraryData::Dispatcher MathLibrary();
LibraryData::Dispatcher IdeaLibrary();
LibraryData::Dispatcher Ec160Library();
LibraryData::Dispatcher Ec161Library();

}  // namespace oldrunner

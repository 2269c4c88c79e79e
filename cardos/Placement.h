// The placement table of an image (cardos/placement/Image<letter>.h): a C header that the layout
// header includes and the build reads line by line, read here too so that the image check holds
// the link against the same table.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cardos/ImageCheck.h"

namespace cardos {

struct Placement {
    std::map<std::string, uint32_t> bases;  // code area -> its base
    std::string codeArea;                   // the area that takes the linker's default code
    // module -> its moves (the area its source names, the area of this image)
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> moves;
};

// Parses a table's text: its `#define CARDOS_<image>_BASE_<area> 0x<address>`,
// `CARDOS_<image>_CODE_AREA <area>` and `CARDOS_<image>_PLACE_<module> <from>=<to> ...` lines, all
// of one image. Any other `#define CARDOS_` line, a second value for one name, a code area without
// a base or lines of two images are problems (one text each), as the build refuses them.
Placement ParsePlacement(const std::string& text, std::vector<std::string>& problems);

// Holds a link against the table: every area of the table lies at its base; each module (its
// name and its preprocessed assembly) puts code into the link only in areas with a base in the
// table (an area the link lacks is another link's, as the text of Singles in EEPROM), and into
// none that the table moves away from it; each module the table places is one of them (when
// modules are given). Returns one text per problem.
std::vector<std::string> CheckPlacement(const LinkMap& map, const Placement& placement,
                                        const std::vector<std::pair<std::string, std::string>>& modules);

}  // namespace cardos

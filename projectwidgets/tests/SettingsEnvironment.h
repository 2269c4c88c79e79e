// The card configurations every settings-page test sees: a configuration folder of the tests'
// own, named by VQCONFIG before anything in the process sets up the environment (which reads it
// once per process). Beside the compiler's built-in Ambrel configurations VQ3.1 to VQ3.9 it holds
// the Sorvik VQ5.5 (without revision, REV J, REV I) and VQ7.4 (without revision, REV A) and the
// Pluvane VQ2.3 and VQ2.4 files; only their names matter.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include <QString>

#include "projects/SvDevEnvironment.h"
#include "testsupport/TempFolder.h"

namespace projectwidgets_test {

inline const testsupport::TempFolder& ConfigFolder()
{
    static const testsupport::TempFolder folder{"card-configurations"};
    return folder;
}

inline const bool kConfigFolderNamed = [] {
    for (const char* name : {"VQ55.VQF", "VQ55_J.VQF", "VQ55_I.VQF", "VQ74.VQF", "VQ74_A.VQF",
                             "VQ23.MCF", "VQ24.MCF"})
        std::ofstream(ConfigFolder() / name) << "configuration";
    setenv("VQCONFIG", ConfigFolder().path.c_str(), 1);
    return true;
}();

inline const projects::SelvandorConfig* Config(int type, const char* key, const char* revision = "")
{
    return projects::SvDevEnvironment::FindConfig(type, QString::fromLatin1(key),
                                                  QString::fromLatin1(revision));
}

}  // namespace projectwidgets_test

#include "FrontEndTestSupport.h"

#include <gmock/gmock.h>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;

// Reads the program "main.bas" in the folder as the compile pass does, then writes its listing
// with the source input's listing pass; returns the exit code of an error (0 when none).
class ListingTest : public InFolderTest {
protected:
    int List(const std::string& listingPath)
    {
        comp = PrepareCompiler();
        ReadResult result = ListSourceFile(*comp, "main.bas", listingPath);
        err_ = result.err;
        return result.exitCode;
    }

    std::string err_;
};

// The listing shows every line as read, each file under a "File:" header (again after an include
// ends), with the lines between #NoList and #List left out and the #List line itself shown.
TEST_F(ListingTest, FileWithIncludesLineForLine)
{
    folder_.Write("main.bas",
                  "Rem main program\n"
                  "#Include \"inc.bas\"\n"
                  "x = 1   \r\n"
                  "\n"
                  "#NoList\n"
                  "hidden = 2\n"
                  "#List\n"
                  "#If 0\n"
                  "excluded\n"
                  "#Else\n"
                  "y = 2\n"
                  "#EndIf\n"
                  "#Include \"lib/Deep.bas\"\n"
                  "z = 3\n");
    folder_.Write("inc.bas", "Rem included\n\tw = 4\n");
    folder_.Write("lib/deep.bas", "#Include \"leaf.bas\"\n");
    folder_.Write("lib/leaf.bas", "leaf = 5\n");
    ASSERT_EQ(List("main.LST"), 0) << err_;
    EXPECT_EQ(folder_.Read("main.LST"),
              "File: main.bas\n"
              "     1  Rem main program\n"
              "     2  #Include \"inc.bas\"\n"
              "File: inc.bas\n"
              "     1  Rem included\n"
              "     2  \tw = 4\n"
              "File: main.bas\n"
              "     3  x = 1\n"
              "     4  \n"
              "     5  #NoList\n"
              "     7  #List\n"
              "     8  #If 0\n"
              "     9  excluded\n"
              "    10  #Else\n"
              "    11  y = 2\n"
              "    12  #EndIf\n"
              "    13  #Include \"lib/Deep.bas\"\n"
              "File: lib/deep.bas\n"
              "     1  #Include \"leaf.bas\"\n"
              "File: lib/leaf.bas\n"
              "     1  leaf = 5\n"
              "File: lib/deep.bas\n"
              "File: main.bas\n"
              "    14  z = 3\n");
    EXPECT_FALSE(folder_.HasTemporaryFiles());
}

TEST_F(ListingTest, ListingThatCannotBeWritten)
{
    folder_.Write("main.bas", "x = 1\n");
    EXPECT_EQ(List("nofolder/out.lst"), 1);
    EXPECT_EQ(err_, "Error: Can't open file nofolder/out.lst for output\n");
}

}  // namespace

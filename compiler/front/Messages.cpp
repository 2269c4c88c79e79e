#include "compiler/front/Messages.h"

#include "compiler/front/BackEnd.h"
#include "compiler/front/CompilerState.h"
#include "compiler/front/OutputFiles.h"
#include "compiler/front/SourceInput.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct MessageRecord {
    int32_t code;
    const char* text;
};

// Ascending by code. The texts are printf formats; "%ls" names a file (UTF-8 here, like every
// other text).
const MessageRecord kMessages[] = {
    {1, "Invalid parameter \"%s\""},
    {2, "%s: unknown machine type"},
    {3, "%s: unknown machine sub-type"},
    {4, "\"%s\": too many input files"},
    {5, "No input file on command line"},
    {6, "%s: duplicate parameter"},
    {7, "Requested stack size too large"},
    {8, "Requested stack size too small for this machine. Size adjusted to %d"},
    {9, "Requested heap size too large"},
    {10, "Requested heap size too small"},
    {11, "Heap size request not allowed for this machine type"},
    {12, "%s: invalid pre-defined symbol \"%s\""},
    {13, "%s: invalid integer constant"},
    {14, "Space not allowed following \"-I\""},
    {15, "%s: quotation mark mismatch"},
    {16, "%s: Card Serial Number must consist of 16 hexadecimal digits"},
    {17, "Can't create %s file for this machine type"},
    {18, "Configuration file \"%ls\" not found"},
    {19, "%ls: invalid card configuration file"},
    {20, "%ls: unknown version (software update required)"},
    {21, "%ls: obsolete version (contact Velmora for upgrade)"},
    {22, "#STATE directive not allowed for this machine type"},
    {23, "Invalid state (must be LOAD, PERS, TEST, or RUN)"},
    {24, "State PERS is not supported in this Selvandor"},
    {25, "%s"},
    {26, "Not enough memory to complete compilation"},
    {27, "%s: not implemented. Sorry!"},
    {28, "File \"%ls\" not found"},
    {29, "Couldn't delete file \"%ls\""},
    {30, "Text after line continuation character ignored"},
    {31, "End of file after line continuation"},
    {32, "Invalid character"},
    {33, "Can't open file %ls for output"},
    {34, "Error reading file %ls"},
    {35, "Error writing to output file (disk may be full)"},
    {36, "WRITE EEPROM not allowed in .EXE file"},
    {37, "Error updating resources in file %ls"},
    {38, "Source line too long (max %d chars)"},
    {39, "%s"},
    {40, "Filename missing in #Include, #Library, or Input statement"},
    {41, "Missing #ENDIF directive"},
    {42, "Unrecognised pre-processor directive"},
    {43, "#IF condition must be constant"},
    {44, "Unexpected #ELSE directive"},
    {45, "Unexpected #ENDIF"},
    {46, "Symbol expected after #IFDEF or #IFNDEF"},
    {47, "Too many parameters in pre-processor directive"},
    {48, "Invalid stack size"},
    {49, "EEPROM start is greater than EEPROM end"},
    {50, "Unmatched #PCODE or #END PCODE directive"},
    {51, "Unmatched #LIBDATA or #END LIBDATA directive"},
    {52, "Unrecognised screen size parameter"},
    {53, "Screen size parameter out of range"},
    {54, "%s less than %d or greater than %d may not work"},
    {55, "Duplicate %s parameter"},
    {56, "#Pragma %s ignored (unsupported for this machine type)"},
    {57, "Unrecognised UID parameter"},
    {58, "Invalid combination of UID parameters"},
    {59, "UID declaration incompatible with earlier declaration"},
    {60, "Invalid first param in Clock declaration (must be one of 4,8,12,18,24,31,36,43,54,62)"},
    {61, "Invalid second param in Clock declaration (must be one of 4,8,18,36,48,72)"},
    {62, "Invalid third param in Clock declaration (must be 4 if present)"},
    {63, "CPU speed adjusted to 31MHz for this card"},
    {64, "Clock declaration incompatible with earlier declaration"},
    {65, "Clock speed parameter must be greater than 0"},
    {66, "%ls: invalid Intel Hex file"},
    {67, "Invalid address &H%X in Intel Hex file %ls"},
    {68, "CodeBlock name must be string constant in CodeBlock directive"},
    {69, "\"PCODE\" is not a valid name for a CodeBlock"},
    {70, "Duplicate CodeBlock \"%s\""},
    {71, "CodeBlock \"%s\" not found"},
    {72, "%s not allowed in CodeBlock"},
    {73, "CodeBlock directive not allowed in Terminal programs"},
    {74, "CodeBlock directive not allowed in Pluvane Selvandor programs"},
    {75, "Unrecognised #Pragma directive for this machine type"},
    {76, "Illegal redefinition of symbol \"%s\""},
    {77, "Command definitions are not allowed in the terminal"},
    {78, "Invalid in Terminal program"},
    {79, "Invalid in Selvandor program"},
    {80, "Invalid option after ENABLE or DISABLE"},
    {81, "Invalid type declaration"},
    {82, "Illegal redefinition of function return type"},
    {83, "Parameter %s: type mismatch"},
    {84, "Parameter %s: \"ByVal\" mismatch"},
    {85, "Parameter %s: \"ReadOnly\" mismatch"},
    {86, "To pass a READONLY array, the parameter must be declared READONLY"},
    {87, "Parameter count mismatch"},
    {88, "Total size of parameter list is too large"},
    {89, "Mismatch in LONG COMMAND specification"},
    {90, "Mismatch in P1=<val> or P2=<val>"},
    {91, "Mismatch in Lc=<val> or Le=<val>"},
    {92, "ENABLE or DISABLE not followed by LONG"},
    {93, "DISABLE not followed by LE"},
    {94, "INPUT not followed by LE"},
    {95, "Array parameter can't be passed by value"},
    {96, "Array parameters to commands are not allowed"},
    {97, "Non-final string parameters to commands must be fixed-length"},
    {98, "Command \"%s\": illegal redefinition of CLA/INS"},
    {99, "CLA and/or INS not defined"},
    {100, "Command \"%s\": illegal redefinition of default command"},
    {101, "%s found when symbol expected"},
    {102, "Illegal redefinition of parameter \"%s\""},
    {103, "Unexpected constant (line numbers must be decimal)"},
    {104, "Duplicate line number"},
    {105, "Unterminated IF, ELSE, DO loop, or FOR loop"},
    {106, "END IF outside IF-block"},
    {107, "END IF not required in single-line IF"},
    {108, "ELSE without IF"},
    {109, "ELSEIF without IF"},
    {110, "Letter or letter range expected"},
    {111, "\"data AT address\": incompatible storage types"},
    {112, "DECLARE not followed by FUNCTION, SUB, or COMMAND"},
    {113, "%s out of bounds"},
    {114, "Missing END FUNCTION statement"},
    {115, "Missing END SUB statement"},
    {116, "Missing END COMMAND statement"},
    {117, "END IF or END FUNCTION or END SUB required"},
    {118, "Not allowed outside a SUB or FUNCTION"},
    {119, "EXIT FUNCTION required"},
    {120, "EXIT SUB required"},
    {121, "EXIT COMMAND required"},
    {122, "EXIT: DO, FOR, FUNCTION, SUB, or COMMAND required"},
    {123, "LOOP and EXIT DO not allowed outside DO-loop"},
    {124, "WEND not allowed outside WHILE-loop"},
    {125, "NEXT and EXIT FOR not allowed outside FOR-loop"},
    {126, "Address of RAM variable must be <= 255"},
    {127, "\"data AT address\" can't be initialised"},
    {128, "READONLY variables must be initialised"},
    {129, "\"var1 AT var2 + offset\": only one of var1 and var2 is READONLY"},
    {130, "DYNAMIC and READONLY not allowed in same data declaration statement"},
    {131, "READONLY array can't be dynamic"},
    {132, "Attempt to resize read-only array"},
    {133, "Attempt to erase read-only array"},
    {134, "User-defined type contains no members"},
    {135, "User-defined type %s is too big (max 254 bytes)"},
    {136, "User-defined type not allowed here"},
    {137, "User-defined type \"%s\" expected"},
    {138, "\"%s\" not a member of user-defined type"},
    {139, "\"%s\" is not a simple numerical variable"},
    {140, "FOR-loop parameter must be numerical type"},
    {141, "Variable \"%s\" not found in enclosing FOR-loop"},
    {142, "Invalid FOR-loop variable in NEXT statement"},
    {143, "Array argument expected"},
    {144, "Array not allowed here"},
    {145, "FUNCTION, SUB, or COMMAND name expected"},
    {146, "Unexpected CASE statement"},
    {147, "Not in SELECT CASE block"},
    {148, "CASE ELSE must be the last CASE statement"},
    {149, "SELECT CASE is not allowed on an array"},
    {150, "Unexpected END SELECT"},
    {151, "CASE IS: comparison operator must follow"},
    {152, "Unexpected TO in CASE statement"},
    {153, "GOTO or GOSUB expected"},
    {154, "%s is a read-only variable"},
    {155, "Attempt to assign to read-only string"},
    {156, "<var> As <type>: <var> must be a fixed-size type"},
    {157, "<var> As <type>: <type> is bigger than <var>"},
    {158, "Type cast '<constant> As <type>' must be to fixed-length string"},
    {159, "Type cast '<constant> As String*<len>' must be from numeric type"},
    {160, "Invalid mode (APPEND, BINARY, INPUT, OUTPUT, or RANDOM)"},
    {161, "Invalid access (READ, WRITE, or READ WRITE)"},
    {162, "Invalid lock type (READ, WRITE, or READ WRITE)"},
    {163, "Invalid combination of Mode and Access"},
    {164, "STRING variable expected if length parameter present"},
    {165, "Fixed-length variable expected if length parameter absent"},
    {166, "Second CERTIFICATE argument must be string, variable, or array element"},
    {167, "Variable in LEN call must have a fixed size"},
    {168, "Keys not allowed in UNLOCK statement"},
    {169, "Second parameter in GET LOCK must be at least 7 bytes"},
    {170, "Second parameter in GET LOCK must be a fixed size"},
    {171, "Constant too large"},
    {172, "Invalid SINGLE constant"},
    {173, "Constant base must be &H (hex) or &O (octal)"},
    {174, "Octal digit greater than 7"},
    {175, "Invalid numerical constant"},
    {176, "Closing quote not found"},
    {177, "Parenthesis mismatch"},
    {178, "%s expected"},
    {179, "STRING type not allowed"},
    {180, "STRING expected"},
    {181, "Operator does not take STRING arguments"},
    {182, "Operator does not take arguments of user-defined type"},
    {183, "Incompatible array types in procedure argument"},
    {184, "SINGLE converted to LONG - may cause run-time overflow"},
    {185, "Incompatible types"},
    {186, "LONG value truncated to INTEGER (data may be lost)"},
    {187, "Wrong number of array subscripts"},
    {188, "Can't evaluate constant expression"},
    {189, "%s: unexpected token"},
    {190, "Syntax error in expression"},
    {191, "Syntax error in statement"},
    {192, "Invalid return type for function"},
    {193, "Expression must be an integer"},
    {194, "String parameter too short (min. 1 byte)"},
    {195, "String too long (max. 254)"},
    {196, "Parameter list too long (max 255 bytes)"},
    {197, "Negative numbers not allowed here"},
    {198, "Square root of negative number"},
    {199, "Fixed-length string initialisation value too long"},
    {200, "Division by zero"},
    {201, "Not allowed on the left of an assignment statement"},
    {202, "Array not allowed on the left of an assignment statement"},
    {203, "Invalid parameter to function %s"},
    {204, "String subscript out of range"},
    {205, "%s is a Subroutine, not a Function"},
    {206, "Null character in string not allowed here"},
    {207, "Invalid storage type for this instruction"},
    {208, "Branch out of range"},
    {209, "Too much private data to allocate on the stack"},
    {210, "Too many commands (max 255 allowed)"},
    {211, "Duplicate key number %d"},
    {212, "Invalid key number (0-255 allowed)"},
    {213, "Invalid key length (1-255 allowed)"},
    {214, "Invalid error counter (0-%d allowed)"},
    {215, "Key %d ignored (all keys are 8 bytes in Lumet Selvandor"},
    {216, "Too many bytes in key initialisation"},
    {217, "Key too long for Secure Transport (max 239 bytes)"},
    {218, "EAX must be specified for Secure Transport algorithm"},
    {219, "Key is not available for compile-time encryption under Secure Transport"},
    {220, "Key for %s is unavailable"},
    {221, "%s Key \"%s\" is stored in the Image File"},
    {222, "Key too short for specified algorithm"},
    {223, "Key number 255 is not allowed in this version of the Selvandor"},
    {224, "ENABLE/DISABLE KEY is not supported in a Lumet Selvandor program"},
    {225, "Invalid primitive polynomial for LFSR S (must be of degree 32)"},
    {226, "Invalid primitive polynomial for LFSR A (must be of degree 31)"},
    {227, "Duplicate declaration of Application ID"},
    {228, "Duplicate declaration of ATR"},
    {229, "Duplicate declaration of ATS"},
    {230, "ATR too short (min 2 bytes)"},
    {231, "ATR Historical Data too long (max 15 bytes)"},
    {232, "ATS Historical Data too long (max 252 bytes)"},
    {233, "ATR too long (max 33 bytes)"},
    {234, "ATR too long (max 253 bytes)"},
    {235, "Declare Binary ATR is incompatible with #BWT"},
    {236, "Invalid ATR. This card will not work with Velmora's software!"},
    {237, "DECLARE BINARY must be followed by ATR or ATS"},
    {238, "BWT is not required in T=0 protocol"},
    {239, "Unrecognised ATR parameter \"%s\""},
    {240, "Unrecognised ATS parameter \"%s\""},
    {241, "Invalid value for ATR parameter"},
    {242, "Invalid value for ATS parameter"},
    {243, "Protocol not supported in this card"},
    {244, "Voltage class not supported in this card"},
    {245, "In this Selvandor, the Initial Character TS must be &H3B"},
    {246, "The Initial Character TS must be &H3B or &H3F"},
    {247, "ATR parameter value N=0 is not allowed in this card"},
    {248, "Label \"%s\" not found"},
    {249, "Function \"%s\" not found"},
    {250, "Subroutine \"%s\" not found"},
    {251, "Command \"%s\" not found"},
    {252, "Max table length exceeded in debug file"},
    {253, "Both items in an AT declaration must have a fixed size"},
    {254, "Arrays are not allowed in defined types"},
    {255, "Members of defined types must have a fixed size"},
    {256, "Duplicate member name %s"},
    {257, "REDIM parameter is not an array"},
    {258, "REDIM parameter was not declared as a DYNAMIC array"},
    {259, "Empty array bounds not allowed in REDIM statement"},
    {260, "REDIM %s: incompatible data type"},
    {261, "Data initialisation is not allowed in a REDIM statement"},
    {262, "ERASE parameter is not an array"},
    {263, "%s: undeclared variable"},
    {264, "%s %s implicitly declared (see \"Option Explicit\" in documentation)"},
    {265, "Invalid OPTION command"},
    {266, "Option Create requires Always, Once, Update, or Never"},
    {267, "Application ID too long (max 127 characters)"},
    {268, "Floating-point operations are not supported in this card"},
    {269, "Floating-point to string conversions are not supported in this card"},
    {270, "Shift operations are not supported in this card"},
    {271, "This Selvandor does not contain a file system"},
    {272, "The OMAC algorithm is not supported in this Selvandor"},
    {273, "EAX encryption is not supported in this Selvandor"},
    {274, "AES encryption is not supported in this Selvandor"},
    {275, "192-bit and 256-bit AES encryption are not supported in this Selvandor"},
    {276, "DES encryption is not supported in this Selvandor"},
    {277, "DES with CRC is not supported in this Selvandor"},
    {278, "DES encryption without CRC is not supported in this Selvandor"},
    {279, "SG-LFSR encryption is not supported in this Selvandor"},
    {280, "Unknown encryption algorithm ID &H%02X"},
    {281, "%s: invalid algorithm &H%02X"},
    {282, "Unrecognised Key Usage value %d"},
    {283, "The KEY function is not supported in the Lumet Selvandor"},
    {284, "The KEY function is not supported in the Pluvane Selvandor"},
    {285, "Numbered keys are not supported in the Pluvane Selvandor"},
    {286, "Command calls are not allowed in the Selvandor"},
    {287, "#FILES directive only allowed in Ambrel and Sorvik Selvandors"},
    {288, "Invalid parameter in #FILES directive (0-16 allowed)"},
    {289, "BWT value must be a power of two between 1 and 512"},
    {290, "The ErrorHandler procedure must be a Subroutine"},
    {291, "ErrorHandler parameter list too long (max 2 bytes)"},
    {292, "ErrorHandler takes no parameters in the Lumet Selvandor"},
    {293, "ClaInsFilter is not supported in this machine"},
    {294, "The ClaInsFilter procedure must be a Subroutine"},
    {295, "ClaInsFilter must have an empty parameter list"},
    {296, "PEEK and POKE are no longer supported in VQ-Basic"},
    {297, "<variable> AT <address> is no longer supported in VQ-Basic"},
    {298, "First variable overflows second variable (no longer allowed in VQ-Basic)"},
    {299, "Procedure %s assigned to two different CodeBlocks"},
    {300, "Terminal function only - not available in Selvandor"},
    {301, "Invalid parameter type in PRINT statement"},
    {302, "Not supported for this machine type"},
    {303, "This machine does not support SYSTEM procedure calls"},
    {304, "SYSTEM procedure definition not allowed"},
    {305, "Library procedure %s not available in this machine"},
    {306, "%s library procedures not available in this machine"},
    {307, "Subscript lower bound too small (minimum -32)"},
    {308, "Subscript lower bound too big (maximum 31)"},
    {309, "Subscript upper bound less than lower bound"},
    {310, "Subscript upper bound too big (maximum = lower bound + 1023)"},
    {311, "Array has too many dimensions (maximum 32)"},
    {312, "PRIVATE DYNAMIC arrays can't be initialised"},
    {313, "A multi-dimensional empty array can't be initialised"},
    {314, "An array of unknown size can't be initialised"},
    {315, "Array too big (max 16383 bytes)"},
    {316, "RAM array too big (max 127 bytes)"},
    {317, "Invalid array bounds: lower bound > upper bound"},
    {318, "Array has unknown size (initialisation data required)"},
    {319, "Option Base Explicit ignored (Option Base 0 assumed)"},
    {320, "Subscript lower bound missing after OPTION BASE EXPLICIT"},
    {321, "Invalid statement in File Definition Section"},
    {322, "Unexpected end-of-file in File Definition Section"},
    {323, "Data block length must be between 0 and %d inclusive"},
    {324, "Custom UNLOCK not allowed in File Definition Section"},
    {325, "LOCK and UNLOCK statements not allowed in Pluvane Selvandor"},
    {326, "ATR directive in Pluvane Selvandor (use \"ATR\" file)"},
    {327, "The limit of 125 Custom Locks has been exceeded"},
    {328, "Parent directory not found"},
    {329, "Invalid filename"},
    {330, "Invalid component name"},
    {331, "%s \"%s\" not found"},
    {332, "%s %d not found"},
    {333, "Component Reference must be specified in the first definition"},
    {334, "Duplicate Component Reference %d"},
    {335, "%s name or reference expected"},
    {336, "Filename too long"},
    {337, "Component name too long"},
    {338, "File is not a directory"},
    {339, "File is a directory"},
    {340, "File already exists"},
    {341, "Component already exists"},
    {342, "Illegal redefinition of %s \"%s\" (use Create=Update if this is what you want)"},
    {343, "This type is not allowed in a File Definition Section"},
    {344, "Invalid repeat count"},
    {345, "Full path name exceeds 254 characters in length"},
    {346, "Data initialisation not allowed in Application file"},
    {347, "Not allowed in single-application Selvandors"},
    {348, "Component reference must be between 1 and &HFFFF"},
    {349, "Application or Single-block Data file length (%d) exceeds max allowed (%d)"},
    {350, "Uninitialised EEPROM data in Application - #Heap statement recommended"},
    {351, "Duplicate Lock assignment to %s \"%s\""},
    {352, "Duplicate Ref assignment to %s \"%s\""},
    {353, "Duplicate Len assignment to File \"%s\""},
    {354, "Duplicate Create option for %s \"%s\""},
    {355, "%s \"%s\" has no Lock attribute (use Lock=Open if this is what you want)"},
    {356, "Root directory is locked against reading - card may be unusable!"},
    {357, "Create option ignored in single-application cards"},
    {358, "Component reference ignored in single-application cards"},
    {359, "Definition of %s \"%s\" incompatible with Create Never"},
    {360, "Stack requirement too large (%d bytes)"},
    {361, "Recursive GOSUB in procedure \"%s\" precludes stack size calculation"},
    {362, "Recursive call of \"%s\" precludes stack size calculation"},
    {363, "Unrecognised P-Code instruction \"%s\""},
    {364, "Invalid P-Code parameter"},
    {365, "P-Code parameter required"},
    {366, "Missing #END PCODE statement"},
    {367, "RAM capacity has been exceeded"},
    {368, "RAM capacity has been exceeded by %d byte%s"},
    {369, "EEPROM capacity has been exceeded"},
    {370, "EEPROM capacity has been exceeded by %d byte%s"},
    {371, "More than 64K of P-Code"},
    {372, "Invalid Velmora Library File"},
    {373, "Error reading Library file"},
    {374, "VQBASIC compiler upgrade required to read this Library file"},
    {375, "#Library directive is no longer valid in Terminal programs"},
    {376, "#Library directive is not allowed for this machine type"},
    {377, "Library %s does not support this card type"},
    {378, "Unresolved import item \"%s\" in library %s"},
    {379, "Fixup out of range in library %s"},
    {380, "8051 in-page jump out of range in library %s. Use Large version of library."},
    {381, "Plug-In Library %s requires an updated compiler."},
    {382, "Module \"%s\": version mismatch in libraries %s and %s"},
    {383, "Plug-In Library %s is obsolete. Update available at www.velmora.com."},
    {384, "Library variable \"%s\" multiply defined"},
    {385, "Library code certification failed"},
    {386, "Default qualified ACR not used (all access types present)"},
    {387, "Invalid access type list in qualified ACR"},
    {388, "Invalid ACR Specification"},
    {389, "Default, unqualified ACR must be last in list"},
    {390, "Multiple lines not allowed in ACR spec unless qualified"},
    {391, "Secure Transport is already active"},
    {392, "Secure Transport is not currently active"},
    {393, "Redefinition of ACR type not allowed"},
    {394, "Redefinition of data file block length not allowed"},
    {395, "Card Serial Number parameter was not specified"},
    {396, "LookupTime@ must be ltCompileTime or ltLoadTime"},
    {397, "Key %d not found"},
    {398, "Mixed data sources in Key initialisation not allowed"},
    {399, "Invalid EC167 Domain Parameters"},
    {400, "You must call LCEC167SetCurve before using EC167 functions"},
    {401, "Multiple EC167 curves in Component Definition Section"},
    {402, "Invalid EC211 Domain Parameters"},
    {403, "You must call LCEC211SetCurve before using EC211 functions"},
    {404, "Multiple EC211 curves in Component Definition Section"},
    {405, "LCStartEncryption has already been called"},
    {406, "LCEndEncryption wihout corresponding LCStartEncryption"},
    {407, "LCStartEncryption without corresponding LCEndEncryption"},
    {409, "Internal compiler error: file %s, line %d"},
};

constexpr int kWarningCodes[] = {8,   29,  30,  54,  56,  63,  70,  171, 184, 215, 221, 236,
                                 264, 319, 350, 356, 357, 358, 361, 362, 386, 407};

FILE* gMessageStream = stderr;

// Our texts are UTF-8 throughout, so the wide-string conversion "%ls" of the table becomes "%s".
std::string NarrowFormat(const char* text)
{
    std::string format(text);
    for (size_t at = format.find("%ls"); at != std::string::npos; at = format.find("%ls", at))
        format.erase(at + 1, 1);
    return format;
}

void PrintMessage(int code, va_list arguments)
{
    const char* text = MessageText(code);
    if (text) {
        std::string format = NarrowFormat(text);
        vfprintf(gMessageStream, format.c_str(), arguments);
    } else {
        fprintf(gMessageStream, "Error code %d", code);
    }
    if (gOptions.commandLineFlag && gOptions.outputMode == 0)
        fputs(" (type Drevlin for command-line syntax)", gMessageStream);
    fputs("\n", gMessageStream);
    fflush(gMessageStream);
}

bool PrintSourcePosition(const char* kind)
{
    if (!gSourceInput)
        return false;
    const FileRecord* file = gSourceInput->CurrentFile();
    if (!file || file->lineNumber == 0)
        return false;
    fprintf(gMessageStream, "%s: %s line %d:\n", kind, file->name.c_str(),
            static_cast<int>(file->lineNumber));
    return true;
}

bool PrintFilePosition(uint32_t fileIndex, uint32_t line)
{
    if (!gSourceInput)
        return false;
    const char* name = gSourceInput->FileName(static_cast<int>(fileIndex));
    if (!name)
        return false;
    fprintf(gMessageStream, "%s: %s line %d:\n", "Error", name, static_cast<int>(line));
    return true;
}

// The line record of the P-code region that covers an address: the one with the greatest position
// not above it. The list runs newest (highest) first while the region is filled and in ascending
// order once it is sorted.
bool FindCodeLineRecord(uint16_t address, uint32_t& fileIndex, uint32_t& line)
{
    const PCodeRegion& region = MainCodeRegion();
    const LineRecord* found = nullptr;
    for (const Link* item = region.lineRecords; item; item = item->next) {
        const auto* record = static_cast<const LineRecord*>(item);
        if (region.sorted) {
            if (record->position > address)
                break;
            found = record;
        } else if (record->position <= address) {
            found = record;
            break;
        }
    }
    if (!found)
        return false;
    fileIndex = found->fileIndex;
    line = found->line;
    return true;
}

// The error file is written under a temporary name in its folder and renamed when it is closed;
// an error that cannot be put in place goes to standard error instead.
std::string gErrorTemporaryName;

void OpenErrorStream()
{
    gMessageStream = stderr;
    const std::string& name = gOptions.outputNames[outError];
    if (!name.empty()) {
        FILE* file = compiler::OpenOutputTemporary(compiler::ResolveOutputPath(name),
                                                   gErrorTemporaryName);
        if (file)
            gMessageStream = file;
    }
}

[[noreturn]] void CloseErrorStreamAndExit()
{
    if (gMessageStream != stderr) {
        compiler::CommitOutputTemporary(
            gMessageStream, gErrorTemporaryName,
            compiler::ResolveOutputPath(gOptions.outputNames[outError]), stderr);
    } else {
        fflush(stderr);
    }
    gMessageStream = stderr;
    throw CompilerExit{1};
}

}  // namespace

const char* MessageText(int code)
{
    for (const MessageRecord& record : kMessages) {
        if (record.code == code)
            return record.text;
    }
    return nullptr;
}

bool IsWarningCode(int code)
{
    for (int warning : kWarningCodes) {
        if (warning == code)
            return true;
    }
    return false;
}

void ReportWarning(int code, ...)
{
    if (gOptions.silent)
        return;
    gMessageStream = stderr;
    if (!PrintSourcePosition("Warning"))
        fputs("Warning: ", gMessageStream);
    va_list arguments;
    va_start(arguments, code);
    PrintMessage(code, arguments);
    va_end(arguments);
}

void ReportFatalError(int code, ...)
{
    if (gOptions.silent)
        throw CompilerExit{1};
    OpenErrorStream();
    if (!PrintSourcePosition("Error"))
        fputs("Error: ", gMessageStream);
    va_list arguments;
    va_start(arguments, code);
    PrintMessage(code, arguments);
    va_end(arguments);
    CloseErrorStreamAndExit();
}

void ReportFatalErrorAt(uint16_t pcodeAddress, int code, ...)
{
    if (gOptions.silent)
        throw CompilerExit{1};
    OpenErrorStream();
    uint32_t fileIndex = 0;
    uint32_t line = 0;
    if (FindCodeLineRecord(pcodeAddress, fileIndex, line))
        PrintFilePosition(fileIndex, line);
    va_list arguments;
    va_start(arguments, code);
    PrintMessage(code, arguments);
    va_end(arguments);
    CloseErrorStreamAndExit();
}

void ReportFatalErrorAtSource(SourcePosition position, int code, ...)
{
    if (gOptions.silent)
        throw CompilerExit{1};
    OpenErrorStream();
    PrintFilePosition(position.fileIndex, position.line);
    va_list arguments;
    va_start(arguments, code);
    PrintMessage(code, arguments);
    va_end(arguments);
    CloseErrorStreamAndExit();
}

SourcePosition CurrentSourcePosition()
{
    SourcePosition position;
    const FileRecord* file = gSourceInput ? gSourceInput->CurrentFile() : nullptr;
    if (file) {
        position.fileIndex = file->fileIndex;
        position.line = static_cast<uint16_t>(file->lineNumber);
    }
    return position;
}

void ReportText(const char* text)
{
    if (gOptions.silent)
        return;
    gMessageStream = stderr;
    fprintf(gMessageStream, "%s\n", text);
    fflush(gMessageStream);
}

/*
 * Fills the symbol tables with the language's keywords, so that the lexer's name lookup returns a
 * keyword as a token of its own kind. EnterKeywords empties the global table before filling it, so
 * it has to run before EnterLoaderKeywords, which adds to that same table. The file-section words
 * live in a separate table that is filled once and then switched on and off by a flag.
 * SourceInput::ReadName looks in that table first, and only while the flag is on.
 */
#include "compiler/front/Keywords.h"

namespace compiler {

namespace {

// The id comes first, then the spelling. A type suffix belongs to the spelling, because ReadName
// takes the suffix into the name before it looks it up: "Chr$" and "Val&" are found as whole
// names. The array has a fixed size, so a new row needs kMainKeywordCount raised with it; a count
// that is too high would leave rows with a null spelling at the end.
const KeywordPair kMainKeywords[kMainKeywordCount] = {
    {kwRem, "Rem"},
    {kwByte, "Byte"},
    {kwInteger, "Integer"},
    {kwLong, "Long"},
    {kwSingle, "Single"},
    {kwString, "String"},
    {kwDefByte, "DefByte"},
    {kwDefInt, "DefInt"},
    {kwDefLng, "DefLng"},
    {kwDefSng, "DefSng"},
    {kwDefString, "DefString"},
    {kwType, "Type"},
    {kwAs, "As"},
    {kwEnd, "End"},
    {kwDim, "Dim"},
    {kwTo, "To"},
    {kwEeprom, "Eeprom"},
    {kwPublic, "Public"},
    {kwStatic, "Static"},
    {kwPrivate, "Private"},
    {kwDynamic, "Dynamic"},
    {kwReDim, "ReDim"},
    {kwErase, "Erase"},
    {kwLBound, "LBound"},
    {kwUBound, "UBound"},
    {kwConst, "Const"},
    {kwMod, "Mod"},
    {kwAbs, "Abs"},
    {kwSqrt, "Sqrt"},
    {kwRnd, "Rnd"},
    {kwRandomize, "Randomize"},
    {kwAsc, "Asc"},
    {kwChrS, "Chr$"},
    {kwLen, "Len"},
    {kwLCaseS, "LCase$"},
    {kwUCaseS, "UCase$"},
    {kwLeftS, "Left$"},
    {kwRightS, "Right$"},
    {kwMidS, "Mid$"},
    {kwTrimS, "Trim$"},
    {kwLTrimS, "LTrim$"},
    {kwRTrimS, "RTrim$"},
    {kwSpaceS, "Space$"},
    {kwStringS, "String$"},
    {kwStrS, "Str$"},
    {kwHexS, "Hex$"},
    {kwValL, "Val&"},
    {kwValF, "Val!"},
    {kwValH, "ValH"},
    {kwAnd, "And"},
    {kwOr, "Or"},
    {kwXor, "Xor"},
    {kwNot, "Not"},
    {kwShl, "Shl"},
    {kwShr, "Shr"},
    {kwShrL, "ShrL"},
    {kwRol, "Rol"},
    {kwRor, "Ror"},
    {kwRolB, "RolB"},
    {kwRorB, "RorB"},
    {kwGoTo, "GoTo"},
    {kwDo, "Do"},
    {kwWhile, "While"},
    {kwUntil, "Until"},
    {kwWEnd, "WEnd"},
    {kwLoop, "Loop"},
    {kwFor, "For"},
    {kwStep, "Step"},
    {kwNext, "Next"},
    {kwIf, "If"},
    {kwThen, "Then"},
    {kwElse, "Else"},
    {kwElseIf, "ElseIf"},
    {kwCase, "Case"},
    {kwSelect, "Select"},
    {kwIs, "Is"},
    {kwGoSub, "GoSub"},
    {kwReturn, "Return"},
    {kwFunction, "Function"},
    {kwSub, "Sub"},
    {kwCall, "Call"},
    {kwByVal, "ByVal"},
    {kwByRef, "ByRef"},
    {kwDeclare, "Declare"},
    {kwCommand, "Command"},
    {kwKey, "Key"},
    {kwAt, "At"},
    {kwEnable, "Enable"},
    {kwDisable, "Disable"},
    {kwOverflowCheck, "OverflowCheck"},
    {kwLog, "Log"},
    {kwExit, "Exit"},
    {kwOption, "Option"},
    {kwBase, "Base"},
    {kwExplicit, "Explicit"},
    {kwImplicit, "Implicit"},
    {kwATR, "ATR"},
    {kwATS, "ATS"},
    {kwApplicationID, "ApplicationID"},
    {kwLet, "Let"},
    {kwOn, "On"},
    {kwPolynomials, "Polynomials"},
    {kwDir, "Dir"},
    {kwFile, "File"},
    {kwMkDir, "MkDir"},
    {kwRmDir, "RmDir"},
    {kwChDir, "ChDir"},
    {kwCurDir, "CurDir"},
    {kwChDrive, "ChDrive"},
    {kwCurDrive, "CurDrive"},
    {kwOpen, "Open"},
    {kwKill, "Kill"},
    {kwRead, "Read"},
    {kwWrite, "Write"},
    {kwPrint, "Print"},
    {kwCls, "Cls"},
    {kwClose, "Close"},
    {kwAppend, "Append"},
    {kwBinary, "Binary"},
    {kwInput, "Input"},
    {kwOutput, "Output"},
    {kwRandom, "Random"},
    {kwAccess, "Access"},
    {kwShared, "Shared"},
    {kwLock, "Lock"},
    {kwUnlock, "Unlock"},
    {kwGetAttr, "GetAttr"},
    {kwSetAttr, "SetAttr"},
    {kwPut, "Put"},
    {kwGet, "Get"},
    {kwFreeFile, "FreeFile"},
    {kwSeek, "Seek"},
    {kwEOF, "EOF"},
    {kwLine, "Line"},
    {kwSpc, "Spc"},
    {kwTab, "Tab"},
    {kwName, "Name"},
    {kwReadOnly, "ReadOnly"},
    {kwWTX, "WTX"},
    {kwInKeyS, "InKey$"},
    {kwCardReader, "CardReader"},
    {kwCardInReader, "CardInReader"},
    {kwResetCard, "ResetCard"},
    {kwCloseCardReader, "CloseCardReader"},
    {kwEncryption, "Encryption"},
    {kwTimeS, "Time$"},
    {kwDES, "DES"},
    {kwCertificate, "Certificate"},
    {kwPcscCount, "PcscCount"},
    {kwPcscReader, "PcscReader"},
};

// Until EnterLoaderKeywords adds them, these words are not reserved, and a program may use them as
// ordinary names.
const KeywordPair kLoaderKeywords[] = {
    {kwLoader, "Loader"},
    {kwACR, "ACR"},
    {kwPrivilege, "Privilege"},
    {kwFlag, "Flag"},
};

// Words such as Create, Update and Delete are keywords only while sectionKeywordsOn is set;
// elsewhere ReadName skips this table and they stay free as names.
const KeywordPair kFileSectionKeywords[] = {
    {kwApplication, "Application"},
    {kwRef, "Ref"},
    {kwCreate, "Create"},
    {kwAlways, "Always"},
    {kwOnce, "Once"},
    {kwUpdate, "Update"},
    {kwNever, "Never"},
    {kwUsage, "Usage"},
    {kwAlgorithm, "Algorithm"},
    {kwExecute, "Execute"},
    {kwDelete, "Delete"},
    {kwGrant, "Grant"},
    {kwVerify, "Verify"},
    {kwExtAuth, "ExtAuth"},
    {kwSMEnc, "SMEnc"},
    {kwSMMac, "SMMac"},
    {kwSigned, "Signed"},
    {kwSecTrans, "SecTrans"},
    {kwLCSerialNumber, "LCSerialNumber"},
    {kwLCIndexedKey, "LCIndexedKey"},
    {kwLCBuildKey, "LCBuildKey"},
    {kwLCKey, "LCKey"},
    {kwLCPublicKey, "LCPublicKey"},
};

}  // namespace

void EnterKeywords(SymbolTables& symbols)
{
    // Clearing comes first because the loader keywords and declared global symbols share this
    // table with the main keywords. The section table and its sectionTableBuilt flag are left as
    // they are.
    BTreeClear(symbols.global);
    symbols.local = nullptr;
    symbols.sectionKeywordsOn = false;
    BTreeAddTable(symbols.global, symbols.arena, kMainKeywords, kMainKeywordCount);
}

void EnterLoaderKeywords(SymbolTables& symbols)
{
    // Adds to the global table without clearing it, so the main keywords stay valid beside these.
    BTreeAddTable(symbols.global, symbols.arena, kLoaderKeywords,
                  static_cast<int>(sizeof kLoaderKeywords / sizeof kLoaderKeywords[0]));
}

void EnterFileSectionKeywords(SymbolTables& symbols)
{
    // The table is built on the first entry only; later entries just set the flag, so the same
    // words are not added twice.
    if (!symbols.sectionTableBuilt) {
        BTreeAddTable(symbols.section, symbols.arena, kFileSectionKeywords,
                      static_cast<int>(sizeof kFileSectionKeywords / sizeof kFileSectionKeywords[0]));
        symbols.sectionTableBuilt = true;
    }
    symbols.sectionKeywordsOn = true;
}

void LeaveFileSectionKeywords(SymbolTables& symbols)
{
    // Only the lookup is switched off; the table keeps its contents for the next section.
    symbols.sectionKeywordsOn = false;
}

std::vector<const char*> KeywordSpellings()
{
    // The main words come first, then the loader words; the file-section words are left out. The
    // pointers refer to string literals, so they stay valid after the vector is gone.
    std::vector<const char*> spellings;
    for (const KeywordPair& k : kMainKeywords) spellings.push_back(k.spelling);
    for (const KeywordPair& k : kLoaderKeywords) spellings.push_back(k.spelling);
    return spellings;
}

}  // namespace compiler

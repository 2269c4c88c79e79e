// The compiler's reader of card configuration files: the machine model of a Sorvik card.
#include "compiler/front/RunTime.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "crypto/ConfigurationFields.h"
#include "crypto/ConfigurationFile.h"
#include "errors/Errors.h"

namespace compiler {

using cardcomm::FileException;
namespace field = crypto::configfield;

namespace {

// Reads the EEPROM-data section that follows the code section, when the file has one, and checks
// its signature, as the card reads it. The bytes are dropped: none of our configurations gives
// the compiler an EEPROM image, so the program's image starts from erased EEPROM and the card
// takes these bytes from the configuration itself.
void VerifyEepromData(FILE* file)
{
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0)
        throw FileException(cardcomm::feReadError);
    const bool hasSection = std::ftell(file) > here;
    if (std::fseek(file, here, SEEK_SET) != 0)
        throw FileException(cardcomm::feReadError);
    if (!hasSection)
        return;
    crypto::ConfigurationEepromData data(nullptr, SIZE_MAX);
    uint8_t scratch[4096];
    uint32_t address = 0, length = 0;
    for (bool more = data.FirstBlock(file, address, length); more; more = data.NextBlock(address, length)) {
        for (uint32_t done = 0; done < length;) {
            const uint32_t piece = std::min<uint32_t>(length - done, sizeof scratch);
            data.ReadBlock(scratch, piece);
            done += piece;
        }
    }
    data.VerifySignature();
}

}  // namespace

void ReadCardConfiguration(FILE* file, MachineDescription& machine, CardConfiguration& out)
{
    crypto::ConfigurationDescription d;
    d.Read(file);
    crypto::ConfigurationCode code(nullptr, 0);
    code.Verify(file);
    VerifyEepromData(file);

    const uint32_t type = d.Field(field::kVmType);
    const uint32_t version = d.Field(field::kVersion);
    // A multi-application configuration selects the built-in application model; the caller
    // replaces the description, so only the type is taken from the file.
    if (type == mtPluvane) {
        machine.type = mtPluvane;
        out = CardConfiguration{};
        return;
    }
    const bool typeTaken = (type == mtAmbrel && version >= 12) || type == mtSorvik4 || type == mtSorvik5 ||
                           type == mtSorvik7;
    const uint32_t start = d.Field(field::kEepromStart), last = d.Field(field::kEepromLast);
    if (!typeTaken || version > 0xFF || last < start || last > 0xFFFE)
        throw FileException(cardcomm::feBadVQFile);

    // The card operating system follows the design of the Ambrel cards: their model, with the
    // configuration's own values.
    const MachineModel* base = pcode::FindMachineModel(mtAmbrel, 9);
    if (base == nullptr)
        throw FileException(cardcomm::feBadVQFile);
    auto data = std::make_shared<ConfigurationModelData>();
    data->name = d.typeText;
    data->chip = d.text2.substr(0, d.text2.find('\0'));
    data->defaultAtr = d.text3.substr(0, d.text3.find('\0'));
    for (const auto& record : d.records) {
        auto word = [&](size_t i) {
            const uint8_t* p = record.bytes.data() + 4 * i;
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        };
        if (word(0) > 0xFFFF || word(1) > pcode::svInteger || word(2) > 1 || record.text.empty())
            throw FileException(cardcomm::feBadVQFile);
        data->variableNames.push_back(record.text.substr(0, record.text.find('\0')));
        data->variables.push_back({word(0), word(1), word(2), {}});
    }
    for (size_t i = 0; i < data->variables.size(); ++i)
        data->variables[i].name = data->variableNames[i];

    MachineModel& model = machine;
    model = *base;
    model.name = data->name;
    model.chip = data->chip;
    model.type = static_cast<MachineType>(type);
    model.version = static_cast<uint8_t>(version);
    model.protocols = d.fixedPart[field::kProtocols];
    model.defaultProtocols = d.fixedPart[field::kDefaultProtocols];
    model.voltageClasses = d.fixedPart[field::kVoltageClasses];
    model.defaultAtr = data->defaultAtr;
    model.ramBottom = d.Field(field::kRamBottom) & 0xFFFF;
    model.ramTop = d.Field(field::kRamTop) & 0xFFFF;
    model.eepromStart = start;
    model.eepromEnd = last;
    model.ramDataOffset = d.Field(field::kRamDataOffset) & 0xFFFF;
    model.minimumStack = d.Field(field::kMinimumStack) & 0xFFFF;
    model.eepsysSize = d.Field(field::kEepsysSize) & 0xFFFF;
    model.algorithms = d.Field(field::kAlgorithms);
    model.algorithmByte = d.fixedPart[field::kAlgorithmByte];
    model.fileSystem = d.Field(field::kFileSystem);
    model.optionByte = d.fixedPart[field::kOptionByte];
    model.floatingPoint = d.fixedPart[field::kFloatingPoint];
    model.floatText = d.fixedPart[field::kFloatText];
    model.keyOptions = d.fixedPart[field::kKeyOptions];
    model.systemVariables = data->variables;
    // Cards of our own operating system carry no certified libraries, no built-in conversion
    // code and no fixed-address windows.
    model.certificationCount = 0;
    model.certificationList = {};
    model.conversionCode = false;
    model.atWindows = {};
    model.builtInAtWindows = false;
    if (model.fileSystem > pcode::fsPluvane || model.ramBottom > model.ramTop)
        throw FileException(cardcomm::feBadVQFile);
    machine.configurationData = std::move(data);
    out = CardConfiguration{};
    out.eepromStart = start;
}

}  // namespace compiler

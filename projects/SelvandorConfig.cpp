/*
 * Gives project targets their names, compiler options and order. A built-in target is checked
 * against the compiler's machine table, while a file target is parsed from its file name. Both
 * constructors return early when that check fails, leaving the member defaults that make IsValid
 * false. Compare ranks two configurations by version, and SortConfigs applies it to a whole list.
 */
#include "projects/SelvandorConfig.h"

#include "pcode/MachineModel.h"

namespace projects {

namespace {

// The card families whose built-in targets the catalogue offers, with the compiler's machine
// type of each (the major version names the family: 1 Lumet, 3 Ambrel).
struct BuiltInFamily {
    int major;
    pcode::MachineType machineType;
    ConfigTypeEnum configType;
};
constexpr BuiltInFamily kBuiltInFamilies[] = {
    {1, pcode::mtLumet, ctLumet},
    {3, pcode::mtAmbrel, ctAmbrel},
};

// Null for a major version outside the table, which the constructor below turns into an invalid
// configuration.
const BuiltInFamily* FamilyOfMajor(int major)
{
    for (const auto& family : kBuiltInFamilies)
        if (family.major == major) return &family;
    return nullptr;
}

// Minor versions stop at five digits, so that aligning two of them never overflows.
constexpr int kMinorLimit = 100000;
constexpr int kMaxNamePart = 5;  // characters of a sub-version and of a revision

// Accepts ASCII digits only, unlike QChar::isDigit, so that subtracting '0' gives 0 to 9.
bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

}  // namespace

QString SelvandorConfig::ConfigTypeName(int configType)
{
    switch (configType) {
    case ctTerminal: return QStringLiteral("Terminal");
    case ctLumet: return QStringLiteral("Lumet Selvandor");
    case ctAmbrel: return QStringLiteral("Ambrel Selvandor");
    case ctSorvik: return QStringLiteral("Sorvik Selvandor");
    case ctPluvane: return QStringLiteral("Pluvane Selvandor");
    default: return QStringLiteral("Unknown Type");
    }
}

QString SelvandorConfig::ConfigName() const
{
    if (ConfigType() == ctTerminal) return QStringLiteral("Terminal");
    return ConfigTypeName() + u' ' + ShortName();
}

int SelvandorConfig::Compare(const SelvandorConfig* a, const SelvandorConfig* b)
{
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    if (a->MajorVersion() != b->MajorVersion()) return a->MajorVersion() - b->MajorVersion();
    int minorA = a->MinorVersion();
    int minorB = b->MinorVersion();
    // A minor version of 0 has no leading digit to align and is compared as it is.
    if (minorA > 0 && minorB > 0) {
        // Align on the leading digit: 3.5 against 3.31 compares 50 with 31.
        for (int d = 10000; d >= 1; d /= 10) {
            const bool bigA = minorA / d != 0;
            const bool bigB = minorB / d != 0;
            // Skips places that neither number reaches. At the highest place reached by both,
            // nothing is scaled, so 31 and 35 compare directly.
            if (!bigA && !bigB) continue;
            // The shorter number is below d, and d is at most 10000, so the product stays under
            // 100000000 and fits an int.
            if (bigA && !bigB) minorB *= d;
            if (bigB && !bigA) minorA *= d;
            break;
        }
    }
    if (minorA != minorB) return minorA - minorB;
    // Letter case is ignored, and an empty sub-version sorts first: 5.5 comes before 5.5J.
    const int sub = QString::compare(a->SubVersion().toUpper(), b->SubVersion().toUpper());
    if (sub != 0) return sub;
    const QString revisionA = a->Revision().toUpper();
    const QString revisionB = b->Revision().toUpper();
    // A configuration without a revision sorts before those that have one, although later
    // revisions precede earlier ones.
    if (revisionA.isEmpty() || revisionB.isEmpty())
        return (revisionA.isEmpty() ? 0 : 1) - (revisionB.isEmpty() ? 0 : 1);
    // Later revisions sort first.
    return -QString::compare(revisionA, revisionB);
}

BuiltInSelvandorConfig::BuiltInSelvandorConfig(QObject* parent)
    : SelvandorConfig(parent), configType_(ctTerminal), compilerOption_(QStringLiteral("-CT")),
      shortName_(QStringLiteral("Terminal"))
{
}

BuiltInSelvandorConfig::BuiltInSelvandorConfig(int major, int minor, QObject* parent)
    : SelvandorConfig(parent), shortName_(QStringLiteral("Invalid"))
{
    // The range test precedes the table lookup, so the minor version is known to fit the uint8_t
    // it is cast to.
    const BuiltInFamily* family = FamilyOfMajor(major);
    // The compiler selects these targets with "-C<major>.<minor>", one digit of minor version.
    if (!family || minor < 1 || minor > 9 ||
        !pcode::FindMachineModel(family->machineType, static_cast<uint8_t>(minor)))
        return;
    major_ = major;
    minor_ = minor;
    configType_ = family->configType;
    const QString version = QString::number(major) + u'.' + QString::number(minor);
    compilerOption_ = QStringLiteral("-C") + version;
    shortName_ = QStringLiteral("VQ") + version;
}

QList<QPair<int, int>> BuiltInSelvandorConfig::BuiltInVersions()
{
    QList<QPair<int, int>> versions;
    for (const pcode::MachineModel& model : pcode::MachineTable) {
        for (const auto& family : kBuiltInFamilies) {
            if (model.type != family.machineType) continue;
            // Asking the constructor keeps this list in step with what it accepts; a table version
            // above 9, for example, is left out.
            const BuiltInSelvandorConfig probe(family.major, model.version);
            if (probe.IsValid()) versions.append({family.major, int(model.version)});
        }
    }
    return versions;
}

// Reads one major digit, the minor digits, an optional sub-version, an optional "_" with a
// revision, and the extension. "vq312b_2.mcf" gives 3, 12, "B", "2" and Pluvane. The parts are
// reset at the start and filled only on success, so a failure leaves defaults.
bool FileSelvandorConfig::ParseFileName(const QString& fileName, NameParts& parts)
{
    parts = NameParts{};
    // Makes the match independent of letter case and stores the parts in upper case.
    const QString name = fileName.toUpper();
    const qsizetype length = name.size();
    if (length < 4 || name[0] != u'V' || name[1] != u'Q' || !IsDigit(name[2]) || !IsDigit(name[3]))
        return false;
    int major = name[2].unicode() - u'0';
    int minor = name[3].unicode() - u'0';
    QString subVersion, revision;
    qsizetype i = 4;
    for (;;) {
        // The name ended before a dot was found, so there is no extension.
        if (i >= length) return false;
        const QChar c = name[i];
        if (c == u'_') {
            // The revision runs to the next dot and may hold any characters, or none.
            const qsizetype dot = name.indexOf(u'.', i + 1);
            if (dot < 0 || dot - (i + 1) > kMaxNamePart) return false;
            revision = name.mid(i + 1, dot - (i + 1));
            i = dot + 1;
            break;
        }
        if (c == u'.') {
            ++i;
            break;
        }
        // Digits extend the minor version only until the sub-version starts: in "VQ55J2.VQF" the
        // minor version is 5 and the sub-version "J2".
        if (IsDigit(c) && subVersion.isEmpty()) {
            minor = minor * 10 + (c.unicode() - u'0');
            if (minor >= kMinorLimit) return false;
        } else {
            if (subVersion.size() == kMaxNamePart) return false;
            subVersion += c;
        }
        ++i;
    }
    // Everything after the first dot counts, so "VQ55.OLD.VQF" is refused.
    const QString extension = name.mid(i);
    // Only the VQF extension also looks at the major version: 3 gives Ambrel, 4 gives Sorvik.
    ConfigTypeEnum configType;
    if (extension == u"MCF")
        configType = ctPluvane;
    else if (extension == u"VQF")
        configType = major <= 3 ? ctAmbrel : ctSorvik;
    else
        return false;
    parts.major = major;
    parts.minor = minor;
    parts.subVersion = subVersion;
    parts.revision = revision;
    parts.configType = configType;
    return true;
}

FileSelvandorConfig::FileSelvandorConfig(const QFileInfo& file, QObject* parent)
    : SelvandorConfig(parent), file_(file)
{
    NameParts parts;
    // An invalid object still keeps the file it was given, so ConfigFile can name it.
    if (!ParseFileName(file.fileName(), parts)) return;
    major_ = parts.major;
    minor_ = parts.minor;
    subVersion_ = parts.subVersion;
    revision_ = parts.revision;
    configType_ = parts.configType;
    // A dot separates the numbers here though the file name has none: "VQ55J_I.VQF" gives the key
    // "VQ5.5J" and the short name "VQ5.5J REV I".
    versionKey_ = QStringLiteral("VQ") + QString::number(major_) + u'.' + QString::number(minor_) +
                  subVersion_;
    shortName_ = versionKey_;
    if (!revision_.isEmpty()) shortName_ += QStringLiteral(" REV ") + revision_;
    // This consults the file system to resolve links, and gives an empty text when the file does
    // not exist.
    QString path = file.canonicalFilePath();
    path.replace(u'\\', u'/');
    compilerOption_ = QStringLiteral("-CF") + path;
}

void SortConfigs(QList<const SelvandorConfig*>& configs)
{
    // Exchanges of neighbours only, so equal configurations keep their order. The pass count is
    // bounded: the minor-version alignment is not a strict order for every set of names, and a
    // list of odd names must not keep the sort going.
    const qsizetype count = configs.size();
    // A consistent order needs at most count - 1 exchanging passes, so the bound never cuts such a
    // sort short. An empty list leaves after the first pass.
    for (qsizetype pass = 0; pass <= count; ++pass) {
        bool exchanged = false;
        for (qsizetype i = 1; i < count; ++i) {
            if (SelvandorConfig::Compare(configs[i], configs[i - 1]) < 0) {
                configs.swapItemsAt(i, i - 1);
                exchanged = true;
            }
        }
        if (!exchanged) break;
    }
}

}  // namespace projects

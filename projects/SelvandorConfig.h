// Card configurations: what a project targets. The terminal machine and the card operating
// systems built into the compiler are BuiltInSelvandorConfig objects; a card configuration file
// (.vqf, .mcf) is a FileSelvandorConfig, which takes everything it knows from the file's name
// and never opens the file. The catalogue (projects/ConfigCatalogue.h) creates and keeps them.
#pragma once

#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QString>

namespace projects {

// The family of a configuration.
enum ConfigTypeEnum : int {
    ctInvalid = 0,
    ctTerminal = 1,
    ctLumet = 2,
    ctAmbrel = 3,
    ctSorvik = 4,
    ctPluvane = 5,  // multi-application cards
};

class SelvandorConfig : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString CompilerOption READ CompilerOption CONSTANT)
    Q_PROPERTY(const QFileInfo* ConfigFile READ ConfigFile CONSTANT)
    Q_PROPERTY(projects::ConfigTypeEnum ConfigType READ ConfigType CONSTANT)
    Q_PROPERTY(QString ConfigName READ ConfigName CONSTANT)
    Q_PROPERTY(QString ConfigTypeName READ ConfigTypeName CONSTANT)
    Q_PROPERTY(QString ShortName READ ShortName CONSTANT)
    Q_PROPERTY(int MajorVersion READ MajorVersion CONSTANT)
    Q_PROPERTY(int MinorVersion READ MinorVersion CONSTANT)
    Q_PROPERTY(QString SubVersion READ SubVersion CONSTANT)
    Q_PROPERTY(QString Revision READ Revision CONSTANT)
    Q_PROPERTY(bool IsValid READ IsValid CONSTANT)
    Q_PROPERTY(bool IsBuiltInType READ IsBuiltInType CONSTANT)

public:
    explicit SelvandorConfig(QObject* parent = nullptr) : QObject(parent) {}
    ~SelvandorConfig() override = default;

    virtual bool IsBuiltInType() const = 0;
    // The compiler option that selects this target ("-CT", "-C3.1", "-CF<path>").
    virtual QString CompilerOption() const = 0;
    // The configuration file; null for built-in configurations.
    virtual const QFileInfo* ConfigFile() const { return nullptr; }
    virtual ConfigTypeEnum ConfigType() const = 0;
    // The version as shown, with " REV " and the revision when there is one.
    virtual QString ShortName() const = 0;
    // The version without the revision: the grouping key of the configuration trees.
    virtual QString VersionKey() const = 0;
    virtual QString Revision() const { return {}; }
    virtual int MajorVersion() const = 0;
    virtual int MinorVersion() const = 0;
    virtual QString SubVersion() const { return {}; }

    // "Unknown Type", "Terminal", "Lumet Selvandor", ... ("Unknown Type" for any other value).
    static QString ConfigTypeName(int configType);
    QString ConfigTypeName() const { return ConfigTypeName(ConfigType()); }
    // "Terminal" for the terminal; otherwise the family name, a space and the short name.
    QString ConfigName() const;
    bool IsValid() const { return ConfigType() != ctInvalid; }

    // Negative, zero or positive as a sorts before, with or after b: by major version, aligned
    // minor version, sub-version, then revision (later revisions first). The family is not
    // compared. A null configuration sorts before every other; two nulls are equal.
    static int Compare(const SelvandorConfig* a, const SelvandorConfig* b);
};

// The terminal configuration, or one of the card operating systems built into the compiler.
class BuiltInSelvandorConfig : public SelvandorConfig {
    Q_OBJECT
public:
    // The terminal configuration.
    explicit BuiltInSelvandorConfig(QObject* parent = nullptr);
    // The built-in card configuration major.minor; a pair the compiler does not offer gives an
    // invalid configuration (ConfigType 0, short name "Invalid").
    BuiltInSelvandorConfig(int major, int minor, QObject* parent = nullptr);

    bool IsBuiltInType() const override { return true; }
    QString CompilerOption() const override { return compilerOption_; }
    ConfigTypeEnum ConfigType() const override { return configType_; }
    QString ShortName() const override { return shortName_; }
    QString VersionKey() const override { return shortName_; }
    int MajorVersion() const override { return major_; }
    int MinorVersion() const override { return minor_; }

    // The major.minor pairs that the compiler's built-in card targets offer, in the order of
    // its machine table (the terminal not included).
    static QList<QPair<int, int>> BuiltInVersions();

private:
    int major_ = 0;
    int minor_ = 0;
    ConfigTypeEnum configType_ = ctInvalid;
    QString compilerOption_;
    QString shortName_;
};

// A configuration named by a card configuration file.
class FileSelvandorConfig : public SelvandorConfig {
    Q_OBJECT
public:
    // Fills everything from the file's name; a name outside the grammar gives an invalid
    // configuration.
    explicit FileSelvandorConfig(const QFileInfo& file, QObject* parent = nullptr);

    bool IsBuiltInType() const override { return false; }
    QString CompilerOption() const override { return compilerOption_; }
    const QFileInfo* ConfigFile() const override { return &file_; }
    ConfigTypeEnum ConfigType() const override { return configType_; }
    QString ShortName() const override { return shortName_; }
    QString VersionKey() const override { return versionKey_; }
    QString Revision() const override { return revision_; }
    int MajorVersion() const override { return major_; }
    int MinorVersion() const override { return minor_; }
    QString SubVersion() const override { return subVersion_; }

    // The parts of a configuration file name ("VQ55J_I.VQF": 5, 5, "J", "I", Sorvik); false
    // when the name (without folder) does not follow the grammar.
    struct NameParts {
        int major = 0;
        int minor = 0;
        QString subVersion;
        QString revision;
        ConfigTypeEnum configType = ctInvalid;
    };
    static bool ParseFileName(const QString& fileName, NameParts& parts);

private:
    int major_ = 0;
    int minor_ = 0;
    QString subVersion_;
    QString revision_;
    QString shortName_ = QStringLiteral("Invalid");
    QString versionKey_;
    QString compilerOption_;
    ConfigTypeEnum configType_ = ctInvalid;
    QFileInfo file_;
};

// Sorts into ascending Compare order; equal configurations keep their order.
void SortConfigs(QList<const SelvandorConfig*>& configs);

}  // namespace projects

// A card project (.vqc): the card configuration the compiler targets, the compiler options of
// each application (one for an ordinary card, one per application for a multi-application
// Pluvane card), the life-cycle state for downloads, the readers of the simulated and the real
// card, and the simulated card's memory saved from one debugger run to the next.
//
// Every accessor holds the project lock except the saved-memory operations, which have a lock of
// their own, and ConfigType.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>

#include <cstdint>

#include "projects/BaseProject.h"

namespace projects {

enum SelvandorState { stateLoad = 1, statePers = 2, stateTest = 3, stateRun = 4 };

class CardProject : public BaseProject {
    Q_OBJECT
public:
    explicit CardProject(QObject* parent = nullptr);
    CardProject(const QFileInfo& projectFile, QObject* parent = nullptr);
    ~CardProject() override;

    static QString FileFilter();
    static QString CaptionFormat();

    void Reset() override;
    int Compile(ApplicationSettings* settings, QObject* parent, bool debug, QByteArray& standardOutput,
                QByteArray& standardError, int& exitCode) override;
    QStringList ListSourceFiles(ApplicationSettings* settings) override;
    ConfigTypeEnum ConfigType() const override;
    bool IsPluvane() const override;
    bool IsUpToDate(ApplicationSettings* settings) override;
    bool ReadIni(IniFile& file) override;
    bool WriteIni(IniFile& file) override;
    QString GetFileFilter() const override { return FileFilter(); }
    QString GetCaption() const override;

    int ApplicationCount() const;
    // Null for an index out of range.
    ApplicationSettings* Application(int index) const;
    ApplicationSettings* AddApplication();
    void RemoveApplication(int index);
    void MoveApplication(int from, int to);
    int IndexOfApplication(const ApplicationSettings* settings) const;

    int CardState() const;
    void SetCardState(int state);
    int VirtualReader() const;
    void SetVirtualReader(int reader);
    int ComPort() const;
    void SetComPort(int reader);
    bool NoStateWarning() const;
    void SetNoStateWarning(bool noWarning);

    void GetEeprom(uint32_t& startCrc, uint32_t& maskCrc, QByteArray& bytes) const;
    // Equal bytes change nothing, not even the CRCs.
    void SetEeprom(uint32_t startCrc, uint32_t maskCrc, const QByteArray& bytes);
    // Empties the bytes; the CRCs stay and the project is not marked modified.
    void ClearEeprom();

    bool IsBuiltInTarget() const;
    QString TargetShortName() const;
    QString TargetVersionKey() const;
    // Null without target or for a built-in configuration.
    const QFileInfo* TargetConfigFile() const;

protected:
    QString ProposedFileName() const override;

private:
    bool ReadTarget(const IniFile& file);
    bool ReadState(const IniFile& file);
    bool ReadReaders(const IniFile& file);
    bool ReadDownload(const IniFile& file);
    bool ReadSavedMemory(const IniFile& file);
    bool ReadApplications(const IniFile& file);
    void DeleteApplications();

    QList<ApplicationSettings*> applications_;
    int cardState_ = stateTest;
    int virtualReader_ = 201;
    int physicalReader_ = 100;
    bool noStateWarning_ = false;

    mutable QMutex eepromMutex_;
    uint32_t startCrc_ = 0;
    uint32_t maskCrc_ = 0;
    QByteArray eeprom_;
};

// Gives the project its default target: the newest Sorvik configuration of VQ7.4 (else VQ7.5,
// VQ5.5 or the first version), or the built-in Ambrel VQ3.9 without Sorvik configurations.
void SetDefaultCardTarget(BaseProject& project);

}  // namespace projects

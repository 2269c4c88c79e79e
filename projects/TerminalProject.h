// A terminal project (.vqt): the terminal program's compiler options, the reader number it starts
// with, an optional log file of the card traffic, its parameters, whether its EEPROM data is saved
// when it ends, and the kind of reader on each of the serial ports COM1 to COM4.
//
// Every accessor holds the project lock and returns a copy.
#pragma once

#include "projects/BaseProject.h"

namespace projects {

// The reader kind of one COM port; file words "Real", "Auto", "Virtual".
enum ReaderMode { readerReal = 0, readerAuto = 1, readerVirtual = 2 };

class TerminalProject : public BaseProject {
    Q_OBJECT
public:
    // Program settings at once; no watch list.
    explicit TerminalProject(QObject* parent = nullptr);
    // The same, with an empty watch list.
    TerminalProject(const QFileInfo& projectFile, QObject* parent = nullptr);
    ~TerminalProject() override;

    static QString FileFilter();
    static QString CaptionFormat();

    void Reset() override;
    int Compile(ApplicationSettings* settings, QObject* parent, bool debug, QByteArray& standardOutput,
                QByteArray& standardError, int& exitCode) override;
    ConfigTypeEnum ConfigType() const override { return ctTerminal; }
    bool IsUpToDate(ApplicationSettings* settings) override;
    bool ReadIni(IniFile& file) override;
    bool WriteIni(IniFile& file) override;
    QString GetFileFilter() const override { return FileFilter(); }
    QString GetCaption() const override;
    // The program's source files as the compiler reports them.
    virtual QStringList ListProgramSourceFiles(ApplicationSettings* settings);

    // The program settings; null after a reset until the file is read.
    ApplicationSettings* Application() const;
    int ComPort() const;
    void SetComPort(int port);
    bool HasLogFile() const;
    QFileInfo LogFile() const;
    void SetLogFile(const QFileInfo& file);
    void ClearLogFile();
    QString Parameters() const;
    void SetParameters(const QString& parameters);
    bool SaveEeprom() const;
    void SetSaveEeprom(bool save);
    // Ports 1 to 4; Auto for any other number.
    int ReaderMode(int port) const;
    // Ports 1 to 4; other numbers are ignored.
    void SetReaderMode(int port, int mode);

protected:
    QString ProposedFileName() const override;

private:
    void SetDefaults();
    bool ReadProgramSection(const IniFile& file);
    bool ReadReadersSection(const IniFile& file);

    ApplicationSettings* program_ = nullptr;
    int comPort_ = 100;
    QFileInfo logFile_;
    QString parameters_;
    bool saveEeprom_ = false;
    int readerModes_[4] = {readerAuto, readerAuto, readerAuto, readerAuto};
    bool noLogFile_ = true;
};

}  // namespace projects

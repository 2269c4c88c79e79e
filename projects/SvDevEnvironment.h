// The process-wide environment of the GUI programs: the install, data and examples folders, the
// folder of the last file dialog, the registry values VQINC, VQPORT and VQZOOM (HKEY_CURRENT_USER
// "Software\Velmora\SelvandorV7"), the include folders, the card readers a project can choose
// and the catalogue of card configurations.
//
// Everything is set up once per process, on the first call that needs it while a Qt application
// object exists, under one lock, and kept for the life of the process: later changes of VQINC,
// VQCONFIG, the configuration folders or the attached readers are seen by a new process only.
// Before the application object exists, the operations give empty data. Getters return copies.
//
// The file dialogs go through FileDialogs, which the Widgets side of a program installs; this
// layer needs Qt Core only.
#pragma once

#include "projects/ConfigCatalogue.h"
#include "projects/SelvandorConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace projects {

// One selectable card reader: 1-4 serial ports, 100 the default PC/SC reader, 101 and up the
// PC/SC readers in list order, 201-204 simulated readers, 251-254 simulated contactless readers.
class ReaderInfo : public QObject {
    Q_OBJECT
public:
    ReaderInfo(int number, const QString& name, bool isVirtual, QObject* parent = nullptr);
    // Copies have no parent.
    ReaderInfo(const ReaderInfo& other);
    ReaderInfo& operator=(const ReaderInfo& other);

    int Number() const { return number_; }
    QString Name() const { return name_; }
    // "COM" and the number, then ": " and the name when the name is not empty.
    QString Text() const { return text_; }
    bool IsVirtual() const { return virtual_; }

private:
    int number_;
    QString name_;
    QString text_;
    bool virtual_;
};

using ReaderList = QList<ReaderInfo>;

// The three reader lists in the order the environment offers them.
struct ReaderLists {
    ReaderList all;
    ReaderList physical;
    ReaderList virtualReaders;
};

// What the reader lists need of the PC/SC service: the number n of readers (raising anything on
// failure) and the name table, 0 the default reader and 1..n the readers in list order.
struct PcscReaderSource {
    std::function<int()> initReaderList;
    std::function<QString(int)> readerName;
};
// The PC/SC service of the card communication library.
PcscReaderSource LibraryPcscReaders();
// Serial ports COM1-COM4, the PC/SC readers (none when the source fails or finds none), the
// simulated readers 201-204 and the simulated contactless readers 251-254.
ReaderLists BuildReaderLists(const PcscReaderSource& pcsc);

// The dialogs behind NewFileDialog, OpenFileDialog and SaveFileDialog; each returns the chosen
// path, or an empty text when the user cancels. parent is the dialog's parent widget or null.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    virtual QString SaveFileName(QObject* parent, const QString& caption, const QString& start,
                                 const QString& filter) = 0;
    virtual QString OpenFileName(QObject* parent, const QString& caption, const QString& start,
                                 const QString& filter) = 0;
};

class SvDevEnvironment : public QObject {
    Q_OBJECT
public:
    // ---- Set-up and folders
    // The one-time set-up; does nothing before the Qt application object exists.
    static void Initialise();
    static bool IsInitialised();
    // The folder of the running program.
    static QDir InstallDir();
    // The folders of VQINC (registry value, else the environment variable), in order.
    static QList<QDir> IncludeDirs();
    // The per-user data folder, and "Velmora/SelvandorV7/Examples" below it (the data folder
    // itself when that cannot be made).
    static void InitFolders();
    static QDir DataDir();
    static QDir ExamplesDir();

    // ---- Last directory and file dialogs
    static QString LastDirectory();
    static void SetLastDirectory(const QString& path);
    static void SetLastDirectory(const QDir& folder);
    // The folder itself for a folder, else the folder the file lies in.
    static void SetLastDirectoryFromFile(const QFileInfo& file);
    static void SetLastDirectoryFromFile(const QFile& file);
    // Every backslash turned into "/".
    static QString ToSlashes(const QString& path);
    static QString SourceFileFilter();
    static QString SourceFileTitle();
    // captionPattern's "%1" becomes "New", "Open" or "Save". The chosen path with "/" only, or
    // an empty text when cancelled; a chosen path becomes the last directory.
    static QString NewFileDialog(QObject* parent, const QString& captionPattern,
                                 const QString& filter);
    static QString OpenFileDialog(QObject* parent, const QString& captionPattern,
                                  const QString& filter);
    static QString SaveFileDialog(QObject* parent, const QString& captionPattern,
                                  const QString& filter, const QString& proposedName);
    // The folder a save dialog starts in: the last directory and the proposed name.
    static QString SaveDialogStart(const QString& lastDirectory, const QString& proposedName);
    // Installs the dialogs (the Widgets side of a program); null removes them. Without dialogs
    // the dialog operations throw std::logic_error.
    static void SetFileDialogs(FileDialogs* dialogs);

    // ---- Registry values. Reads never fail (empty text or -1); writes raise
    // compiler::VQRegistryException.
    static QString GetVQINC();
    static bool SetVQINC(const QString& text);
    static int GetVQPORT();
    static bool SetVQPORT(int value);
    static int GetVQZOOM();
    static bool SetVQZOOM(int value);

    // ---- Readers
    static ReaderList PhysicalReaders();
    static ReaderList VirtualReaders();
    static ReaderList AllReaders();

    // ---- Catalogue of card configurations (projects/ConfigCatalogue.h)
    static QFileInfoList ConfigFiles();
    static const SelvandorConfig* TerminalConfig();
    static ConfigList AllConfigs();
    static ConfigList LumetConfigs();
    static ConfigList AmbrelConfigs();
    static ConfigList SorvikConfigs();
    static ConfigList PluvaneConfigs();
    static SelvandorConfigTree* LumetTree();
    static SelvandorConfigTree* AmbrelTree();
    static SelvandorConfigTree* SorvikTree();
    static SelvandorConfigTree* PluvaneTree();
    static QList<SelvandorConfigTree*> ConfigTrees();
    static SelvandorConfigTree* FindTree(int configType);
    static const ConfigList* FindVersion(int configType, const QString& versionKey);
    static const SelvandorConfig* FindConfig(int configType, const QString& versionKey,
                                             const QString& revision);
    static const SelvandorConfig* FindBuiltInConfig(const QString& name);
    static const SelvandorConfig* FindFileConfig(const QFileInfo& file);
};

}  // namespace projects

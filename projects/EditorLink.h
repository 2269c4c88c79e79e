// A GUI program's link to the editor that halvery hosts. The editor serves the director channel
// (guikit/KitChannels.h) under the name "SciTEHostedExtension"; this class finds it, starts
// halvery when it does not run, and sends it the director texts:
//
//   "open:%1"         open the file with the absolute path %1
//   "goto:%1"         put the cursor on line %1 of the current file
//   "goto:%1,%2"      ... on line %1, column %2
//   "menucommand:%1"  run the editor's menu command number %1
//   "director:%1"     hand %1 through the editor to halvery
//
// The link never ends a process: an editor that runs without halvery is reported, not killed.
// Every text waits for the editor's answer with a deadline, so an editor that takes a text and
// never answers cannot hang the caller. Texts travel as UTF-8, so that any file name arrives.
//
// The program's own director channel (Listen) takes the texts that other programs send it and
// passes them to OnDirectorMessage.
#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace guikit {
class DirectorClient;
class DirectorServer;
}  // namespace guikit

namespace projects {

// The single instance of halvery: its lock tells the other programs whether the environment runs.
inline constexpr char kHalveryInstance[] = "Velmora Halvery Mutex";
// The program started when the environment does not run, from the install folder.
inline constexpr char kHalveryProgram[] = "halvery";

// Where the link's messages go: the GUI programs show them through their prompt service, as
// message boxes with an OK button belonging to the link's window.
class EditorLinkMessages {
public:
    enum class Kind { warning, critical };
    virtual ~EditorLinkMessages() = default;
    virtual void Show(Kind kind, const QString& title, const QString& text) = 0;
};

class SciTEInterface {
public:
    // messages may be null (nothing is shown). installFolder is the folder that holds halvery;
    // empty means the folder of the running program, where the kit's programs lie together.
    explicit SciTEInterface(EditorLinkMessages* messages = nullptr, QString installFolder = {});
    virtual ~SciTEInterface();
    SciTEInterface(const SciTEInterface&) = delete;
    SciTEInterface& operator=(const SciTEInterface&) = delete;

    // True in the program that hosts the editor.
    virtual bool IsHost() const { return false; }
    // Whether the editor is reachable: the one known answers, or one is found.
    virtual bool Running();
    // Makes sure an editor inside a running halvery is reachable, starting halvery if needed.
    virtual bool Connect();
    // Asks the editor to come to the front; false when none is known. (The editor raises its
    // window itself when it opens a file or moves the cursor.)
    virtual bool Activate();
    // Sends "menucommand:%1" to the editor already found; does not connect first.
    virtual void MenuCommand(int id);
    // Connects, then sends "director:%1".
    virtual void DirectorCommand(const QString& text);
    // Director texts that this program receives on its own channel; the base ignores them.
    virtual bool OnDirectorMessage(const QString& command, const QString& argument);

    // Whether halvery runs (its single-instance lock is held by a live process).
    static bool HostRunning();
    // Looks for the editor: true when a live one answers its probe in time.
    bool FindEditor();
    // Sends one director text to the editor found before; with withSender the text is prefixed
    // with ":", this process's id and ":". The editor's answer, nothing when no editor is known
    // or none came in time.
    std::optional<bool> SendDirectorCommand(const QString& text, bool withSender = false);
    // Opens path in the editor and, for a line of 0 or more, puts the cursor there (column -1:
    // the line only). Starts halvery with the file when it does not run.
    bool ShowSourcePosition(const QString& path, int line, int column);
    // Serves this program's own director channel (guikit::DirectorChannelName of its pid).
    bool Listen(QString* error = nullptr);

    const QString& PendingFile() const { return pendingFile_; }
    const QString& InstallFolder() const { return installFolder_; }

protected:
    // Hands one text to the editor and returns its answer. The base sends it over the director
    // channel to the editor found before; the program that hosts the editor hands it over directly.
    virtual std::optional<bool> Deliver(const QString& text);
    void Report(EditorLinkMessages::Kind kind, const QString& title, const QString& text);
    void Disconnect();

private:
    EditorLinkMessages* messages_;
    QString installFolder_;
    QString pendingFile_;
    std::unique_ptr<guikit::DirectorClient> editor_;
    bool editorFound_ = false;
    std::unique_ptr<guikit::DirectorServer> own_;
};

}  // namespace projects

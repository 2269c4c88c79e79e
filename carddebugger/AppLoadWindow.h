// The application load window and the loader's message sink. Every load of applications onto a
// multi-application card, into the simulated card through reader 300 or into a card in a
// physical reader, reports through a LoaderMessage: command items at the top of the window's
// tree, the source lines of the load sequence under them, the loader's messages under those and
// the bytes exchanged with the card at the bottom. The main window creates one AppLoadWindow at
// start and every load reuses it. Everything here runs in the GUI thread; each report processes
// pending events, so the window's Cancel button works while a load runs.
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <string>

#include "DbgLib/SourceFiles.h"
#include "carddebugger/DownloadException.h"
#include "machine/AppLoaderMessage.h"

class QCloseEvent;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace carddbg {

// The byte lines of card traffic: the prefix, then " %02X" per byte, " -" after every 8th byte of
// a line when more follow, a new line (starting with two spaces) after every 32nd byte when more
// follow. No bytes give the prefix alone.
QStringList ByteLines(const QString& prefix, const uint8_t* bytes, size_t length);

// A source line as the window shows it: trailing white space removed, each tab four spaces (a tab
// from the 295th character of the result on stays a tab), at most 299 characters.
QString SourceLineText(const QString& line);

class AppLoadWindow : public QDialog {
    Q_OBJECT
public:
    explicit AppLoadWindow(QWidget* parent = nullptr);
    ~AppLoadWindow() override;

    // True: a load runs (the button reads "Cancel"); false: it has ended (the button reads "OK"
    // and the window comes to the front).
    void SetBusy(bool busy);
    // Closes the source file; with clear also empties the tree, shows the window and forgets the
    // current items.
    void Reset(bool clear);
    void CloseSourceFile();
    void ScrollToBottom();

    // Set by the button while a load runs; the next report of the load stops it.
    bool CancelRequested() const { return cancel_; }
    bool Finished() const { return finished_; }

    QTreeWidget& Tree() { return *tree_; }
    QPushButton& Button() { return *button_; }

public slots:
    void AdjustWidth();
    void PushButtonClicked();

protected:
    // Closing the window while a load runs asks the load to stop instead of hiding it.
    void reject() override;

private:
    friend class LoaderMessage;

    // A new item under the parent (null: at the top level), in the colour (invalid: the default
    // one), the tree scrolled to it.
    QTreeWidgetItem* AddItem(QTreeWidgetItem* parent, const QString& text, const QColor& colour,
                             bool byteLine = false);
    void AddByteLines(const QString& prefix, const uint8_t* bytes, size_t length, const QColor& colour);

    FILE* source_ = nullptr;
    int sourceIndex_ = -1;
    bool cancel_ = false;
    bool finished_ = true;
    QTreeWidget* tree_ = nullptr;
    QPushButton* button_ = nullptr;
    QTreeWidgetItem* command_ = nullptr;
    QTreeWidgetItem* sourceLine_ = nullptr;
    QTreeWidgetItem* message_ = nullptr;
    QTreeWidgetItem* byteLine_ = nullptr;
    QFont byteFont_;
};

// The loader's sink that writes into an AppLoadWindow. Before each application the caller reads
// the application file's debug information into it (ReadFile), so that source positions show
// their lines. While it exists for a load it is the current message, which receives the card
// traffic of that load (CardTraffic).
class LoaderMessage : public machine::AppLoaderMessage {
public:
    // Makes itself the current message.
    explicit LoaderMessage(AppLoadWindow& window);
    // Stops being the current message.
    ~LoaderMessage() override;
    LoaderMessage(const LoaderMessage&) = delete;
    LoaderMessage& operator=(const LoaderMessage&) = delete;

    // The source-file table of the application file's debug information; an image without debug
    // data has none (its load shows no source lines). FileException for a file that cannot be read.
    void ReadFile(const std::string& path);

    void Command(const std::string& text) override;
    void SourcePosition(uint32_t file, uint32_t line, uint32_t offset) override;
    void Message(const std::string& text) override;
    void CommandBytes(const uint8_t* bytes, size_t length) override;
    void ResponseBytes(const uint8_t* bytes, size_t length) override;
    void Error(const std::string& text) override;

    // The card-traffic entry of loads: to the current message, dropped when there is none. The
    // reader number is not used.
    static void CardTraffic(int readerNumber, const uint8_t* bytes, int length, int kind);
    // The current message, or null.
    static LoaderMessage* Current();

private:
    void Atr(const uint8_t* bytes, size_t length);
    void CommandItem(const std::string& text, const QColor& colour);
    // Pending events, then DownloadException 0 when the window's Cancel was pressed.
    void Done();

    dbg::SourceFileReader info_;
    AppLoadWindow& window_;
    LoaderMessage* previous_ = nullptr;
};

}  // namespace carddbg

// The application loader dialog: loads the applications of a multi-application project onto
// cards in a physical reader, one card after another, through the process-wide application
// loader, with every command, source line and byte shown in the application load window. It
// chooses the reader, the card state after the load, whether the card is cleared first, whether
// several cards are loaded, and which compiled applications go onto the card. The download
// dialog hands a multi-application image to LoadApplications. Everything runs in the GUI thread.
#pragma once

#include <QDialog>
#include <QStringList>

#include <memory>

class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;

namespace machine {
class ApplicationLoader;
class ProcessorCardInterface;
}
namespace projects {
class CardProject;
}

namespace carddbg {

class AppLoadWindow;

// The application loader of the whole program (no reader open, reader number 0 at first); its
// readers are closed after every load.
machine::ApplicationLoader& ProcessApplicationLoader();

// How a load waits for the card in the physical reader: the insert/remove prompt of downloads.
class CardWaitPrompt {
public:
    virtual ~CardWaitPrompt() = default;
    // True at once when a card is in the reader; else prompts until one is inserted (true) or
    // the user cancels (false).
    virtual bool WaitForCard(machine::ProcessorCardInterface& card) = 0;
    // Prompts for the next card: waits for the card to go and another to come (true), or for the
    // user to end the series (false).
    virtual bool WaitForNextCard(machine::ProcessorCardInterface& card) = 0;
};

// The insert/remove prompt of the download dialog for a dialog that loads cards, placed below it.
std::unique_ptr<CardWaitPrompt> MakeInsertRemovePrompt(QDialog& owner);

class AppLoadDialog;

// The application-loader dialog of the card debugger's main window that the widget belongs to
// (made on first use): the download dialog hands a multi-application image to its
// LoadApplications. FatalError when the widget has no such main window.
AppLoadDialog& MainWindowApplicationLoader(QWidget* widget);

// Download to Real Card of a multi-application program: runs the application loader dialog of the
// main window that the widget belongs to; its modal result.
int RunApplicationLoaderDialog(QWidget* widget);

class AppLoadDialog : public QDialog {
    Q_OBJECT
public:
    AppLoadDialog(QWidget* parent, projects::CardProject& project, AppLoadWindow& window);
    ~AppLoadDialog() override;

    // Fills the list from the project's applications and runs the dialog; its modal result.
    int Execute();

    // Loads the application files (absolute paths, in order) into the card of the reader, then
    // sets the card state (2 PERS, 3 TEST, 4 RUN); with severalCards card after card, with
    // clearCard clearing each card first. True when at least one card was completed. A call while
    // another load runs does nothing and returns false.
    bool LoadApplications(const QStringList& files, int readerNumber, int state, bool severalCards,
                          bool clearCard);

    // Replaces the insert/remove prompt (made on the first Download otherwise).
    void SetCardPrompt(std::unique_ptr<CardWaitPrompt> prompt) { prompt_ = std::move(prompt); }

    QListWidget& AppList() { return *appList_; }
    QComboBox& ComPorts() { return *comPorts_; }
    QComboBox& CardStates() { return *cardStates_; }
    QCheckBox& ClearCard() { return *clearCard_; }
    QCheckBox& MultipleCards() { return *multipleCards_; }
    QPushButton& DownloadButton() { return *download_; }
    QPushButton& CancelButton() { return *cancel_; }

public slots:
    void DownloadButtonClicked();

private:
    // One card: true when it was completed, false when the load stopped quietly.
    bool LoadCard(machine::ApplicationLoader& loader, const QStringList& files, int readerNumber, int state,
                  bool first, bool clearCard);

    projects::CardProject& project_;
    AppLoadWindow& window_;
    std::unique_ptr<CardWaitPrompt> prompt_;
    QComboBox* comPorts_ = nullptr;
    QComboBox* cardStates_ = nullptr;
    QCheckBox* clearCard_ = nullptr;
    QCheckBox* multipleCards_ = nullptr;
    QListWidget* appList_ = nullptr;
    QPushButton* download_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace carddbg

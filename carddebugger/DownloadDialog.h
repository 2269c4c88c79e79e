// Download to Real Card: writes a compiled card program into a Selvandor card in a physical
// reader. The card's EEPROM is cleared in chunks, the image's write records are written, the
// card's CRCs are checked against the image's and the chosen card state is set, each command
// shown in a progress dialog; with Multiple cards the same image goes into one card after the
// other. Everything runs in the GUI thread: pending events are processed after each card command.
//
// The card is reached through DownloadCard, so that tests drive the dialog with a card of their
// own; SelvandorDownloadCard is the kit's card interface behind it.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "carddebugger/DownloadException.h"
#include "machine/ImageFileReader.h"
#include "machine/SelvandorInterface.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace projects {
class CardProject;
}
namespace projectwidgets {
class FileEditWidget;
}

namespace carddbg {

// The card operating system's commands that a download sends, and the reader they go through.
// Failures are cardcomm::CommsException with the status word.
class DownloadCard {
public:
    virtual ~DownloadCard() = default;
    virtual void SetReaderNumber(int number) = 0;
    virtual std::string ReaderName() = 0;
    virtual bool CardInserted() = 0;
    virtual void ResetCard() = 0;
    // The state (1 LOAD .. 4 RUN); text gets the card's version text, length its byte count.
    virtual int GetState(std::span<uint8_t> text, int32_t& length) = 0;
    virtual void SetState(int state) = 0;
    virtual void GetEepromSize(uint16_t& start, uint16_t& size) = 0;
    virtual void ClearEeprom(uint16_t address, uint16_t length) = 0;
    virtual void WriteEeprom(uint16_t address, std::span<const uint8_t> bytes) = 0;
    virtual uint16_t EepromCrc16(uint16_t address, uint16_t length) = 0;
    virtual void CloseAllReaders() = 0;
};

// The kit's card interface: it owns the readers it opens.
class SelvandorDownloadCard : public DownloadCard {
public:
    void SetReaderNumber(int number) override { card_.readerNumber = number; }
    std::string ReaderName() override { return card_.ReaderName(); }
    bool CardInserted() override { return card_.CardInserted(); }
    void ResetCard() override { card_.ResetCard(); }
    int GetState(std::span<uint8_t> text, int32_t& length) override { return card_.GetState(text, length); }
    void SetState(int state) override { card_.SetState(state); }
    void GetEepromSize(uint16_t& start, uint16_t& size) override { card_.GetEepromSize(start, size); }
    void ClearEeprom(uint16_t address, uint16_t length) override { card_.ClearEeprom(address, length); }
    void WriteEeprom(uint16_t address, std::span<const uint8_t> bytes) override { card_.WriteEeprom(address, bytes); }
    uint16_t EepromCrc16(uint16_t address, uint16_t length) override { return card_.EepromCrc16(address, length); }
    void CloseAllReaders() override { card_.CloseAllReaders(); }

private:
    machine::SelvandorInterface card_;
};

// The card type and minor version that a GET STATE answer's version text tells (as the card
// interface leaves it: a one-byte answer reads as the two bytes 1 1): two bytes give type 1
// (first byte 1) or 3 (first byte 2 or 3) with the second byte as minor version; a text of two
// letters, the major digit 3-7, a point and one or two digits gives that type and minor; anything
// else is type 255.
struct CardIdentity {
    int type = 255;
    int minor = 0;
};
CardIdentity IdentifyCard(std::span<const uint8_t> text);

// How an image and a card are named in the "Card Type Mismatch" message.
QString ImageDescription(int vmType, int version, const std::string& osText);
QString CardDescription(int type, int minor, std::span<const uint8_t> text);

// Physical reader list position <-> reader number, for a list of `count` entries: positions 0-3
// are COM1-COM4, 4 onwards PC/SC readers 100 onwards; anything else reader 1 / position 0.
int ReaderNumberOfPosition(int position, int count);
int PositionOfReaderNumber(int number, int count);

// Lays a companion dialog out once off screen, then moves it to the height y (its x stays).
void PlaceCompanion(QDialog* dialog, int y);

// The message of an image file error code.
QString ImageFileErrorText(int code);

// The EEPROM chunk that one CLEAR EEPROM covers on a card of that type and minor version.
int ClearChunkSize(int cardType, int minor);

class DownloadProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit DownloadProgressDialog(QWidget* parent);
    void SetReaderText(const QString& text);

    QLabel* readerNameLabel;
    QLabel* commandLabel;
    QProgressBar* progressBar;
    QPushButton* cancelButton;
    bool cancelRequest = false;

protected:
    // Closing the window mid-download is a cancel request; the window stays until the download
    // stops.
    void closeEvent(QCloseEvent* event) override;
};

class InsertRemoveDialog : public QDialog {
    Q_OBJECT
public:
    explicit InsertRemoveDialog(QWidget* parent);

    // True when a card is in the reader, at once or after the prompt; false when cancelled.
    bool WaitForCard(const std::function<bool()>& cardInserted);
    bool WaitForCard(DownloadCard& card);
    bool WaitForCard(machine::ProcessorCardInterface& card);
    // Waits for the card to be taken out and the next one put in; false from the Done button.
    bool WaitForNextCard(const std::function<bool()>& cardInserted);
    bool WaitForNextCard(DownloadCard& card);
    bool WaitForNextCard(machine::ProcessorCardInterface& card);

    QLabel* promptLabel;
    QPushButton* cancelButton;
    bool cancelled = false;

public slots:
    void Cancel();
    // Escape and the window's close button cancel the wait.
    void reject() override { Cancel(); }

private:
    void Prompt(const QString& title, const QString& text, const QString& button);
    // Processes events, waits 100 ms and processes events again; true when cancelled.
    bool PollStep();
};

class WarnStateRunDialog : public QDialog {
    Q_OBJECT
public:
    explicit WarnStateRunDialog(QWidget* parent);

    QLabel* warningIcon;
    QLabel* warningLabel;
    QCheckBox* suppressCheckBox;
};

class DownloadDialog : public QDialog {
    Q_OBJECT
public:
    using DownloadException = carddbg::DownloadException;

    // A null card gives the kit's card interface.
    DownloadDialog(QWidget* parent, projects::CardProject& project, std::unique_ptr<DownloadCard> card = nullptr);
    ~DownloadDialog() override;

    // Prepares the dialog from the card project and runs it modally (through the prompt
    // service); the dialog's result.
    int Execute();

    // The multi-application branch: the image path, reader, state, several cards, clear first;
    // true when a card was completed. Empty: the application loader is not built yet.
    std::function<bool(const QString&, int, int, bool, bool)> loadApplications;

    // Whether a download runs now.
    bool Busy() const { return busy_; }

    projectwidgets::FileEditWidget* imageFilename;
    QComboBox* comPortComboBox;
    QComboBox* cardStateComboBox;
    QCheckBox* multipleCardsCheckBox;
    QPushButton* downloadButton;
    QPushButton* cancelButton;

    DownloadProgressDialog* ProgressDialog() const { return progress_; }
    InsertRemoveDialog* InsertRemovePrompt() const { return insertRemove_; }
    WarnStateRunDialog* StateRunWarning() const { return warnStateRun_; }

public slots:
    void DownloadButtonClicked();
    // Ignored while a download runs: the progress dialog's Cancel stops it.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateCompanions();
    void Download(int readerNumber);
    void CheckCard();
    void DownloadImage();
    // Sets the command text and processes pending events.
    void ShowCommand(const QString& text);
    // Advances the bar by one and processes pending events; with `cancellable` a cancel request
    // stops the download.
    void Advance(bool cancellable);
    // Reads from the LOAD section, never past its end (file error 105).
    void ReadLoad(void* data, uint32_t length);
    uint16_t ReadLoad16();
    void Finish(bool completed);

    projects::CardProject& project_;
    std::unique_ptr<DownloadCard> card_;
    machine::ImageFileReader image_;
    long imagePosition_ = 0;
    uint32_t imageRemaining_ = 0;
    DownloadProgressDialog* progress_ = nullptr;
    InsertRemoveDialog* insertRemove_ = nullptr;
    WarnStateRunDialog* warnStateRun_ = nullptr;
    bool busy_ = false;
    // The card of the present pass.
    CardIdentity cardIdentity_;
    int progressValue_ = 0;
    uint32_t loadLeft_ = 0;
};

}  // namespace carddbg

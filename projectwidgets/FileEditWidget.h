// A one-line field for a file or folder path with a "..." button that opens a file dialog, and
// the validator of its line edit. Paths can be shown relative to a reference folder (the
// project's folder); with the folder-wanted flag the validator refuses the name of an existing
// file. The line edit shows the platform's separators and reads them back.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QValidator>
#include <QWidget>

class QGridLayout;
class QLineEdit;
class QPushButton;

namespace projectwidgets {

class FileEditWidget;

class FileEditValidator : public QValidator {
    Q_OBJECT
public:
    explicit FileEditValidator(FileEditWidget* widget);
    // Invalid for an existing file that is not a folder while a folder is wanted; every other
    // text is Acceptable.
    State validate(QString& input, int& pos) const override;

private:
    FileEditWidget* widget_;
};

class FileEditWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QFileInfo File READ File WRITE SetFile RESET ClearFile)
    Q_PROPERTY(bool HasFile READ HasFile)
    Q_PROPERTY(QDir ReferenceDirectory READ ReferenceDirectory WRITE SetReferenceDirectory
                   RESET ClearReferenceDirectory)
    Q_PROPERTY(bool HasReferenceDirectory READ HasReferenceDirectory)
    Q_PROPERTY(bool Directory READ Directory WRITE SetDirectory)
    Q_PROPERTY(QString NameFilter READ NameFilter WRITE SetNameFilter)
    Q_PROPERTY(QString FileDialogTitle READ FileDialogTitle WRITE SetFileDialogTitle)
public:
    explicit FileEditWidget(QWidget* parent = nullptr);

    QFileInfo File() const { return file_; }
    bool HasFile() const { return hasFile_; }
    QDir ReferenceDirectory() const { return referenceDir_; }
    bool HasReferenceDirectory() const { return hasReferenceDir_; }
    bool Directory() const { return folderWanted_; }
    QString NameFilter() const { return nameFilter_; }
    QString FileDialogTitle() const { return dialogTitle_; }
    // The button opens an Open dialog (an existing file, the default) or a Save dialog.
    void SetOpenDialog() { openDialog_ = true; }
    void SetSaveDialog() { openDialog_ = false; }
    bool IsOpenDialog() const { return openDialog_; }

    // Whether a text names a file, and which: a null text stands for the line edit's text; a
    // relative text is resolved against the reference folder when there is one.
    struct TextFile {
        bool hasText;
        QFileInfo file;
    };
    TextFile TextToFile(const QString& text = QString()) const;

    QLineEdit* LineEdit() const { return lineEdit_; }
    QPushButton* EditButton() const { return button_; }

public slots:
    void SetFile(const QFileInfo& file);
    // Keeps the old file in File() but reports it as no file.
    void ClearFile();
    void SetReferenceDirectory(const QDir& folder);
    void ClearReferenceDirectory();
    void SetDirectory(bool folderWanted) { folderWanted_ = folderWanted; }
    void SetNameFilter(const QString& filter) { nameFilter_ = filter; }
    void SetFileDialogTitle(const QString& title) { dialogTitle_ = title; }
    void EditButtonClick();
    void EditLineFinished();

signals:
    void FileChanged(QFileInfo file, bool hasFile);

private:
    void UpdateText();

    QGridLayout* layout_;
    QLineEdit* lineEdit_;
    QPushButton* button_;
    QFileInfo file_;
    bool openDialog_ = true;
    bool hasFile_ = false;
    QDir referenceDir_;
    bool hasReferenceDir_ = false;
    bool folderWanted_ = false;
    QString nameFilter_;
    QString dialogTitle_;
    int updating_ = 0;
};

}  // namespace projectwidgets

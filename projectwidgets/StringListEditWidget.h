// A one-line field that shows a list of strings joined by a separator, with a "..." button that
// opens DialogEditStringList, a plain-text editor with one item per line.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QWidget>

class QDialogButtonBox;
class QHBoxLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace projectwidgets {

class DialogEditStringList : public QDialog {
    Q_OBJECT
public:
    explicit DialogEditStringList(QWidget* parent = nullptr);
    // Every item followed by a line break, the last one too.
    void SetStringList(const QStringList& list);
    // The lines of the text, empty lines dropped.
    QStringList StringList() const;
    QPlainTextEdit* TextEdit() const { return plainTextEdit_; }
    QDialogButtonBox* ButtonBox() const { return buttonBox_; }

signals:
    void finished(QStringList list, bool accepted);

public slots:
    // Connected to the dialog's own finished(int): passes the list on with accepted = result > 0.
    void finished(int result);

private:
    QVBoxLayout* layout_;
    QPlainTextEdit* plainTextEdit_;
    QDialogButtonBox* buttonBox_;
};

class StringListEditWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QStringList StringList READ StringList WRITE SetStringList)
    Q_PROPERTY(QString String READ String WRITE SetStringList)
    Q_PROPERTY(QString DialogTitle READ DialogTitle WRITE SetDialogTitle)
    Q_PROPERTY(QString Separator READ Separator WRITE SetSeparator)
public:
    explicit StringListEditWidget(QWidget* parent = nullptr);

    QStringList StringList() const { return list_; }
    // The items joined by the separator; leading empty items leave no trace, inner ones do.
    QString String() const;
    QString DialogTitle() const { return dialogTitle_; }
    QString Separator() const { return separator_; }
    QLineEdit* LineEdit() const { return lineEdit_; }
    QPushButton* EditButton() const { return button_; }

public slots:
    // Shows the list and emits both signals, also when the list did not change.
    void SetStringList(const QStringList& list);
    // Splits the text at the separator, keeping empty parts (an empty text is one empty item).
    void SetStringList(const QString& text);
    void SetDialogTitle(const QString& title) { dialogTitle_ = title; }
    // Shows the list joined with the new separator; no signal.
    void SetSeparator(const QString& separator);
    void EditFinished();
    void Edit();

signals:
    void StringListChanged(QStringList list);
    void StringListChanged(QString text);

private:
    void ShowText();
    void ShowAndEmit();

    QHBoxLayout* layout_;
    QLineEdit* lineEdit_;
    QPushButton* button_;
    DialogEditStringList* dialog_ = nullptr;
    QString dialogTitle_;
    QString separator_ = QStringLiteral(";");
    QStringList list_;
};

}  // namespace projectwidgets

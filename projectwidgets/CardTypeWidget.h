// Chooses the card configuration a card project targets in three lists side by side: Family
// (the environment's configuration trees), Type (the chosen family's version keys) and Revision
// (the configurations filed under the chosen key). A revision becoming current, by the user or
// by the program, emits CardTypeChanged. The widget remembers per family the type chosen last
// and per family and type the revision chosen last.
#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

#include <QListWidget>

#include "projects/SelvandorConfig.h"

class QLabel;

namespace projectwidgets {

class CardTypeWidget : public QWidget {
    Q_OBJECT
public:
    explicit CardTypeWidget(QWidget* parent = nullptr);

    QListWidget* FamilyList() const { return listWidgetFamily_; }
    QListWidget* TypeList() const { return listWidgetType_; }
    QListWidget* RevisionList() const { return listWidgetRevision_; }
    int CurrentFamilyRow() const { return familyRow_; }
    int CurrentTypeRow() const { return typeRow_; }
    int CurrentRevisionRow() const { return revisionRow_; }

signals:
    // A revision row became current: the configuration of the current family, type and
    // revision (null when none matches).
    void CardTypeChanged(const projects::SelvandorConfig* config);

public slots:
    // Shows the configuration; null means ClearCardType.
    void SetCardType(const projects::SelvandorConfig* config);
    // Selects the first family, as a click on it would.
    void ClearCardType();
    void actionFamily(QListWidgetItem* item);
    void actionType(QListWidgetItem* item);
    void actionRevision(QListWidgetItem* item);

private:
    void FillFamilies();
    void SelectFamily(int row);
    void FillTypes();
    void SelectType(int row);
    void FillRevisions();
    void SelectRevision(int row);
    static void ShowRow(QListWidget* list, int row);

    QLabel* label_;
    QListWidget* listWidgetFamily_;
    QLabel* label2_;
    QListWidget* listWidgetType_;
    QLabel* label3_;
    QListWidget* listWidgetRevision_;

    QList<int> familyKeys_;
    QStringList familyNames_;
    QStringList versionKeys_;
    QStringList revisionTexts_;
    QStringList revisionDisplay_;
    int selectionDepth_ = 0;
    int familyRow_ = -1;
    int typeRow_ = -1;
    int revisionRow_ = -1;
    QList<int> rememberedType_;
    // Per family: empty until a type of the family is first selected, then one row per type.
    QList<QList<int>> rememberedRevision_;
};

}  // namespace projectwidgets

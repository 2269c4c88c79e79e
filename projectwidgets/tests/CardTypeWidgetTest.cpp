// The card type page over the tests' configuration folder: the three lists, the first choice of
// a family, the remembered type and revision per family, SetCardType and what it emits, and
// configurations the page does not offer.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>

#include <vector>

#include "projects/SvDevEnvironment.h"
#include "projectwidgets/CardTypeWidget.h"
#include "projectwidgets/tests/SettingsEnvironment.h"
#include "testsupport/gui/GuiTest.h"

namespace projectwidgets {
namespace {

using projects::SelvandorConfig;
using projectwidgets_test::Config;

QStringList TypeItems(const QListWidget* list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items.append(list->item(i)->text());
    return items;
}

// The page with a record of every configuration it emits.
struct CardTypePage : ::testing::Test {
    CardTypeWidget page;
    std::vector<const SelvandorConfig*> emitted;
    void SetUp() override
    {
        QObject::connect(&page, &CardTypeWidget::CardTypeChanged,
                         [this](const SelvandorConfig* config) { emitted.push_back(config); });
    }
    // What the user's click on a row does: the row becomes current.
    static void Choose(QListWidget* list, int row) { list->setCurrentRow(row); }
    QString SelectedText(const QListWidget* list) const
    {
        const QList<QListWidgetItem*> selected = list->selectedItems();
        return selected.size() == 1 ? selected.first()->text() : QString();
    }
};

TEST_F(CardTypePage, FormAndTheOfferedFamilies)
{
    EXPECT_EQ(page.minimumSize(), QSize(350, 150));
    const struct {
        const char* label;
        const char* text;
        const char* list;
        int minimumWidth;
    } columns[] = {{"label", "Family", "listWidgetFamily", 160},
                   {"label_2", "Type", "listWidgetType", 80},
                   {"label_3", "Revision", "listWidgetRevision", 60}};
    for (const auto& c : columns) {
        auto* label = page.findChild<QLabel*>(QLatin1String(c.label));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), c.text);
        auto* list = page.findChild<QListWidget*>(QLatin1String(c.list));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->minimumWidth(), c.minimumWidth);
        EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    }
    // Ambrel, Sorvik and Pluvane; neither Lumet nor the terminal.
    EXPECT_EQ(TypeItems(page.FamilyList()),
              (QStringList{"Ambrel Selvandor", "Sorvik Selvandor", "Pluvane Selvandor"}));
    EXPECT_EQ(page.CurrentFamilyRow(), -1);
    EXPECT_TRUE(page.FamilyList()->selectedItems().isEmpty());
    EXPECT_EQ(page.TypeList()->count(), 0);
    EXPECT_EQ(page.RevisionList()->count(), 0);
    EXPECT_TRUE(emitted.empty());
}

TEST_F(CardTypePage, AFamilyChosenTheFirstTimeSelectsItsFirstTypeAndRevision)
{
    Choose(page.FamilyList(), 0);
    EXPECT_EQ(TypeItems(page.TypeList()),
              (QStringList{"VQ3.1", "VQ3.2", "VQ3.3", "VQ3.4", "VQ3.5", "VQ3.6", "VQ3.7", "VQ3.8",
                           "VQ3.9"}));
    EXPECT_EQ(SelectedText(page.TypeList()), "VQ3.1");
    EXPECT_EQ(TypeItems(page.RevisionList()), QStringList{"default"});
    EXPECT_EQ(SelectedText(page.RevisionList()), "default");
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0], projects::SvDevEnvironment::FindBuiltInConfig("VQ3.1"));

    // Sorvik: the versions in key order, the one without revision first, then later revisions
    // first.
    Choose(page.FamilyList(), 1);
    EXPECT_EQ(TypeItems(page.TypeList()), (QStringList{"VQ5.5", "VQ7.4"}));
    EXPECT_EQ(TypeItems(page.RevisionList()), (QStringList{"default", "REV J", "REV I"}));
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[1], Config(projects::ctSorvik, "VQ5.5"));
    Choose(page.RevisionList(), 2);
    ASSERT_EQ(emitted.size(), 3u);
    EXPECT_EQ(emitted[2], Config(projects::ctSorvik, "VQ5.5", "I"));
}

TEST_F(CardTypePage, GoingBackToAFamilyRestoresItsTypeAndRevision)
{
    Choose(page.FamilyList(), 1);  // Sorvik
    Choose(page.TypeList(), 1);    // VQ7.4
    EXPECT_EQ(TypeItems(page.RevisionList()), (QStringList{"default", "REV A"}));
    Choose(page.RevisionList(), 1);
    Choose(page.TypeList(), 0);    // VQ5.5 at its first revision
    Choose(page.RevisionList(), 1);  // REV J
    Choose(page.TypeList(), 1);    // back to VQ7.4: REV A again
    EXPECT_EQ(SelectedText(page.RevisionList()), "REV A");
    Choose(page.FamilyList(), 0);  // Ambrel
    Choose(page.TypeList(), 8);    // VQ3.9
    emitted.clear();
    Choose(page.FamilyList(), 1);
    EXPECT_EQ(SelectedText(page.TypeList()), "VQ7.4");
    EXPECT_EQ(SelectedText(page.RevisionList()), "REV A");
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0], Config(projects::ctSorvik, "VQ7.4", "A"));
    Choose(page.FamilyList(), 0);
    EXPECT_EQ(SelectedText(page.TypeList()), "VQ3.9");
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[1], projects::SvDevEnvironment::FindBuiltInConfig("VQ3.9"));
}

TEST_F(CardTypePage, SetCardTypeShowsAConfigurationAndEmitsOnlyForChanges)
{
    const SelvandorConfig* rev5j = Config(projects::ctSorvik, "VQ5.5", "J");
    ASSERT_NE(rev5j, nullptr);
    page.SetCardType(rev5j);
    EXPECT_EQ(SelectedText(page.FamilyList()), "Sorvik Selvandor");
    EXPECT_EQ(SelectedText(page.TypeList()), "VQ5.5");
    EXPECT_EQ(SelectedText(page.RevisionList()), "REV J");
    // The remembered first revision on the way, then the one asked for.
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0], Config(projects::ctSorvik, "VQ5.5"));
    EXPECT_EQ(emitted[1], rev5j);

    emitted.clear();
    page.SetCardType(rev5j);
    EXPECT_TRUE(emitted.empty());

    // Pluvane.
    page.SetCardType(Config(projects::ctPluvane, "VQ2.4"));
    EXPECT_EQ(SelectedText(page.TypeList()), "VQ2.4");
    ASSERT_FALSE(emitted.empty());
    EXPECT_EQ(emitted.back(), Config(projects::ctPluvane, "VQ2.4"));

    // A family that is not offered (Lumet): every selection cleared, the lists keep their items,
    // nothing emitted.
    emitted.clear();
    page.SetCardType(projects::SvDevEnvironment::FindBuiltInConfig("VQ1.1"));
    EXPECT_TRUE(emitted.empty());
    EXPECT_EQ(page.CurrentFamilyRow(), -1);
    EXPECT_EQ(page.CurrentTypeRow(), -1);
    EXPECT_EQ(page.CurrentRevisionRow(), -1);
    EXPECT_TRUE(page.FamilyList()->selectedItems().isEmpty());
    EXPECT_TRUE(page.TypeList()->selectedItems().isEmpty());
    EXPECT_TRUE(page.RevisionList()->selectedItems().isEmpty());
    EXPECT_EQ(TypeItems(page.TypeList()), (QStringList{"VQ2.3", "VQ2.4"}));

    // A user's click on the family after that still reaches the page.
    Choose(page.FamilyList(), 2);
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0], Config(projects::ctPluvane, "VQ2.4"));
}

TEST_F(CardTypePage, NullSelectsTheFirstFamilyOnce)
{
    page.SetCardType(nullptr);
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0], projects::SvDevEnvironment::FindBuiltInConfig("VQ3.1"));
    page.SetCardType(nullptr);
    page.ClearCardType();
    EXPECT_EQ(emitted.size(), 1u);
    EXPECT_EQ(SelectedText(page.FamilyList()), "Ambrel Selvandor");
}

}  // namespace
}  // namespace projectwidgets

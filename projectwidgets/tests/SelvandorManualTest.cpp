// Opening the manual: the entry page below the kit's folder goes to the viewer; a missing page or
// a viewer that does not start gives the warning with the page's absolute path.
#include <gtest/gtest.h>

#include <QDir>
#include <QUrl>

#include <filesystem>
#include <fstream>

#include "projectwidgets/SelvandorManual.h"
#include "testsupport/TempFolder.h"
#include "testsupport/gui/GuiTest.h"

namespace projectwidgets {
namespace {

using testsupport::ScriptedPrompt;

TEST(SelvandorManualTest, OpensTheEntryPageOrWarns) {
    struct Case {
        const char* name;
        bool pagePresent;
        bool viewerStarts;
        bool opened;  // the viewer was asked
        bool warned;
    };
    const Case cases[] = {
        {"page and viewer", true, true, true, false},
        {"no page", false, true, false, true},
        {"no viewer", true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps the page made by an earlier one from being found in the
        // "no page" case.
        testsupport::TempFolder kit{"manual-kit"};
        const std::filesystem::path page = kit.path / "Doc" / "Selvman.html";
        if (c.pagePresent) {
            // The stream cannot create the Doc directory itself. The temporary stream is closed at
            // the end of its statement, so the page is complete before OpenManual looks for it.
            std::filesystem::create_directories(page.parent_path());
            std::ofstream(page) << "<html></html>\n";
        }
        ScriptedPrompt prompt;
        // An answer is queued only where a warning is expected; the count of prompts is checked
        // below.
        if (c.warned) prompt.Then(QMessageBox::Ok);
        QList<QUrl> asked;
        const bool result = OpenManual(nullptr, QDir(QString::fromStdString(kit.path.string())),
                                       [&](const QUrl& url) {
                                           asked << url;
                                           return c.viewerStarts;
                                       });
        EXPECT_EQ(result, !c.warned);
        const QString path = QString::fromStdString(page.string());
        // Without a page the viewer must not be asked at all, whereas a viewer that fails has
        // still been asked once.
        if (c.opened) {
            ASSERT_EQ(asked.size(), 1);
            EXPECT_EQ(asked[0], QUrl::fromLocalFile(path));
        } else {
            EXPECT_TRUE(asked.isEmpty());
        }
        ASSERT_EQ(prompt.asked().size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(prompt.asked()[0].what, "warning");
            EXPECT_EQ(prompt.asked()[0].title, QStringLiteral("Selvandor Manual Error"));
            EXPECT_EQ(prompt.asked()[0].text, QStringLiteral("Selvandor Manual %1 not found").arg(path));
        }
    }
}

}  // namespace
}  // namespace projectwidgets

/*
 * Checks that the Silverstack connect dialog opens a selector only when there is more than one
 * instance or project to pick from. A fake selector records each call in `asked` and returns
 * `answer`. Each scenario builds its own Pomfort folder in a fresh temporary home. The three
 * scenarios are: a single project connects with no selector, two instances go through an instance
 * selector and then a project selector, and a missing folder ends in an error line.
 */
#include "../fixtures/silverstack_fixture.h"
#include "pages/silverstack_ui.h"
#include "shell/forms.h"
#include "test_support.h"
#include "ui_support.h"

#include <QDir>

#include <gtest/gtest.h>

using tlvtest::ConsoleCapture;
using tlvtest::TempHome;

namespace {
// One recorded selector call. Tests compare titles and prompts by index to see which selector came
// first.
struct Asked {
    QStringList items;
    QString title, prompt;
};
} // namespace

TEST(SilverstackConnectDialog, SelectorsOnlyWhenThereIsAChoice) {
    std::vector<Asked> asked;
    std::optional<QString> answer;
    tlvtest::FakeDialogs fake;
    // The lambda captures `asked` and `answer` by reference, so setting `answer` later changes
    // what every later selector call returns.
    fake.select_answer = [&](const QStringList& items, const QString& title,
                             const QString& prompt) {
        asked.push_back({items, title, prompt});
        return answer;
    };
    {
        // One instance with one project: no dialog, preferred volume set even when empty.
        TempHome home;
        tlvtest::build_silverstack(
            home.path(),
            R"({"instances": [{"name": "Silverstack", "projects": [{"id": "1", "name": "Only"}]}]})");
        auto p = TlvSilverstackUI::connect_dialog(QString());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->projectName, QStringLiteral("Only"));
        EXPECT_EQ(p->preferredVolume, QString());
        EXPECT_TRUE(asked.empty());
    }
    {
        TempHome home;
        // "Silverstack Lab" also contains the chosen name; the exact name must still win,
        // whatever order the folders are listed in.
        tlvtest::build_silverstack(home.path(), R"({"instances": [
            {"name": "Silverstack Lab", "projects": []},
            {"name": "Silverstack", "projects": [{"id": "1", "name": "Day Shoot"}, {"id": "2", "name": "Night Shoot"}]}]})");
        ConsoleCapture cap;
        // An empty answer stands for cancelling the instance selector. The dialog returns nothing
        // and writes to neither stdout nor stderr.
        answer = std::nullopt; // cancel: nothing logged
        EXPECT_FALSE(TlvSilverstackUI::connect_dialog(QStringLiteral("/Volumes/RAID")));
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].title, QStringLiteral("Silverstack instances"));
        EXPECT_EQ(asked[0].prompt, QStringLiteral("Select Silverstack instance to connect to"));
        EXPECT_TRUE(cap.out().isEmpty());
        EXPECT_TRUE(cap.err().isEmpty());

        asked.clear();
        int calls = 0;
        // Replacing the fake resets the behaviour: the first call picks the instance "Silverstack"
        // and every later call answers "Night", which the test expects to land on "Night Shoot".
        fake.select_answer = [&](const QStringList& items, const QString& title,
                                 const QString& prompt) {
            asked.push_back({items, title, prompt});
            return ++calls == 1 ? std::optional<QString>(QStringLiteral("Silverstack"))
                                : std::optional<QString>(QStringLiteral("Night"));
        };
        auto p = TlvSilverstackUI::connect_dialog(QStringLiteral("/Volumes/RAID"));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->projectName, QStringLiteral("Night Shoot"));
        EXPECT_EQ(p->preferredVolume, QStringLiteral("/Volumes/RAID"));
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[1].title, QStringLiteral("Silverstack projects"));
        EXPECT_EQ(asked[1].prompt, QStringLiteral("Select Silverstack project"));
        // Only the two projects of the chosen instance are offered.
        EXPECT_EQ(asked[1].items.size(), 2);
    }
    {
        TempHome home; // no Pomfort folder
        ConsoleCapture cap;
        // `value(0)` yields an empty byte array when nothing was printed, so a missing error line
        // fails the comparison instead of indexing out of range.
        EXPECT_FALSE(TlvSilverstackUI::connect_dialog(QString()));
        EXPECT_EQ(cap.err().value(0),
                  QByteArray("[ \x1b[91mKO\x1b[0m ] Error: No compatible Silverstack instance has "
                             "been found installed on your system"));
    }
}

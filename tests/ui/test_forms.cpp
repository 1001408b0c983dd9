// Forms and selectors, driven through real modal dialogs (offscreen).
#include "shell/forms.h"
#include "ui_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs `act` on the next modal dialog once it is shown.
void when_modal(std::function<void(QWidget*)> act) {
    // The timer polls every 10 ms and fires inside the modal dialog's own event loop, while
    // perform is still blocked. It has no parent. It keeps polling until a modal widget appears,
    // then stops, schedules its own deletion and runs act once.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(w);
        }
    });
    timer->start();
}

// Builds a text field whose label is the name plus a colon. The last three members are left empty.
TlvField text(const QString& name, const QVariant& value = {}) {
    return {name, TLV_TEXT_FIELD, name + QStringLiteral(":"), value, {}, {}, {}};
}

} // namespace

// Only known kinds produce entries. The "slider" kind is not one, so there are two entries and
// "what" is absent. Return in the line edit submits the dialog.
TEST(Forms, DialogSubmitsWithReturnAndSkipsUnknownKinds) {
    std::vector<TlvField> fields = {
        text(QStringLiteral("look"), QStringLiteral("Day")),
        {QStringLiteral("what"), QStringLiteral("slider"), QStringLiteral("?"), 3, {}, {}, {}},
        {QStringLiteral("keep"), TLV_CHECK_BOX, QStringLiteral("Keep"), true, {}, {}, {}},
    };
    TlvFormDialog dialog;
    when_modal([](QWidget* w) {
        auto* edit = w->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        // Select-all followed by typing replaces "Day" with "Night".
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("Night"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    auto result = dialog.perform(fields);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->entries.size(), 2u);
    EXPECT_EQ(result->entries[0].first, QStringLiteral("look"));
    EXPECT_EQ(result->text(QStringLiteral("look")), QStringLiteral("Night"));
    EXPECT_EQ(result->value(QStringLiteral("keep")), QVariant(true));
    EXPECT_FALSE(result->contains(QStringLiteral("what")));
    // Values come back into the descriptors, so the next form starts from them.
    EXPECT_EQ(fields[0].value.toString(), QStringLiteral("Night"));
}

// Keypad Enter on the checkbox accepts the dialog. A checkbox whose value was empty reads back as
// false.
TEST(Forms, EnterAnywhereInTheDialogActsAsOk) {
    std::vector<TlvField> fields = {
        {QStringLiteral("keep"), TLV_CHECK_BOX, QStringLiteral("Keep"), {}, {}, {}, {}}};
    TlvFormDialog dialog;
    when_modal([](QWidget* w) {
        QTest::keyClick(w->findChild<QCheckBox*>(), Qt::Key_Enter, Qt::KeypadModifier);
    });
    auto result = dialog.perform(fields);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value(QStringLiteral("keep")), QVariant(false));
}

// Both the Cancel button and Escape make perform return nothing. The typed text is not written
// back, so the field's value stays invalid.
TEST(Forms, CancelAndEscapeGiveNoValueAfterTyping) {
    for (bool escape : {false, true}) {
        std::vector<TlvField> fields = {text(QStringLiteral("a"))};
        TlvFormDialog dialog;
        when_modal([escape](QWidget* w) {
            auto* edit = w->findChild<QLineEdit*>();
            QTest::keyClicks(edit, QStringLiteral("typed"));
            if (escape) {
                QTest::keyClick(w, Qt::Key_Escape);
                return;
            }
            for (auto* b : w->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("Cancel"))
                    b->click();
        });
        EXPECT_FALSE(dialog.perform(fields)) << "escape=" << escape;
        EXPECT_FALSE(fields[0].value.isValid());
    }
}

// For a list, value holds the choices and the fifth member the preselected one. "Z" is not a
// choice, so the first item, A, is shown, while "B" is preselected as asked. A folder field shows
// its sixth member as its starting text.
TEST(Forms, ListAndFolderInitialContent) {
    std::vector<TlvField> fields = {
        {QStringLiteral("cs"),
         TLV_LIST,
         QStringLiteral("In"),
         QStringList{QStringLiteral("A"), QStringLiteral("B")},
         QStringLiteral("Z"),
         {},
         {}},
        {QStringLiteral("cs2"),
         TLV_LIST,
         QStringLiteral("Out"),
         QStringList{QStringLiteral("A"), QStringLiteral("B")},
         QStringLiteral("B"),
         {},
         {}},
        {QStringLiteral("dir"),
         TLV_FOLDER,
         QStringLiteral("Folder"),
         {},
         {},
         QStringLiteral("/tmp/start"),
         {}},
    };
    TlvForm form;
    // set builds one input per field and returns the layout holding them.
    form.setLayout(form.set(&fields));
    EXPECT_EQ(static_cast<QComboBox*>(form.input(QStringLiteral("cs")))->currentText(),
              QStringLiteral("A"));
    EXPECT_EQ(static_cast<QComboBox*>(form.input(QStringLiteral("cs2")))->currentText(),
              QStringLiteral("B"));
    EXPECT_EQ(static_cast<QLineEdit*>(form.input(QStringLiteral("dir")))->text(),
              QStringLiteral("/tmp/start"));
    auto r = form.submit();
    EXPECT_EQ(r.text(QStringLiteral("cs")), QStringLiteral("A"));
    // A list keeps its choices after a submit; the answer is preselected next time.
    EXPECT_EQ(fields[0].value.toStringList().size(), 2);
    EXPECT_EQ(fields[0].selected, QStringLiteral("A"));
}

TEST(Forms, FileOpenCallbackFillsFieldsAndRemembersFolder) {
    std::vector<TlvField> fields = {
        {QStringLiteral("lut"),
         TLV_FILE,
         QStringLiteral("LUT file"),
         {},
         {},
         QStringLiteral("/start"),
         QStringLiteral("CUBE Files (*.cube)")},
        text(QStringLiteral("look"), QStringLiteral("old look")),
        text(QStringLiteral("author"), QStringLiteral("kept")),
        text(QStringLiteral("size"), QStringLiteral("33")),
        {QStringLiteral("keep"), TLV_CHECK_BOX, QStringLiteral("Keep"), true, {}, {}, {}},
        {QStringLiteral("drt"),
         TLV_LIST,
         QStringLiteral("DRT"),
         QStringList{QStringLiteral("X")},
         {},
         {},
         {}},
        {QStringLiteral("out"),
         TLV_FOLDER,
         QStringLiteral("Out"),
         {},
         {},
         QStringLiteral("/elsewhere"),
         {}},
    };
    QStringList calls;
    // The chooser is destroyed right after the two clicks, so its answers cover only those.
    auto chooser = std::make_unique<tlvtest::FakeDialogs>();
    chooser->choose_answer = [&](tlvtest::FakeDialogs::Chooser kind, const QString& t,
                                 const QString& s, const QString& f) {
        if (kind == tlvtest::FakeDialogs::Chooser::OpenFile) {
            calls << t + QStringLiteral("|") + s + QStringLiteral("|") + f;
            return QStringList{QStringLiteral("/shoot/luts/day.cube")};
        }
        EXPECT_EQ(kind, tlvtest::FakeDialogs::Chooser::Folder);
        calls << t + QStringLiteral("|") + s;
        return QStringList();
    };
    QStringList opened;
    TlvForm form;
    // The callback receives the opened path, and its map is applied to the other fields. A string
    // replaces the old text, a null leaves it, zero empties it, and false unchecks. A list adds Y
    // to the combo's existing X, making a count of 2. A folder field ignores it.
    form.setLayout(form.set(&fields, [&](const QString& p) -> std::optional<QVariantMap> {
        opened << p;
        return QVariantMap{{QStringLiteral("look"), QStringLiteral("Day")},
                           {QStringLiteral("author"), QVariant()},
                           {QStringLiteral("size"), 0},
                           {QStringLiteral("keep"), false},
                           {QStringLiteral("drt"), QStringList{QStringLiteral("Y")}},
                           {QStringLiteral("out"), QStringLiteral("/ignored")}};
    }));
    form.open_button(QStringLiteral("lut"))->click();
    form.open_button(QStringLiteral("out"))->click();
    chooser.reset();

    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0], QStringLiteral("LUT file|/start|CUBE Files (*.cube)"));
    EXPECT_EQ(calls[1], QStringLiteral("Out|/shoot/luts")); // starts in the last file's folder
    EXPECT_EQ(opened, QStringList{QStringLiteral("/shoot/luts/day.cube")});
    auto r = form.submit();
    EXPECT_EQ(r.text(QStringLiteral("lut")), QStringLiteral("/shoot/luts/day.cube"));
    EXPECT_EQ(r.text(QStringLiteral("look")), QStringLiteral("Day"));
    EXPECT_EQ(r.text(QStringLiteral("author")), QStringLiteral("kept")); // absent: unchanged
    EXPECT_EQ(r.text(QStringLiteral("size")), QString());                // zero empties
    EXPECT_EQ(r.value(QStringLiteral("keep")), QVariant(false));
    EXPECT_EQ(r.text(QStringLiteral("out")), QStringLiteral("/elsewhere")); // folder untouched
    EXPECT_EQ(static_cast<QComboBox*>(form.input(QStringLiteral("drt")))->count(), 2);
}

// Rows without a label get "Select Item N", and that includes row 3, which lies past the end of
// the shorter label list. Keypad Enter does nothing in this dialog, unlike in a form, and Return
// accepts. The result is each combo's current text: the first item by default, and b2 where row 2
// was changed.
TEST(Forms, MultiSelectorLabelsRowsAndReturnsEveryChoice) {
    TlvMultiSelector selector;
    when_modal([](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Select"));
        QStringList labels;
        for (auto* l : w->findChildren<QLabel*>())
            labels << l->text();
        EXPECT_EQ(labels, (QStringList{QStringLiteral("Select Item 1"), QStringLiteral("Second"),
                                       QStringLiteral("Select Item 3")}));
        auto combos = w->findChildren<QComboBox*>();
        combos[1]->setCurrentIndex(1);
        QTest::keyClick(w, Qt::Key_Enter, Qt::KeypadModifier); // keypad Enter: no effect
        EXPECT_TRUE(w->isVisible());
        QTest::keyClick(w, Qt::Key_Return);
    });
    auto r = selector.select_dialog({{QStringLiteral("a1"), QStringLiteral("a2")},
                                     {QStringLiteral("b1"), QStringLiteral("b2")},
                                     {QStringLiteral("c1")}},
                                    {QString(), QStringLiteral("Second")});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (QStringList{QStringLiteral("a1"), QStringLiteral("b2"), QStringLiteral("c1")}));

    TlvMultiSelector other;
    // Escape yields no result.
    when_modal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    EXPECT_FALSE(other.select_dialog({{QStringLiteral("x")}}));
}

// Defaults are the title "Select Item", the prompt "Choose an option:" and the first item
// preselected. Accepting returns the edited text, and rejecting returns nothing even when a title
// is given.
TEST(Forms, SelectorDefaultsTitleAndPrompt) {
    TlvSelector selector;
    when_modal([](QWidget* w) {
        auto* dialog = qobject_cast<QInputDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Select Item"));
        EXPECT_EQ(dialog->labelText(), QStringLiteral("Choose an option:"));
        EXPECT_EQ(dialog->textValue(), QStringLiteral("one"));
        dialog->setTextValue(QStringLiteral("two"));
        dialog->accept();
    });
    EXPECT_EQ(selector.select_dialog({QStringLiteral("one"), QStringLiteral("two")}),
              QStringLiteral("two"));
    when_modal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    EXPECT_FALSE(selector.select_dialog({QStringLiteral("one")}, QStringLiteral("T")));
}

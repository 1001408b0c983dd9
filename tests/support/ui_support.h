#pragma once
// For interface tests: a jobs area like the main window's right column with a job runner
// that puts its cards there (error boxes recorded instead of shown), stand-in dialogs that
// answer what the interface asks, and a finder of widgets by object name.

#include "shell/dialogs.h"
#include "shell/job_runner.h"

#include <QObject>
#include <QScrollArea>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tlvtest {

// The child of `parent` with this object name; a missing one fails the test.
template <typename T = QWidget> T* child(const QObject* parent, const QString& name) {
    T* found = parent->findChild<T*>(name);
    if (!found)
        throw std::runtime_error("no child named " + name.toStdString());
    return found;
}

// Stands in for the interface's dialogs while alive. Each answer that is set replaces one
// kind of dialog; whatever is left unset goes to the dialogs installed before (in the end the
// real ones). Stand-ins may be nested and may end in any order.
class FakeDialogs : public TlvDialogs {
public:
    using Box = TlvDialogs::Box;
    using Chooser = TlvDialogs::Chooser;
    // A message box; return no value to leave this box to the dialogs installed before.
    std::function<std::optional<bool>(Box box, const QString& text)> message_answer;
    std::function<QStringList(Chooser chooser, const QString& title, const QString& start,
                              const QString& filter)>
        choose_answer;
    std::function<std::optional<TlvFormResult>(std::vector<TlvField>& fields)> form_answer;
    std::function<std::optional<QString>(const QStringList& items, const QString& title,
                                         const QString& prompt)>
        select_answer;
    std::function<std::optional<QStringList>(const QList<QStringList>& lists,
                                             const QStringList& prompts)>
        select_many_answer;

    FakeDialogs() : _before(TlvDialogs::install(this)) { chain().push_back(this); }
    // Answers every box of one kind with OK and keeps its text in `into`; other boxes go to
    // the dialogs installed before.
    void record_boxes(Box kind, QStringList& into) {
        message_answer = [kind, &into](Box box, const QString& text) -> std::optional<bool> {
            if (box != kind)
                return std::nullopt;
            into << text;
            return true;
        };
    }
    ~FakeDialogs() override {
        auto& c = chain();
        const auto at = std::find(c.begin(), c.end(), this);
        if (at + 1 != c.end())
            (*(at + 1))->_before = _before; // the next one up now falls back past this one
        else
            TlvDialogs::install(_before);
        c.erase(at);
    }
    FakeDialogs(const FakeDialogs&) = delete;
    FakeDialogs& operator=(const FakeDialogs&) = delete;

    bool message(Box box, const QString& text, QWidget* parent) override {
        if (message_answer)
            if (auto a = message_answer(box, text))
                return *a;
        return before().message(box, text, parent);
    }
    QStringList choose(Chooser chooser, QWidget* parent, const QString& title, const QString& start,
                       const QString& filter) override {
        return choose_answer ? choose_answer(chooser, title, start, filter)
                             : before().choose(chooser, parent, title, start, filter);
    }
    std::optional<TlvFormResult> form(TlvFormDialog& dialog, std::vector<TlvField>& fields,
                                      TlvFileOpenCallback file_open) override {
        return form_answer ? form_answer(fields) : before().form(dialog, fields, file_open);
    }
    std::optional<QString> select(const QStringList& items, const QString& title,
                                  const QString& prompt) override {
        return select_answer ? select_answer(items, title, prompt)
                             : before().select(items, title, prompt);
    }
    std::optional<QStringList> select_many(const QList<QStringList>& lists,
                                           const QStringList& prompts) override {
        return select_many_answer ? select_many_answer(lists, prompts)
                                  : before().select_many(lists, prompts);
    }

private:
    static std::vector<FakeDialogs*>& chain() {
        static std::vector<FakeDialogs*> c;
        return c;
    }
    TlvDialogs& before() { return _before ? *_before : real(); }
    static TlvDialogs& real() {
        static TlvDialogs r;
        return r;
    }
    TlvDialogs* _before;
};

// The kind names of the stock boxes of Tlv ("dialog", "ok_dialog", "error_dialog"), empty for
// the other boxes.
inline QString stock_kind(TlvDialogs::Box box) {
    switch (box) {
    case TlvDialogs::Box::Info:
        return QStringLiteral("dialog");
    case TlvDialogs::Box::Question:
        return QStringLiteral("ok_dialog");
    case TlvDialogs::Box::Error:
        return QStringLiteral("error_dialog");
    default:
        return {};
    }
}

// Makes `fake` answer the stock boxes of Tlv with `*answer`, recording "kind<separator>text"
// in `*seen`; other boxes go on to the dialogs installed before.
inline void answer_stock_boxes(FakeDialogs& fake, QStringList* seen, const bool* answer,
                               const QString& separator = QStringLiteral("|")) {
    fake.message_answer = [=](TlvDialogs::Box box, const QString& text) -> std::optional<bool> {
        const QString kind = stock_kind(box);
        if (kind.isEmpty())
            return std::nullopt;
        *seen << kind + separator + text;
        return *answer;
    };
}

struct JobsArea {
    QScrollArea* scroll = nullptr;
    TlvProcess* runner = nullptr;
    // Records the error boxes of the cards while the area is in use.
    std::shared_ptr<FakeDialogs> error_boxes;
};

// Adds the jobs area to `outer` (a layout of `window`) and returns it with its runner; the
// cards' error boxes go to `error_boxes` while the returned area lives.
inline JobsArea add_jobs_area(QWidget* window, QVBoxLayout* outer,
                              QStringList* error_boxes = nullptr) {
    JobsArea area;
    area.scroll = new QScrollArea;
    auto* inner = new QWidget;
    auto* jobs = new QVBoxLayout(inner);
    area.scroll->setWidget(inner);
    area.scroll->setWidgetResizable(true);
    outer->addWidget(area.scroll);
    area.runner = new TlvProcess(window, jobs, area.scroll);
    area.error_boxes = std::make_shared<FakeDialogs>();
    area.error_boxes->message_answer = [error_boxes](TlvDialogs::Box box,
                                                     const QString& text) -> std::optional<bool> {
        if (box != TlvDialogs::Box::JobError)
            return std::nullopt;
        if (error_boxes)
            *error_boxes << text;
        return true;
    };
    return area;
}

// Answers every stock box of Tlv with `answer` while alive and records "kind|text".
struct Dialogs : FakeDialogs {
    QStringList seen;
    bool answer = true;
    Dialogs() { answer_stock_boxes(*this, &seen, &answer); }
};

} // namespace tlvtest

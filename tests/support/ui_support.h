#pragma once
// For interface tests: a jobs area like the main window's right column with a job runner
// that puts its cards there (error boxes recorded instead of shown), and a recorder that
// answers the stock dialogs.

#include "shell/job_runner.h"
#include "shell/tlv.h"

#include <QScrollArea>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

namespace tlvtest {

struct JobsArea {
    QScrollArea* scroll = nullptr;
    TlvProcess* runner = nullptr;
};

// Adds the jobs area to `outer` (a layout of `window`) and returns it with its runner.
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
    TlvJobWidget::error_box = [error_boxes](QWidget*, const QString& text) {
        if (error_boxes)
            *error_boxes << text;
    };
    return area;
}

// Answers every stock dialog with `answer` while alive and records "kind|text".
struct Dialogs {
    QStringList seen;
    bool answer = true;
    Dialogs() {
        Tlv::set_dialog_handler([this](const QString& kind, const QString& text) {
            seen << kind + QLatin1Char('|') + text;
            return answer;
        });
    }
    ~Dialogs() { Tlv::set_dialog_handler({}); }
    Dialogs(const Dialogs&) = delete;
    Dialogs& operator=(const Dialogs&) = delete;
};

} // namespace tlvtest

#pragma once
// For interface tests: a jobs area like the main window's right column, and a job runner
// that puts its cards there. Error boxes are recorded instead of shown.

#include "shell/job_runner.h"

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

} // namespace tlvtest

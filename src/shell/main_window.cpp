#include "shell/main_window.h"

#include "shell/buttons.h"
#include "shell/job_runner.h"
#include "shell/tlv.h"
#include "tilo/constants.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
class TlvNavBar : public QWidget {
public:
    TlvNavBar() { setContentsMargins(0, 0, 0, 0); }
};
} // namespace

TlvMainWindow::TlvMainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("%1 (%2)").arg(tlv::NAME, tlv::VERSION));
    setGeometry(100, 100, 1300, 700);
    setStyleSheet(QStringLiteral(
        "QMainWindow, QWidget { background-color: black; color: white; }"
        " QLabel { color: white; }"
        " QLineEdit { color: white; background-color: rgb(45, 45, 45); border: 1px solid black; }"
        " QCheckBox { color: white; }"));

    auto* central = new QWidget;
    auto* row = new QHBoxLayout(central);
    setCentralWidget(central);

    // Right column: jobs area above the status bar.
    auto* right = new QVBoxLayout;
    _jobs_scroll = new QScrollArea;
    _jobs_scroll->setWidgetResizable(true);
    _jobs_scroll->setStyleSheet(
        QStringLiteral("QScrollArea { border: none; background: transparent; color: white; }"));
    auto* jobs = new QWidget;
    _jobs_layout = new QVBoxLayout(jobs);
    _jobs_layout->setAlignment(Qt::AlignTop);
    _jobs_scroll->setWidget(jobs);
    right->addWidget(_jobs_scroll, 1);
    _process = new TlvProcess(this, _jobs_layout, _jobs_scroll);

    // Page stack.
    _stack = new QStackedWidget;
    _stack->setMaximumWidth(_TLV_STACK_WIDTH);
    for (QWidget** page : {&watch_page, &dailies_page, &lut_page, &stills_page, &eod_page}) {
        *page = new QWidget;
        _stack->addWidget(*page);
    }

    // Navigation column.
    auto* nav = new TlvNavBar;
    auto* col = new QVBoxLayout(nav);
    col->setContentsMargins(0, 0, 0, 0);
    auto make = [&](TlvSideButton*& b, const QString& title, const QString& icon) {
        b = new TlvSideButton(title);
        b->setIcon(QIcon(Tlv::icon(icon)));
        col->addWidget(b);
        _nav << b;
    };
    make(bt_watch, QStringLiteral("Watch"), tlv::WATCH_ICON);
    make(bt_dailies, QStringLiteral("Dailies"), tlv::DAILIES_ICON);
    make(bt_lut, QStringLiteral("LUTs"), tlv::LUT_ICON);
    make(bt_stills, QStringLiteral("Stills"), tlv::STILLS_ICON);
    make(bt_eod, QStringLiteral("End of day"), tlv::EOD_ICON);
    col->addStretch();
    make(bt_settings, QStringLiteral("Settings"), tlv::SETTINGS_ICON);
    make(bt_doc, QStringLiteral("Documentation"), tlv::DOC_ICON);
    make(bt_mail, QStringLiteral("Feedback"), tlv::MAIL_ICON);
    make(bt_update, QStringLiteral("Update"), tlv::UPDATE_ICON);

    connect(bt_watch, &QPushButton::clicked, this, [this] { show_page(bt_watch, watch_page); });
    connect(bt_dailies, &QPushButton::clicked, this,
            [this] { show_page(bt_dailies, dailies_page); });
    connect(bt_lut, &QPushButton::clicked, this, [this] { show_page(bt_lut, lut_page); });
    connect(bt_stills, &QPushButton::clicked, this, [this] { show_page(bt_stills, stills_page); });
    connect(bt_eod, &QPushButton::clicked, this, [this] { show_page(bt_eod, eod_page); });
    connect(bt_doc, &QPushButton::clicked, this, [] { Tlv::url(tlv::TLV_DOCS_URL); });
    connect(bt_mail, &QPushButton::clicked, this, [] { Tlv::url(tlv::TLV_FEEDBACK_URL); });

    row->addWidget(nav);
    row->addWidget(_stack, 1);
    row->addLayout(right, 2);

    show_page(bt_watch, watch_page);
}

TlvMainWindow::~TlvMainWindow() {
    _process->shutdown();
}

void TlvMainWindow::show_page(TlvSideButton* button, QWidget* page) {
    for (auto* b : _nav)
        b->unselect();
    button->select();
    _stack->setCurrentWidget(page);
}

void TlvMainWindow::closeEvent(QCloseEvent* e) {
    _process->shutdown();
    QMainWindow::closeEvent(e);
}

/*
 * Hosts the LUT stamping form. Picking a file starts a background read that fills the form, and
 * submitting queues a job that writes the header and renames the file. _read checks the file size
 * first, then reads on a QThread and applies the result in the finished slot on the page's thread.
 * _request numbers each read so only the latest one updates the form. _reading tells _rename
 * whether _last_size, taken from _last_read, can be trusted. When a file is refused, _refuse puts
 * the previous path back. After queuing, _rename opens the file's folder if the source was there.
 */
#include "pages/lut_page.h"

#include "processes/lut.h"
#include "shell/job_runner.h"
#include "shell/logo.h"
#include "shell/settings_window.h"
#include "shell/tlv.h"
#include "tilo/constants.h"
#include "tilo/fs.h"
#include "tilo/log.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QThread>
#include <QVBoxLayout>

#include <exception>
#include <memory>

namespace lut = processes::lut;

TlvLutPage::TlvLutPage(TlvProcess* runner, TlvSettingsWindow* settings, QWidget* parent)
    : QWidget(parent), _runner(runner), _settings(settings),
      _form(new TlvForm(QStringLiteral("Rename LUT file"), std::nullopt, this)) {
    _form->setObjectName(QStringLiteral("form"));
    // Settings as they are now: the chooser's first folder and the project's name.
    const QString volume =
        settings ? tlv::SettingsValues::text(settings->values.volume) : QString();
    const QString project =
        settings ? tlv::SettingsValues::text(settings->values.project) : QString();

    // Text fields carry their initial value in the fourth slot; list fields put their choices
    // there with no default.
    auto text = [](const QString& name, const QString& prompt, const QString& value = {}) {
        return TlvField{name, TLV_TEXT_FIELD, prompt, value, {}, {}, {}};
    };
    auto list = [](const QString& name, const QString& prompt, const QStringList& choices) {
        return TlvField{name, TLV_LIST, prompt, choices, {}, {}, {}};
    };
    _fields = {
        TlvField{lut::LUT_PATH,
                 TLV_FILE,
                 QStringLiteral("Original look file"),
                 QString(),
                 {},
                 volume,
                 QStringLiteral("CUBE Files (*.cube) ;; All Files (*)")},
        text(lut::LUT_SIZE, QStringLiteral("3D LUT size")),
        text(lut::LUT_NAME, QStringLiteral("Look name")),
        text(lut::LUT_PROJECT, QStringLiteral("Project"), project),
        text(lut::LUT_CREATED_BY, QStringLiteral("LUT created by")),
        list(lut::LUT_COLORSPACE_IN, QStringLiteral("Color space in"), tlv::TLV_COLORSPACE_IN),
        list(lut::LUT_COLORSPACE_OUT, QStringLiteral("Color space out"), tlv::TLV_COLORSPACE_OUT),
        list(lut::LUT_DRT, QStringLiteral("Display render transform (DRT)"), tlv::TLV_DRT),
        TlvField{lut::LUT_NO_REPLACE,
                 TLV_CHECK_BOX,
                 QStringLiteral("Create copy (do not replace original file)"),
                 true,
                 {},
                 {},
                 {}},
    };
    // set builds the inputs over _fields and takes _read as the file-open callback; the layout it
    // returns becomes the form's own.
    _form->setLayout(_form->set(&_fields, [this](const QString& path) { return _read(path); }));
    _form->on_submit([this](const TlvFormResult& result) { _rename(result); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_form);
    layout->addStretch();
    layout->addWidget(new TlvLogo);
}

std::optional<QVariantMap> TlvLutPage::_read(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    // Refused before a byte is read: no cube comes near this size.
    if (const auto refused = lut::too_large(info.fileName(), info.size())) {
        _refuse(*refused);
        return std::nullopt;
    }
    // Each read gets a new number, so choosing another file makes this read stale before it ends.
    const int request = ++_request;
    _reading = true;
    auto* size_edit = qobject_cast<QLineEdit*>(_form->input(lut::LUT_SIZE));
    if (size_edit)
        size_edit->setPlaceholderText(QStringLiteral("Reading %1...").arg(info.fileName()));
    // Shared between the thread and the finished slot; the outer optional stays empty until
    // read_file returns.
    auto result = std::make_shared<std::optional<tilo::Result<QVariantMap, lut::ReadError>>>();
    // The thread only writes into the shared result; all form changes happen in the finished slot,
    // which Qt queues to the page's thread because the signal comes from the worker.
    QThread* reader = QThread::create([path, result] { *result = lut::read_file(path); });
    // The page may go before the read ends: the connection goes with it, the thread cleans up.
    connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    connect(reader, &QThread::finished, this, [this, path, request, result, size_edit] {
        if (request != _request)
            return; // another file was chosen meanwhile
        _reading = false;
        if (size_edit)
            size_edit->setPlaceholderText(QString());
        // Unwraps two layers: the optional, filled before finished is emitted, then the Result
        // holding either values or a ReadError.
        auto& values = **result;
        if (values) {
            // _last_read and _last_size change only on a successful read, so a later refused file
            // falls back to this path.
            _last_read = path;
            _last_size = values->value(lut::LUT_SIZE).toInt();
            _form->apply(*values);
            return;
        }
        // A path that turned out not to be a file is dropped without a message.
        if (values.error().not_a_file)
            return;
        // Not a text LUT (or unreadable): keep the form as it was and say so.
        tilo::log::ko(nullptr, values.error().reason);
        _refuse(QStringLiteral("%1 cannot be read as a text LUT file.")
                    .arg(QFileInfo(path).fileName()));
    });
    reader->start();
    // Always empty: the form gets its values later, through apply in the finished slot.
    return std::nullopt;
}

void TlvLutPage::_refuse(const QString& message) {
    if (auto* edit = qobject_cast<QLineEdit*>(_form->input(lut::LUT_PATH)))
        edit->setText(_last_read);
    Tlv::dialog(message);
}

void TlvLutPage::_rename(const TlvFormResult& result) {
    lut::StampParams p;
    p.path = result.text(lut::LUT_PATH);
    p.header.size = result.text(lut::LUT_SIZE);
    p.header.look = result.text(lut::LUT_NAME);
    p.header.project = result.text(lut::LUT_PROJECT);
    p.header.created_by = result.text(lut::LUT_CREATED_BY);
    p.header.colorspace_in = result.text(lut::LUT_COLORSPACE_IN);
    p.header.colorspace_out = result.text(lut::LUT_COLORSPACE_OUT);
    p.header.drt = result.text(lut::LUT_DRT);
    // The check box is ticked by default, so keep_source is true unless the user unticks it.
    p.keep_source = result.value(lut::LUT_NO_REPLACE).toBool();
    // Known at once for the file read when it was chosen; the job checks again in any case.
    if (!p.path.isEmpty() && p.path == _last_read && !_reading)
        if (const auto wrong = lut::size_mismatch(p.path, p.header.size, _last_size)) {
            Tlv::dialog(*wrong);
            return;
        }
    // Looked at before queuing: the job may remove the source at once, and its folder
    // is where the stamped file appears either way.
    const bool source_there = !p.path.isEmpty() && QFileInfo(p.path).isFile();
    // The job gets its own copy of p; the page keeps nothing of this submit.
    _runner->add(QStringLiteral("Renaming LUT file %1").arg(p.path), {},
                 [p](tilo::JobChannel* ui) { return lut::update_file(ui, p); });
    if (!source_there)
        return;
    // Opening the folder can throw; the error is logged and the queued job stays queued.
    try {
        tilo::fs::finder(QFileInfo(p.path).absolutePath());
    } catch (const std::exception& e) {
        tilo::log::ko(nullptr, e);
    }
}

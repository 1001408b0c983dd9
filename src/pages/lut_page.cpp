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
#include <QVBoxLayout>

#include <exception>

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
    _form->setLayout(_form->set(&_fields, [this](const QString& path) { return _read(path); }));
    _form->on_submit([this](const TlvFormResult& result) { _rename(result); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_form);
    layout->addStretch();
    layout->addWidget(new TlvLogo);
}

std::optional<QVariantMap> TlvLutPage::_read(const QString& path) {
    auto values = lut::read_file(path);
    if (values) {
        _last_read = path;
        return *std::move(values);
    }
    if (values.error().not_a_file)
        return std::nullopt;
    // Not a text LUT (or unreadable): keep the form as it was and say so.
    tilo::log::ko(nullptr, values.error().reason);
    if (auto* edit = qobject_cast<QLineEdit*>(_form->input(lut::LUT_PATH)))
        edit->setText(_last_read);
    Tlv::dialog(
        QStringLiteral("%1 cannot be read as a text LUT file.").arg(QFileInfo(path).fileName()));
    return std::nullopt;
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
    p.keep_source = result.value(lut::LUT_NO_REPLACE).toBool();
    // Looked at before queuing: the job may remove the source at once, and its folder
    // is where the stamped file appears either way.
    const bool source_there = !p.path.isEmpty() && QFileInfo(p.path).isFile();
    _runner->add(QStringLiteral("Renaming LUT file %1").arg(p.path), {},
                 [p](tilo::JobChannel* ui) { return lut::update_file(ui, p); });
    if (!source_there)
        return;
    try {
        tilo::fs::finder(QFileInfo(p.path).absolutePath());
    } catch (const std::exception& e) {
        tilo::log::ko(nullptr, e);
    }
}

/*
 * Builds the continuity PDF form and turns a submit into a queued job. The folder field starts
 * from the stored continuity folder, or from the volume when none is set. Each list defaults to
 * its first choice, and options_of maps the chosen names back to layout cells and enum values by
 * their position. _render stores the chosen folder in the settings and saves them, then captures
 * the resulting values in PdfParams for cont::pdf.
 */
#include "pages/stills_page.h"

#include "processes/continuity.h"
#include "shell/job_runner.h"
#include "shell/logo.h"
#include "shell/settings_window.h"

#include <QVBoxLayout>

#include <algorithm>

namespace cont = processes::continuity;

TlvStillsPage::TlvStillsPage(TlvProcess* runner, TlvSettingsWindow* settings, QWidget* parent)
    : QWidget(parent), _runner(runner), _settings(settings),
      _form(new TlvForm(QStringLiteral("Generate continuity PDF"), std::nullopt, this)) {
    _form->setObjectName(QStringLiteral("form"));
    const auto& v = settings->values;
    // Falls back to the volume only when the stored continuity folder is unset or empty.
    const QString start = !tlv::SettingsValues::text(v.continuity_folder).isEmpty()
                              ? *v.continuity_folder
                              : tlv::SettingsValues::text(v.volume);
    // Grid names follow LAYOUTS in its own order; options_of finds the cells again by the same
    // name.
    QStringList grids;
    for (const auto& [name, cells] : cont::LAYOUTS)
        grids << name;
    auto list = [](const QString& name, const QString& prompt, const QStringList& choices) {
        // The default is the first choice, so each list passed here must have at least one entry.
        return TlvField{name, TLV_LIST, prompt, choices, choices.first(), {}, {}};
    };
    _fields = {
        TlvField{QStringLiteral("folder"),
                 TLV_FOLDER,
                 QStringLiteral("Source folder"),
                 start,
                 {},
                 start,
                 {}},
        list(QStringLiteral("grid"), QStringLiteral("Maximum grid size"), grids),
        list(QStringLiteral("fill"), QStringLiteral("Filling method"), cont::FILL_METHODS),
        list(QStringLiteral("sorting"), QStringLiteral("Sorting type"), cont::SORT_ORDERS),
        list(QStringLiteral("color"), QStringLiteral("Color scheme"), cont::COLOR_SCHEMES),
        TlvField{QStringLiteral("display"),
                 TLV_CHECK_BOX,
                 QStringLiteral("Display still filename under each image"),
                 true,
                 {},
                 {},
                 {}},
        TlvField{QStringLiteral("compress"),
                 TLV_CHECK_BOX,
                 QStringLiteral("Compress images (5 MB max per page, e-mail friendly)"),
                 true,
                 {},
                 {},
                 {}},
        list(QStringLiteral("single"), QStringLiteral("Export as..."), cont::SINGLE_FILES),
    };
    QVBoxLayout* rows = _form->set(&_fields);
    // The layout is installed here only when it has no parent yet.
    if (rows && !rows->parent())
        _form->setLayout(rows);
    _form->on_submit([this](const TlvFormResult& r) { _render(r); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_form);
    layout->addStretch();
    layout->addWidget(new TlvLogo(this));
}

namespace {

// A chosen name as the enum it stands for: the lists are in the order of their enums.
template <typename E> E option(const QStringList& names, const QString& chosen) {
    // An unknown name gives -1, which is clamped to 0: a fill name missing from FILL_METHODS
    // becomes the first Fill value.
    return static_cast<E>(std::max<qsizetype>(0, names.indexOf(chosen)));
}

cont::Options options_of(const TlvFormResult& r) {
    cont::Options o;
    // Cells keep the Options default when no layout has the chosen name.
    for (const auto& [name, cells] : cont::LAYOUTS)
        if (name == r.text(QStringLiteral("grid")))
            o.cells = cells;
    o.fill = option<cont::Fill>(cont::FILL_METHODS, r.text(QStringLiteral("fill")));
    o.sort = option<cont::Sort>(cont::SORT_ORDERS, r.text(QStringLiteral("sorting")));
    o.scheme = option<cont::Scheme>(cont::COLOR_SCHEMES, r.text(QStringLiteral("color")));
    o.display = r.value(QStringLiteral("display")).toBool();
    // True only for the second entry of SINGLE_FILES; any other choice, or an unknown one, gives
    // false.
    o.per_page = cont::SINGLE_FILES.indexOf(r.text(QStringLiteral("single"))) == 1;
    o.compress = r.value(QStringLiteral("compress")).toBool();
    return o;
}

} // namespace

void TlvStillsPage::_render(const TlvFormResult& r) {
    const QString folder = r.text(QStringLiteral("folder"));
    // Stored and saved before the params are built, so the stored continuity folder below is this
    // one.
    _settings->values.continuity_folder = folder;
    _settings->save_settings(false);
    // The job gets the values as they are now; a later save does not change it.
    const auto& v = _settings->values;
    const cont::PdfParams p{folder, options_of(r), tlv::SettingsValues::text(v.project),
                            tlv::SettingsValues::text(v.volume),
                            tlv::SettingsValues::text(v.continuity_folder)};
    _runner->add(QStringLiteral("Generating continuity PDF"), {},
                 [p](tilo::JobChannel* ui) { return cont::pdf(ui, p); });
}

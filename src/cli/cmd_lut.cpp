// talvoren-cli lut: read a LUT's lattice size and header, or stamp it with a new header.

#include "cli/cli.h"
#include "processes/lut.h"
#include "tilo/constants.h"
#include "tilo/log.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

namespace lut = processes::lut;

int read_command(const cli::Args& a) {
    if (a.positional().size() != 2)
        return cli::usage_error(QStringLiteral("lut read takes one FILE"));
    const QString path = a.positional().at(1);
    std::optional<QVariantMap> info;
    try {
        info = lut::read_file(path);
    } catch (const std::exception& e) {
        tilo::log::ko(nullptr, e);
        return 1;
    }
    if (!info) {
        tilo::log::ko(nullptr, QStringLiteral("LUT file not found:"), path);
        return 1;
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const QString& key : lut::LUT_READ_KEYS) {
        const QVariant v = info->value(key);
        out[key.toStdString()] =
            v.isValid() ? nlohmann::ordered_json(v.toString().toStdString()) : nullptr;
    }
    out[lut::LUT_SIZE.toStdString()] = info->value(lut::LUT_SIZE).toInt();
    cli::print(out.dump(4));
    return 0;
}

QString choice(const cli::Args& a, const QString& option, const QStringList& choices) {
    const QString v = a.required(option);
    if (!choices.contains(v))
        throw std::invalid_argument(QStringLiteral("%1 must be one of: %2")
                                        .arg(option, choices.join(QStringLiteral(", ")))
                                        .toStdString());
    return v;
}

int stamp_command(const cli::Args& a) {
    if (a.positional().size() != 2)
        return cli::usage_error(QStringLiteral("lut stamp takes one FILE"));
    const QString path = a.positional().at(1);
    const bool keep = a.flag(QStringLiteral("--keep"));
    // The same map the application's form hands over, in form order.
    const lut::FormEntries form = {
        {lut::LUT_PATH, path},
        {lut::LUT_SIZE, a.required(QStringLiteral("--size"))},
        {lut::LUT_NAME, a.required(QStringLiteral("--look"))},
        {lut::LUT_PROJECT, a.required(QStringLiteral("--project"))},
        {lut::LUT_CREATED_BY, a.required(QStringLiteral("--author"))},
        {lut::LUT_COLORSPACE_IN,
         choice(a, QStringLiteral("--colorspace-in"), tlv::TLV_COLORSPACE_IN)},
        {lut::LUT_COLORSPACE_OUT,
         choice(a, QStringLiteral("--colorspace-out"), tlv::TLV_COLORSPACE_OUT)},
        {lut::LUT_DRT, choice(a, QStringLiteral("--drt"), tlv::TLV_DRT)},
        {lut::LUT_NO_REPLACE, keep},
    };
    return cli::run_job(
        [&](tilo::JobChannel* ui) { return lut::update_file(ui, path, form, keep); });
}

int run(const QStringList& args) {
    const cli::Args a(args, {QStringLiteral("--keep")});
    const QString sub = a.positional().value(0);
    if (sub == QStringLiteral("read"))
        return read_command(a);
    if (sub == QStringLiteral("stamp"))
        return stamp_command(a);
    return cli::usage_error(QStringLiteral("lut: expected 'read' or 'stamp' (see --help)"));
}

const cli::Registrar reg({
    QStringLiteral("lut"),
    QStringLiteral("lut read FILE | lut stamp FILE --size N --look TEXT --project TEXT "
                   "--author TEXT --colorspace-in NAME --colorspace-out NAME --drt NAME [--keep]"),
    run,
});

} // namespace

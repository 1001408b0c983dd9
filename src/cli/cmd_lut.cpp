// talvoren-cli lut: read a LUT's lattice size and header, or stamp it with a new header.

#include "cli/cli.h"
#include "processes/lut.h"
#include "tilo/constants.h"
#include "tilo/log.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

namespace lut = processes::lut;

// The positional list still holds "read" at index 0, so one FILE means a size of 2 and the path is
// at(1).
int read_command(const cli::Args& a) {
    if (a.positional().size() != 2)
        return cli::usage_error(QStringLiteral("lut read takes one FILE"));
    const QString path = a.positional().at(1);
    // read_file returns either the header values or an error. The error says whether the file was
    // missing or gives another reason, and each case is logged with its own message.
    const auto info = lut::read_file(path);
    if (!info) {
        if (info.error().not_a_file)
            tilo::log::ko(nullptr, QStringLiteral("LUT file not found:"), path);
        else
            tilo::log::ko(nullptr, info.error().reason);
        return 1;
    }
    // ordered_json keeps the keys in LUT_READ_KEYS order in the printed object.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const QString& key : lut::LUT_READ_KEYS) {
        // A key the file does not carry gives an invalid QVariant, printed as JSON null.
        const QVariant v = info->value(key);
        out[key.toStdString()] =
            v.isValid() ? nlohmann::ordered_json(v.toString().toStdString()) : nullptr;
    }
    // The size is written after the header keys, always as a number. An absent size gives
    // QVariant's toInt() default of 0, not null.
    out[lut::LUT_SIZE.toStdString()] = info->value(lut::LUT_SIZE).toInt();
    // dump(4) indents the object by four blanks for each level.
    cli::print(out.dump(4));
    return 0;
}

// The same check as ffmpeg's named(), except the message lists the accepted names without
// repeating the value that was given.
QString choice(const cli::Args& a, const QString& option, const QStringList& choices) {
    const QString v = a.required(option);
    if (!choices.contains(v))
        throw std::invalid_argument(QStringLiteral("%1 must be one of: %2")
                                        .arg(option, choices.join(QStringLiteral(", ")))
                                        .toStdString());
    return v;
}

// Builds the stamp parameters from FILE and the required options, then runs update_file as a job.
// The positional list again counts "stamp" at index 0.
int stamp_command(const cli::Args& a) {
    if (a.positional().size() != 2)
        return cli::usage_error(QStringLiteral("lut stamp takes one FILE"));
    const QString path = a.positional().at(1);
    // The same parameters the application's form hands over.
    lut::StampParams p;
    p.path = path;
    // The size is kept as text; the help text documents that a size other than the file's own is
    // refused with status 1.
    p.header.size = a.required(QStringLiteral("--size"));
    p.header.look = a.required(QStringLiteral("--look"));
    p.header.project = a.required(QStringLiteral("--project"));
    p.header.created_by = a.required(QStringLiteral("--author"));
    // Each choice list is a tlv constant, and name_lists() prints the same lists, so the help and
    // the check agree.
    p.header.colorspace_in = choice(a, QStringLiteral("--colorspace-in"), tlv::TLV_COLORSPACE_IN);
    p.header.colorspace_out =
        choice(a, QStringLiteral("--colorspace-out"), tlv::TLV_COLORSPACE_OUT);
    p.header.drt = choice(a, QStringLiteral("--drt"), tlv::TLV_DRT);
    // Without --keep the stamped file replaces the source, as the help text describes.
    p.keep_source = a.flag(QStringLiteral("--keep"));
    return cli::run_job([&](tilo::JobChannel* ui) { return lut::update_file(ui, p); });
}

// One parse serves both sub-commands, with --keep as a flag. value(0) gives an empty string when
// there is no positional, which falls through to the usage error.
int run(const QStringList& args) {
    const cli::Args a(args, {QStringLiteral("--keep")});
    const QString sub = a.positional().value(0);
    if (sub == QStringLiteral("read"))
        return read_command(a);
    if (sub == QStringLiteral("stamp"))
        return stamp_command(a);
    return cli::usage_error(QStringLiteral("lut: expected 'read' or 'stamp'"));
}

// The accepted names of the three name options, one list each.
QString name_lists() {
    // Each list prints as "\n--drt takes:\n  A\n  B", one accepted name per indented line.
    const auto list = [](const QString& option, const QStringList& names) {
        return QStringLiteral("\n%1 takes:\n  %2").arg(option, names.join(QStringLiteral("\n  ")));
    };
    return list(QStringLiteral("--colorspace-in"), tlv::TLV_COLORSPACE_IN) +
           list(QStringLiteral("--colorspace-out"), tlv::TLV_COLORSPACE_OUT) +
           list(QStringLiteral("--drt"), tlv::TLV_DRT);
}

// Shared by the top-level usage and the stamp help, so both show the same synopsis.
const QString STAMP = QStringLiteral(
    "lut stamp FILE --size N --look TEXT --project TEXT --author TEXT --colorspace-in NAME "
    "--colorspace-out NAME --drt NAME [--keep]");

// Registers "lut" at start-up. The stamp help ends with the three name lists, so the accepted
// names appear under the options that take them.
const cli::Registrar reg(cli::Command{
    .name = QStringLiteral("lut"),
    .usage = QStringLiteral("lut read FILE | ") + STAMP,
    .run = run,
    .about = QStringLiteral("reads or writes the metadata header of a .cube LUT file."),
    .help =
        {
            {
                {QStringLiteral("read")},
                QStringLiteral("lut read FILE"),
                QStringLiteral(
                    "Prints the header's values and the lattice size as JSON; a value the\n"
                    "file does not carry is null:\n"
                    "  {\"Look\": \"Day\", \"ProjectName\": \"MYFILM\", \"LookCreatedBy\": ..., "
                    "\"LUTSize\": 33}\n"
                    "Exit status 0, or 1 when the file is missing or cannot be read."),
                QStringLiteral("talvoren-cli lut read ~/LUTs/day_look.cube"),
            },
            {
                {QStringLiteral("stamp")},
                STAMP,
                QStringLiteral(
                    "  --size N            the lattice size to write (17, 33, 65...); it must be\n"
                    "                      the size read from FILE (see lut read), or nothing is\n"
                    "                      written and the exit status is 1\n"
                    "  --look TEXT         the look's name\n"
                    "  --project TEXT      the project's name\n"
                    "  --author TEXT       who made the look\n"
                    "  --colorspace-in NAME, --colorspace-out NAME, --drt NAME\n"
                    "                      names from the LUT page's lists (below); a wrong "
                    "name is\n"
                    "                      refused with the list of accepted names\n"
                    "  --keep              keep the source file (it is replaced by default)\n"
                    "Writes the header into PROJECT_LOOK_IN_OUT_SIZE.cube beside FILE (through a\n"
                    "temporary file in that folder; another file of that name is moved to the\n"
                    "Trash first) and prints the new path, then the source path. Files over 256 "
                    "MB\n"
                    "are refused unread. Exit status 0, 1 when the file cannot be read or written\n"
                    "or the size does not match.\n") +
                    name_lists(),
                QStringLiteral("talvoren-cli lut stamp ~/LUTs/day_look.cube --size 33 --look Day "
                               "--project MYFILM --author 'Ann Grader' --colorspace-in LogC4-AWG4 "
                               "--colorspace-out 2_4Gamma-Rec709 --drt ACES --keep"),
            },
        },
});

} // namespace
